#pragma once
// Millisecond tick source shared by every engine, the buffer and the link.
// Tests install a manual clock so timed states run without real waiting.
#include <atomic>
#include <cstdint>

namespace zentrel {

class TClock {
public:
    virtual ~TClock() = default;
    virtual std::uint32_t Now() = 0;
    virtual void Sleep(std::uint32_t ms) = 0;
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

// A clock that only moves when told to; Sleep advances it.
class TManualClock : public TClock {
public:
    explicit TManualClock(std::uint32_t start = 1000) : now_(start) {}
    std::uint32_t Now() override { return now_.load(); }
    void Sleep(std::uint32_t ms) override;
    void Advance(std::uint32_t ms) { now_.fetch_add(ms); }

private:
    std::atomic<std::uint32_t> now_;
};

// Installs a clock for the lifetime of a scope.
class TScopedClock {
public:
    explicit TScopedClock(TClock& clock) { SetClock(&clock); }
    ~TScopedClock() { SetClock(nullptr); }
    TScopedClock(const TScopedClock&) = delete;
    TScopedClock& operator=(const TScopedClock&) = delete;
};

} // namespace zentrel
