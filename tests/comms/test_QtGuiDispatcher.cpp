// Running work on the Qt main thread from a worker, and shutting down without
// leaving a waiting worker behind.
#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "QtTestSupport.h"
#include "comms/QtGuiDispatcher.h"
#include <gtest/gtest.h>

namespace zentrel::test {
namespace {

TEST(QtGuiDispatcher, RunsOnTheMainThreadWhileTheCallerWaits) {
    TQtGuiDispatcher gui;
    QThread* mainThread = QCoreApplication::instance()->thread();

    bool direct = false;
    EXPECT_TRUE(gui.Invoke([&] { direct = QThread::currentThread() == mainThread; }));
    EXPECT_TRUE(direct);

    std::atomic<bool> ranOnMain{false};
    std::atomic<int> sideEffect{0};
    std::atomic<bool> afterReturn{false};
    std::thread worker([&] {
        bool ok = gui.Invoke([&] {
            ranOnMain = QThread::currentThread() == mainThread;
            sideEffect = 42;
        });
        // The work is complete when Invoke returns.
        afterReturn = ok && sideEffect == 42;
    });
    bool done = PumpUntil([&] { return afterReturn.load(); });
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(ranOnMain);
}

TEST(QtGuiDispatcher, ExceptionReachesTheCaller) {
    TQtGuiDispatcher gui;
    std::atomic<bool> caught{false};
    std::thread worker([&] {
        try {
            gui.Invoke([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "boom";
        }
    });
    bool done = PumpUntil([&] { return caught.load(); });
    worker.join();
    EXPECT_TRUE(done);
}

TEST(QtGuiDispatcher, ShutdownReleasesAWaitingCallerWithoutRunningItsWork) {
    TQtGuiDispatcher gui;
    std::atomic<bool> ran{false};
    std::promise<bool> result;
    std::thread worker([&] { result.set_value(gui.Invoke([&] { ran = true; })); });
    // The main thread does not serve events now (it is closing the program).
    QThread::msleep(50);
    gui.Shutdown();
    std::future<bool> f = result.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    worker.join();
    EXPECT_FALSE(f.get());
    PumpFor(50); // the queued work is discarded, not run late
    EXPECT_FALSE(ran);

    // After shutdown nothing runs, not even on the main thread.
    EXPECT_FALSE(gui.Invoke([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace zentrel::test
