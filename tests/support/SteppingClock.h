#pragma once
// The blocking waits of a single-threaded engine test: the system's tick count, but
// no wait lasts longer than 1 ms, so stepping an engine that waits for a device
// that never answers (or for a long delay) returns after each step and the test
// can look at its state. Install it for a scope with TScopedClock.
#include <algorithm>

#include "formats/Tick.h"

namespace zentrel::test {

class TSteppingClock : public TClock {
public:
    // Takes the clock in force as the source of the tick count.
    TSteppingClock() : base_(Clock()) {}
    std::uint32_t Now() override { return base_.Now(); }
    void Sleep(std::uint32_t ms) override { base_.Sleep(ms); }
    bool WaitReadable(pollfd* fds, std::size_t count,
                      std::optional<std::uint32_t> deadline) override {
        int timeout = 1;
        if (deadline)
            timeout = TickReached(Now(), *deadline) ? 0 : 1;
        return ::poll(fds, static_cast<nfds_t>(count), timeout) > 0;
    }
    bool SleepUntil(std::uint32_t deadline, int wakeFd) override {
        pollfd fd{wakeFd, POLLIN, 0};
        return WaitReadable(&fd, 1, deadline);
    }

private:
    TClock& base_;
};

} // namespace zentrel::test
