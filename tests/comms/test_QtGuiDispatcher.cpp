// Running work on the Qt main thread from a worker, and shutting down without
// leaving a waiting worker behind.
#include <QCoreApplication>
#include <QElapsedTimer>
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

// A main thread that cannot return to its event loop (the window closing during a
// run, inside a posted event) runs the worker's calls itself, exactly once each.
TEST(QtGuiDispatcher, RunPendingRunsWaitingCallsWithoutTheEventLoop) {
    TQtGuiDispatcher gui;
    QThread* mainThread = QCoreApplication::instance()->thread();
    std::atomic<int> runs{0};
    std::atomic<bool> onMain{true};
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            gui.Invoke([&] {
                onMain = onMain && QThread::currentThread() == mainThread;
                ++runs;
            });
        workerDone = true;
    });
    // No event processing here: only RunPending can serve the worker.
    QElapsedTimer clock;
    clock.start();
    while (!workerDone && clock.elapsed() < 5000)
        gui.RunPending(20);
    const bool served = workerDone;
    gui.Shutdown(); // releases the worker should it still wait
    worker.join();
    EXPECT_TRUE(served);
    PumpFor(50); // the calls' own posted events arrive now and must not run them again
    EXPECT_EQ(runs.load(), 3);
    EXPECT_TRUE(onMain);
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
