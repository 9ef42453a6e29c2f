// The engine's one blocking wait in the buffer: text that arrives during a wait is
// found by the same call, a deadline ends it on time, a wake-up ends it at once,
// and a link handed to the waiting thread is read there while the owner hands it
// over and takes it back at will.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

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

// A scripted link whose receive side is a pipe that the waiting thread reads.
class PipeLink : public FakeLink {
public:
    PipeLink() {
        if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0)
            fds_[0] = fds_[1] = -1;
    }
    ~PipeLink() override {
        reader_.Withdraw();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    TLinkReader* Reader() override { return &reader_; }
    void HandOver() {
        reader_.Publish(fds_[0], [this](short) {
            char buf[64];
            ssize_t n = ::read(fds_[0], buf, sizeof buf);
            if (n > 0)
                Receive(std::string(buf, static_cast<std::size_t>(n)));
            return n != 0;
        });
    }
    void TakeBack() { reader_.Withdraw(); }
    // Device text on the pipe (not through Receive).
    void Write(const std::string& text) {
        ASSERT_EQ(::write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

private:
    int fds_[2];
    TLinkReader reader_;
};

// The owner hands the link over and takes it back again and again while the
// device writes and the engine waits: every byte arrives, in order, and no
// hand-over waits for the engine's deadline.
TEST(BufferWaitReader, HandOversDuringWaitsLoseNothing) {
    auto owned = std::make_unique<PipeLink>();
    PipeLink* link = owned.get();
    TCombuffer buffer(std::move(owned));
    link->HandOver();
    constexpr int kLines = 200;
    std::thread engine([&] {
        for (int i = 0; i < kLines; ++i) {
            const std::string line = "L" + std::to_string(i) + "\r";
            const int p = buffer.Find(line, true, GetTickCount() + 20000);
            ASSERT_EQ(p, 1) << i;
            buffer.Delete(1, static_cast<int>(line.size()));
        }
    });
    const auto start = steady_clock::now();
    for (int i = 0; i < kLines; ++i) {
        if (i % 3 == 0)
            link->TakeBack();
        link->Write("L" + std::to_string(i) + "\r");
        if (i % 3 == 0)
            link->HandOver();
        if (i % 7 == 0)
            std::this_thread::sleep_for(milliseconds(1));
    }
    engine.join();
    EXPECT_LT(steady_clock::now() - start, seconds(10));
    EXPECT_EQ(buffer.GetText(), "");
}

} // namespace
} // namespace zentrel::test
