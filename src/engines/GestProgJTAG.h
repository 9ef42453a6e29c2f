#pragma once
// Engine of the "Tj" instruction: plays a prepared set of JTAG vector records to
// the device and checks the captured data it returns against expected data under
// a mask.
#include <cstdint>
#include <string>
#include <vector>

#include "engines/GestProgStates.h"

namespace zentrel {

enum class TJtagState : std::uint8_t {
    Idle = 0,
    Start = 1,
    WaitStart = 2,
    PlayVector = 3,
    WaitCapture = 4,
    WaitAck = 5,
    Finish = 6,
};

// A vector file with its ".tdo" (expected data) and ".mask" companions beside it.
struct TVectorSet {
    std::string VectorPath, ExpectedPath, MaskPath; // as found on disk
    std::vector<std::string> Vectors, Expected, Masks;
};
// Reads the three files; false when one cannot be read or the line counts differ,
// with the file and the reason in why when given.
bool LoadVectorSet(const std::string& vectorPath, TVectorSet& set, std::string* why = nullptr);

class TGestProgJTAG : public TGestProgStates<TJtagState, TJtagState::Idle, TJtagState::Finish> {
public:
    TGestProgJTAG(TCombuffer& buffer, THost& host);

    void Step() override;

    std::string VectorPath;
    std::string ExpectedPath;
    std::string MaskPath;
    std::vector<std::string> VectorLines;
    std::vector<std::string> ExpectedLines;
    std::vector<std::string> MaskLines;
    THexRecord Current;

private:
    void Start();
    // The vector file as far as it can be read now: false, with the instruction
    // failed, when a line is no record (checked before the device is prepared).
    bool VectorFileValid();
    void WaitStart();
    // Reads the vector file and its ".tdo" and ".mask" companions; false when a
    // file cannot be read or the line counts differ.
    bool LoadFileSet();
    void PlayVector();
    void WaitCapture();
    void WaitAck();
    void ClearData() override;
};

} // namespace zentrel
