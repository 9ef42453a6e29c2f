#include "comms/QtGuiDispatcher.h"

#include <QCoreApplication>
#include <QThread>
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
    bool shutdown = false;
};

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
    if (QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    auto call = std::make_shared<TCall>();
    call->fn = fn;
    QMetaObject::invokeMethod(
        app,
        [state = state_, call] {
            {
                std::lock_guard<std::mutex> lock(state->lock);
                if (call->cancelled)
                    return;
                call->started = true;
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
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(state_->lock);
    state_->done.wait(lock, [&] { return call->finished || (state_->shutdown && !call->started); });
    if (!call->finished) {
        call->cancelled = true;
        return false;
    }
    if (call->error)
        std::rethrow_exception(call->error);
    return true;
}

} // namespace zentrel
