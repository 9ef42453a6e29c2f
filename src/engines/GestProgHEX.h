#pragma once
// Engine of the "Th" instruction: erases the device's firmware area and sends the
// lines of an Intel HEX file one by one, each acknowledged by the device.
#include <cstdint>

#include "engines/GestProgFile.h"

namespace zentrel {

enum class THexState : std::uint8_t {
    Idle = 0,
    Start = 1,
    WaitErase = 2,
    Prepare = 3,
    SendLine = 4,
    WaitAck = 5,
    Finish = 6,
};

class TGestProgHEX : public TGestProgFile<THexState, THexState::Idle, THexState::Finish> {
public:
    // Refusals tolerated over one instruction; the next one fails it.
    static constexpr std::int32_t kMaxRefusals = 300;

    TGestProgHEX(TCombuffer& buffer, THost& host);

    void Step() override;

private:
    void Start();
    void Prepare();
};

} // namespace zentrel
