/*
 * Provides the process-wide, replaceable millisecond clock and the waits built on it. Clock reads
 * an atomic pointer that defaults to a steady-clock implementation, and SetClock swaps it, with
 * nullptr restoring the default. TClock's waits poll descriptors against a tick deadline, whereas
 * TManualClock jumps its counter instead of sleeping. TWakeup pairs a non-blocking eventfd with a
 * flag so that another thread can end such a wait.
 */
#include "formats/Tick.h"

#include <cerrno>
#include <chrono>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace zentrel {

namespace {

class TSystemClock : public TClock {
public:
    std::uint32_t Now() override {
        using namespace std::chrono;
        // Truncating to 32 bits makes the count wrap about every 49.7 days, which is why deadlines
        // are compared with TickReached.
        return static_cast<std::uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void Sleep(std::uint32_t ms) override {
        if (ms == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

TSystemClock systemClock;
std::atomic<TClock*> current{&systemClock};

} // namespace

TClock& Clock() {
    return *current.load(std::memory_order_acquire);
}

void SetClock(TClock* clock) {
    current.store(clock ? clock : &systemClock, std::memory_order_release);
}

bool TClock::WaitReadable(pollfd* fds, std::size_t count, std::optional<std::uint32_t> deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline) {
            std::uint32_t now = Now();
            // The deadline is checked before each poll, so one already reached returns false
            // without polling.
            if (TickReached(now, *deadline))
                return false;
            // poll sleeps at least this long, so the tick count has reached the
            // deadline when it times out; the loop checks anyway.
            timeout = static_cast<int>(*deadline - now);
        }
        int n = ::poll(fds, static_cast<nfds_t>(count), timeout);
        if (n > 0)
            return true;
        // A signal that interrupts poll restarts the wait with a fresh timeout. Any other error
        // ends the wait as a timeout would.
        if (n < 0 && errno != EINTR)
            return false;
    }
}

bool TClock::SleepUntil(std::uint32_t deadline, int wakeFd) {
    pollfd fd{wakeFd, POLLIN, 0};
    return WaitReadable(&fd, 1, deadline);
}

void TManualClock::Sleep(std::uint32_t ms) {
    now_.fetch_add(ms);
    std::this_thread::yield();
}

bool TManualClock::WaitReadable(pollfd* fds, std::size_t count, std::optional<std::uint32_t>) {
    return ::poll(fds, static_cast<nfds_t>(count), 1) > 0;
}

bool TManualClock::SleepUntil(std::uint32_t deadline, int wakeFd) {
    pollfd fd{wakeFd, POLLIN, 0};
    // A wake that is pending before the call wins without moving the clock.
    if (::poll(&fd, 1, 0) > 0)
        return true;
    std::uint32_t now = now_.load();
    // Jumps the counter to the deadline unless another thread has already moved it there or past.
    // On failure the weak exchange reloads now and the loop retries.
    while (!TickReached(now, deadline) && !now_.compare_exchange_weak(now, deadline)) {
    }
    std::this_thread::yield();
    return false;
}

TWakeup::TWakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TWakeup::~TWakeup() {
    if (fd_ >= 0)
        ::close(fd_);
}

void TWakeup::Signal() {
    // Readable before the flag is seen, so a Reset that sees the flag empties it.
    if (fd_ >= 0) {
        std::uint64_t one = 1;
        ssize_t n = ::write(fd_, &one, sizeof one);
        (void)n;
    }
    signalled_.store(true, std::memory_order_release);
}

void TWakeup::Reset() {
    // The exchange both clears the flag and tells whether a read is needed. Reading the eventfd
    // resets its counter to zero, so one read clears several Signals.
    if (!signalled_.exchange(false, std::memory_order_acq_rel) || fd_ < 0)
        return;
    std::uint64_t count = 0;
    ssize_t n = ::read(fd_, &count, sizeof count);
    (void)n;
}

} // namespace zentrel
