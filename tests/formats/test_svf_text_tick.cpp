#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "formats/SVF.h"
#include "formats/Text.h"
#include "formats/Tick.h"

namespace zentrel {
namespace {

TEST(SVF, ReverseHexBytes) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        {"1", "1"},
        {"AB", "AB"},
        {"1122", "2211"},
        {"11223344", "44332211"},
        {"A1B2C3D4E5", "E5D4C3B2A1"},
        {"11X22", "22X11"}, // odd length: the middle character stays
        {"1122X3344", "4433X2211"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReverseHexBytes(c.in), c.out) << c.in;
}

TEST(SVF, AndHex) {
    EXPECT_EQ(AndHex("FF00", "1234"), "1200");
    EXPECT_EQ(AndHex("0F0F", "ABCD"), "0B0D");
    EXPECT_EQ(AndHex("F", "a"), "0");      // lower case counts as 0
    EXPECT_EQ(AndHex("FF", "abc"), "abc"); // lengths differ: unchanged
    EXPECT_EQ(AndHex("", ""), "");
}

TEST(Text, FormatText) {
    EXPECT_EQ(FormatText("Invalid instruction (%s=%s)", {"Zz", "1"}), "Invalid instruction (Zz=1)");
    EXPECT_EQ(FormatText("Device : %s (%d)", {"Pump", "12"}), "Device : Pump (12)");
    // Arguments are never read as a format.
    EXPECT_EQ(FormatText("got %s", {"%s%d%%"}), "got %s%d%%");
    EXPECT_EQ(FormatText("100%% %s", {"x"}), "100% x");
    EXPECT_EQ(FormatText("%s and %s", {"one"}), "one and ");
    EXPECT_EQ(FormatText("trailing %", {}), "trailing %");
    EXPECT_EQ(FormatText("%x", {"a"}), "%x");
}

TEST(Tick, WrapSafeDeadlinesAndManualClock) {
    EXPECT_TRUE(TickReached(100, 100));
    EXPECT_FALSE(TickPassed(100, 100));
    EXPECT_TRUE(TickPassed(101, 100));
    EXPECT_FALSE(TickReached(99, 100));
    // Across the 32-bit wrap.
    EXPECT_TRUE(TickReached(5, 0xFFFFFFF0u));
    EXPECT_FALSE(TickReached(0xFFFFFFF0u, 5));

    TManualClock clock(0xFFFFFFFEu);
    {
        TScopedClock scope(clock);
        EXPECT_EQ(GetTickCount(), 0xFFFFFFFEu);
        SleepMs(5);
        EXPECT_EQ(GetTickCount(), 3u);
        clock.Advance(10);
        EXPECT_EQ(GetTickCount(), 13u);
    }
    // The system clock is back: it no longer follows the manual one.
    clock.Advance(1000000);
    EXPECT_NE(GetTickCount(), clock.Now());
}

// The blocking waits: a deadline is never early and not much late; a wake-up ends
// a wait at once and is not lost when it comes before the wait.
TEST(Tick, DeadlineWaitsAndWakeups) {
    using namespace std::chrono;
    TWakeup wake;
    for (std::uint32_t ms : {0u, 1u, 20u, 60u}) {
        SCOPED_TRACE(ms);
        const auto start = steady_clock::now();
        const std::uint32_t deadline = GetTickCount() + ms;
        EXPECT_FALSE(Clock().SleepUntil(deadline, wake.Fd()));
        EXPECT_TRUE(TickReached(GetTickCount(), deadline));
        EXPECT_GE(steady_clock::now() - start, milliseconds(ms) - microseconds(999));
        // Generous: the machine may be busy.
        EXPECT_LT(steady_clock::now() - start, milliseconds(ms) + seconds(2));
    }

    // Signalled before the wait: the wait ends at once, until Reset.
    wake.Signal();
    EXPECT_TRUE(wake.Signalled());
    EXPECT_TRUE(Clock().SleepUntil(GetTickCount() + 60000, wake.Fd()));
    EXPECT_TRUE(Clock().SleepUntil(GetTickCount() + 60000, wake.Fd()));
    wake.Reset();
    EXPECT_FALSE(wake.Signalled());
    EXPECT_FALSE(Clock().SleepUntil(GetTickCount() + 5, wake.Fd()));

    // From another thread, in the middle of a wait without a deadline.
    std::thread other([&] {
        std::this_thread::sleep_for(milliseconds(30));
        wake.Signal();
    });
    pollfd fd{wake.Fd(), POLLIN, 0};
    EXPECT_TRUE(Clock().WaitReadable(&fd, 1, std::nullopt));
    other.join();
    wake.Reset();

    // The manual clock's double: a sleep moves the clock to its deadline (a tick
    // count across the wrap included), a wake-up leaves it alone, and a wait for
    // descriptors never moves it.
    TManualClock clock(0xFFFFFFF0u);
    TScopedClock scope(clock);
    EXPECT_FALSE(Clock().SleepUntil(0x20u, wake.Fd()));
    EXPECT_EQ(GetTickCount(), 0x20u);
    EXPECT_FALSE(Clock().SleepUntil(0x10u, wake.Fd())); // already reached
    EXPECT_EQ(GetTickCount(), 0x20u);
    wake.Signal();
    EXPECT_TRUE(Clock().SleepUntil(0x1000u, wake.Fd()));
    EXPECT_EQ(GetTickCount(), 0x20u);
    wake.Reset();
    EXPECT_FALSE(Clock().WaitReadable(&fd, 1, 0x1000u));
    EXPECT_EQ(GetTickCount(), 0x20u);
}

} // namespace
} // namespace zentrel
