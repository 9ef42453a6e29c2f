#pragma once
// Engine of the "Tj" instruction: plays a prepared set of JTAG vector records to
// the device and checks the captured data it returns against expected data under
// a mask.
#include <cstdint>
#include <string>
#include <vector>

#include "engines/GestProg.h"

namespace zentrel {

class TGestProgJTAG : public TGestProg {
public:
    enum class TState : std::uint8_t {
        Idle = 0,
        Start = 1,
        WaitStart = 2,
        PlayVector = 3,
        WaitCapture = 4,
        WaitAck = 5,
        Finish = 6,
    };

    TGestProgJTAG(TCombuffer& buffer, THost& host);

    void Decline(const std::string& message) override;
    void Fail(const std::string& message) override;
    void Succeed() override;
    void Reset() override;
    void Step() override;

    TState State = TState::Idle;
    std::string VectorPath;
    std::string ExpectedPath;
    std::string MaskPath;
    std::vector<std::string> VectorLines;
    std::vector<std::string> ExpectedLines;
    std::vector<std::string> MaskLines;
    THexRecord Current;

private:
    void WaitStart();
    // Reads the vector file and its ".tdo" and ".mask" companions; false when a
    // file cannot be read or the line counts differ.
    bool LoadFileSet();
    void PlayVector();
    void WaitCapture();
    void WaitAck();
    void ClearLists();
    void Finish();
};

} // namespace zentrel
