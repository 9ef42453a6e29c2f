#pragma once
// Engine of the extended boot loader: uploads it into the device's RAM from an
// Intel HEX file and verifies it by checksum ("Le"), or erases it ("Lu").
#include <cstdint>

#include "engines/GestProgFile.h"

namespace zentrel {

enum class TBootExtState : std::uint8_t {
    Idle = 0,
    StartUpload = 1,
    WaitUploadStart = 2,
    CheckFile = 7,
    SendLine = 8,
    WaitAck = 9,
    QueryChecksum = 10,
    WaitChecksum = 11,
    Erase = 12,
    WaitErase = 13,
    Finish = 14,
};

class TGestProgBootExt
    : public TGestProgFile<TBootExtState, TBootExtState::Idle, TBootExtState::Finish> {
public:
    // Refusals tolerated over one upload (transfer and checksum query together).
    static constexpr std::int32_t kMaxRefusals = 300;
    // RAM window the loader image is built in for the checksum.
    static constexpr std::uint32_t kImageSize = 0x8000;

    TGestProgBootExt(TCombuffer& buffer, THost& host);

    void Step() override;

    // The checksum of the loaded lines as the device should report it.
    std::uint16_t LocalChecksum() const;

private:
    void StartUpload();
    void CheckFile();
    void WaitChecksum();
};

} // namespace zentrel
