#include "formats/Tick.h"

#include <chrono>
#include <thread>

namespace zentrel {

namespace {

class TSystemClock : public TClock {
public:
    std::uint32_t Now() override {
        using namespace std::chrono;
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

void TManualClock::Sleep(std::uint32_t ms) {
    now_.fetch_add(ms);
    std::this_thread::yield();
}

} // namespace zentrel
