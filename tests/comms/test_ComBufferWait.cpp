// The buffer's blocking wait: text that arrives during a wait is found by the same
// call, a deadline ends it on time, and a wake-up ends it at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "comms/ComBuffer.h"
#include "formats/Tick.h"
#include "support/FakeLink.h"

namespace zentrel::test {
namespace {

using namespace std::chrono;

class BufferWaitTest : public ::testing::Test {
protected:
    BufferWaitTest() {
        auto owned = std::make_unique<FakeLink>();
        link = owned.get();
        buffer = std::make_unique<TCombuffer>(std::move(owned));
    }
    // Runs fn on another thread after ms, while the test thread waits.
    std::thread Later(int ms, std::function<void()> fn) {
        return std::thread([ms, fn = std::move(fn)] {
            std::this_thread::sleep_for(milliseconds(ms));
            fn();
        });
    }

    FakeLink* link = nullptr;
    std::unique_ptr<TCombuffer> buffer;
};

TEST_F(BufferWaitTest, TextArrivingDuringAWaitIsFoundByTheSameCall) {
    // Text without the pattern first: the wait goes on until the pattern comes.
    std::thread device = Later(20, [this] {
        link->Receive("noise");
        std::this_thread::sleep_for(milliseconds(20));
        link->Receive("\r.1\r");
    });
    EXPECT_EQ(buffer->Find(".1\r", true), 7);
    device.join();

    device = Later(20, [this] { link->Receive(":00000014EC\r"); });
    buffer->Clear();
    EXPECT_TRUE(buffer->ReadRecord(true));
    EXPECT_EQ(buffer->LastRecord().RecType, 0x14);
    device.join();

    device = Later(20, [this] { link->Receive("x"); });
    EXPECT_TRUE(buffer->HasData(true));
    device.join();
}

TEST_F(BufferWaitTest, ADeadlineEndsTheWaitOnTime) {
    for (std::uint32_t ms : {0u, 30u}) {
        SCOPED_TRACE(ms);
        const auto start = steady_clock::now();
        const std::uint32_t until = GetTickCount() + ms;
        EXPECT_EQ(buffer->Find("never", true, until), 0);
        EXPECT_TRUE(TickReached(GetTickCount(), until));
        EXPECT_LT(steady_clock::now() - start, milliseconds(ms) + seconds(2));
        EXPECT_FALSE(buffer->WaitData(GetTickCount() + ms));
        EXPECT_TRUE(buffer->SleepUntil(GetTickCount() + ms));
    }
}

TEST_F(BufferWaitTest, AWakeEndsEveryWaitUntilItIsReset) {
    const std::uint32_t forever = GetTickCount() + 600000;
    struct Case {
        const char* name;
        std::function<bool(TCombuffer&)> wait; // true: the wait reported success
    };
    const Case cases[] = {
        {"Find", [](TCombuffer& b) { return b.Find("never", true) != 0; }},
        {"ReadRecord", [](TCombuffer& b) { return b.ReadRecord(true); }},
        {"HasData", [](TCombuffer& b) { return b.HasData(true); }},
        {"WaitData", [&](TCombuffer& b) { return b.WaitData(forever); }},
        {"SleepUntil", [&](TCombuffer& b) { return b.SleepUntil(forever); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        buffer->ResetWake();
        std::thread stop = Later(30, [this] { buffer->Wake(); });
        const auto start = steady_clock::now();
        EXPECT_FALSE(c.wait(*buffer));
        EXPECT_LT(steady_clock::now() - start, seconds(2));
        stop.join();
        // Still woken: the next wait does not block either.
        EXPECT_TRUE(buffer->Woken());
        EXPECT_FALSE(c.wait(*buffer));
    }
}

} // namespace
} // namespace zentrel::test
