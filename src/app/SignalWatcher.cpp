/*
 * Delivers SIGINT and SIGTERM to Qt through a self-pipe. The handler writes one byte, a
 * QSocketNotifier on the read end wakes the event loop, and Drain emits Interrupted once per byte
 * read. The pipe is a single process-wide pair, so only the first watcher installs the handlers.
 */
#include "app/SignalWatcher.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zentrel {

namespace {

int gPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int) {
    // write may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TSignalWatcher::TSignalWatcher(QObject* parent) : QObject(parent) {
    // An open pipe means another watcher is active. This one then stays with a null notifier_,
    // which IsActive reports and the destructor skips.
    if (gPipe[0] >= 0 || ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TSignalWatcher::Drain);
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a blocking question on stdin returns so the stop is seen.
    sa.sa_flags = 0;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

TSignalWatcher::~TSignalWatcher() {
    if (!notifier_)
        return;
    // The handlers go back to the default before the pipe is closed, so a late signal does not
    // write into a closed descriptor.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    delete notifier_;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    // Resetting to -1 lets a later watcher open a new pipe.
    gPipe[0] = gPipe[1] = -1;
}

void TSignalWatcher::Drain() {
    char buf[16];
    ssize_t n;
    while ((n = ::read(gPipe[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            emit Interrupted(); // one per signal received
    }
}

} // namespace zentrel
