#pragma once
// Millisecond tick source shared by every engine, the buffer and the link, and
// the blocking waits measured on it. Tests install a manual clock so timed states
// run without real waiting.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <poll.h>

namespace zentrel {

class TClock {
public:
    virtual ~TClock() = default;
    virtual std::uint32_t Now() = 0;
    virtual void Sleep(std::uint32_t ms) = 0;
    // Blocks until one of fds is readable (true) or the tick count reaches
    // deadline (false); without a deadline only a descriptor ends the wait.
    virtual bool WaitReadable(pollfd* fds, std::size_t count,
                              std::optional<std::uint32_t> deadline);
    // Sleeps until the tick count reaches deadline; true when wakeFd (when not
    // negative) became readable first.
    virtual bool SleepUntil(std::uint32_t deadline, int wakeFd);
};

// The clock in force; the steady system clock unless a test replaced it.
TClock& Clock();
// Replace the clock (nullptr restores the system clock). Call before threads use it.
void SetClock(TClock* clock);

inline std::uint32_t GetTickCount() {
    return Clock().Now();
}
inline void SleepMs(std::uint32_t ms) {
    Clock().Sleep(ms);
}

// Wrap-safe comparisons of 32-bit tick counts.
inline bool TickReached(std::uint32_t now, std::uint32_t deadline) {
    return static_cast<std::int32_t>(now - deadline) >= 0;
}
inline bool TickPassed(std::uint32_t now, std::uint32_t deadline) {
    return static_cast<std::int32_t>(now - deadline) > 0;
}

// A clock that only moves when told to; Sleep and SleepUntil advance it. A wait
// for readable descriptors looks for at most 1 ms of real time and leaves the
// clock alone: the test moves it, and a thread that keeps waiting does not spin.
class TManualClock : public TClock {
public:
    explicit TManualClock(std::uint32_t start = 1000) : now_(start) {}
    std::uint32_t Now() override { return now_.load(); }
    void Sleep(std::uint32_t ms) override;
    bool WaitReadable(pollfd* fds, std::size_t count,
                      std::optional<std::uint32_t> deadline) override;
    bool SleepUntil(std::uint32_t deadline, int wakeFd) override;
    void Advance(std::uint32_t ms) { now_.fetch_add(ms); }

private:
    std::atomic<std::uint32_t> now_;
};

// Installs a clock for the lifetime of a scope; the clock in force before comes back.
class TScopedClock {
public:
    explicit TScopedClock(TClock& clock) : previous_(&Clock()) { SetClock(&clock); }
    ~TScopedClock() { SetClock(previous_); }
    TScopedClock(const TScopedClock&) = delete;
    TScopedClock& operator=(const TScopedClock&) = delete;

private:
    TClock* previous_;
};

// A descriptor that another thread makes readable to end a blocking wait at once.
// It stays readable until Reset, so a signal given before the wait is not lost.
class TWakeup {
public:
    TWakeup();
    ~TWakeup();
    TWakeup(const TWakeup&) = delete;
    TWakeup& operator=(const TWakeup&) = delete;

    // For a poll set; -1 when the system gave no descriptor (waits then end only
    // at their deadlines).
    int Fd() const { return fd_; }
    // Any thread.
    void Signal();
    // Makes it unreadable again; costs no system call when it was not signalled.
    void Reset();
    bool Signalled() const { return signalled_.load(std::memory_order_acquire); }

private:
    int fd_ = -1;
    std::atomic<bool> signalled_{false};
};

} // namespace zentrel
