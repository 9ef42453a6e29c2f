/*
 * Runs functions on the Qt main thread for a waiting caller: Invoke posts a TCall as a queued
 * event and blocks on the shared TState until the call finishes or Shutdown releases it. A call
 * may be run either by its event or by RunPending, and the started flag makes it run only once.
 * TState is held through shared_ptr so queued events that arrive after the dispatcher is gone
 * still find valid state.
 */
#include "comms/QtGuiDispatcher.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace zentrel {

struct TQtGuiDispatcher::TCall {
    std::function<void()> fn;
    bool started = false;
    bool cancelled = false;
    bool finished = false;
    std::exception_ptr error;
};

struct TQtGuiDispatcher::TState {
    std::mutex lock;
    std::condition_variable done;
    std::condition_variable posted;
    std::vector<std::shared_ptr<TCall>> pending; // posted, not yet started
    bool shutdown = false;
};

namespace {

// Runs a call once, whichever comes first: its posted event or RunPending.
void RunCall(const std::shared_ptr<TQtGuiDispatcher::TState>& state,
             const std::shared_ptr<TQtGuiDispatcher::TCall>& call) {
    {
        std::lock_guard<std::mutex> lock(state->lock);
        // Whichever of the two paths comes second finds started set and returns.
        if (call->cancelled || call->started)
            return;
        call->started = true;
        std::erase(state->pending, call);
    }
    try {
        call->fn();
    } catch (...) {
        call->error = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(state->lock);
        call->finished = true;
    }
    state->done.notify_all();
}

} // namespace

TQtGuiDispatcher::TQtGuiDispatcher() : state_(std::make_shared<TState>()) {
    if (QCoreApplication* app = QCoreApplication::instance())
        quitConnection_ =
            QObject::connect(app, &QCoreApplication::aboutToQuit, [this] { Shutdown(); });
}

TQtGuiDispatcher::~TQtGuiDispatcher() {
    QObject::disconnect(quitConnection_);
    Shutdown();
}

void TQtGuiDispatcher::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(state_->lock);
        state_->shutdown = true;
    }
    state_->done.notify_all();
}

bool TQtGuiDispatcher::IsShutdown() const {
    std::lock_guard<std::mutex> lock(state_->lock);
    return state_->shutdown;
}

bool TQtGuiDispatcher::Invoke(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || IsShutdown())
        return false;
    // On the main thread the call runs at once, since waiting for its own queued event there would
    // never end.
    if (QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    auto call = std::make_shared<TCall>();
    call->fn = fn;
    {
        std::lock_guard<std::mutex> lock(state_->lock);
        state_->pending.push_back(call);
    }
    state_->posted.notify_all();
    QMetaObject::invokeMethod(
        app, [state = state_, call] { RunCall(state, call); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(state_->lock);
    // Shutdown releases the caller only when the call has not started; a started call is waited
    // for so fn never runs on after Invoke returned.
    state_->done.wait(lock, [&] { return call->finished || (state_->shutdown && !call->started); });
    if (!call->finished) {
        // Marked cancelled so the queued event, if it is still delivered, does nothing.
        call->cancelled = true;
        std::erase(state_->pending, call);
        return false;
    }
    if (call->error)
        std::rethrow_exception(call->error);
    return true;
}

void TQtGuiDispatcher::RunPending(int waitMs) {
    std::vector<std::shared_ptr<TCall>> calls;
    {
        std::unique_lock<std::mutex> lock(state_->lock);
        state_->posted.wait_for(lock, std::chrono::milliseconds(waitMs),
                                [&] { return !state_->pending.empty() || state_->shutdown; });
        // A copy, because RunCall removes each call from pending under the lock itself.
        calls = state_->pending;
    }
    for (const auto& call : calls)
        RunCall(state_, call);
}

} // namespace zentrel
