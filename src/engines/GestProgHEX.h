#pragma once
// Engine of the "Th" instruction: erases the device's firmware area and sends the
// lines of an Intel HEX file one by one, each acknowledged by the device.
#include <cstdint>
#include <string>
#include <vector>

#include "engines/GestProg.h"

namespace zentrel {

class TGestProgHEX : public TGestProg {
public:
    enum class TState : std::uint8_t {
        Idle = 0,
        Start = 1,
        WaitErase = 2,
        Prepare = 3,
        SendLine = 4,
        WaitAck = 5,
        Finish = 6,
    };

    // Refusals tolerated over one instruction; the next one fails it.
    static constexpr std::int32_t kMaxRefusals = 300;

    TGestProgHEX(TCombuffer& buffer, THost& host);

    void Decline(const std::string& message) override;
    void Fail(const std::string& message) override;
    void Succeed() override;
    void Reset() override;
    void Step() override;

    TState State = TState::Idle;
    std::string FilePath;
    std::vector<std::string> Lines;

private:
    void Start();
    void WaitErase();
    void Prepare();
    void SendLine();
    void WaitAck();
    void Finish();
};

} // namespace zentrel
