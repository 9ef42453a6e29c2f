#pragma once
// Runs work on the Qt main thread while the calling thread waits. Once Shutdown
// has been called (or the application is quitting) nothing more runs and waiting
// callers return false, so a sequencer never blocks the close of the program.
#include <QObject>
#include <memory>
#include <vector>

#include "sequencer/FrontEnd.h"

namespace zentrel {

class TQtGuiDispatcher : public TGuiDispatcher {
public:
    // Create on the Qt main thread, after the application object.
    TQtGuiDispatcher();
    ~TQtGuiDispatcher() override;
    TQtGuiDispatcher(const TQtGuiDispatcher&) = delete;
    TQtGuiDispatcher& operator=(const TQtGuiDispatcher&) = delete;

    // An exception thrown by fn is rethrown in the calling thread.
    bool Invoke(const std::function<void()>& fn) override;
    // Main thread: refuse further work and release every waiting caller.
    void Shutdown();
    bool IsShutdown() const;
    // Main thread: runs the calls that are waiting (waiting up to waitMs for one).
    // For a main thread that itself waits for the sequencer inside an event handler,
    // where posted events may not be delivered.
    void RunPending(int waitMs);

    // Opaque: one waiting call, and the state shared with queued work.
    struct TCall;
    // Shared with queued work, which may run after the dispatcher is gone.
    struct TState;

private:
    std::shared_ptr<TState> state_;
    QMetaObject::Connection quitConnection_;
};

} // namespace zentrel
