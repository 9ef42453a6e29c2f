#pragma once
// Engine of the extended boot loader: uploads it into the device's RAM from an
// Intel HEX file and verifies it by checksum ("Le"), or erases it ("Lu").
#include <cstdint>
#include <string>
#include <vector>

#include "engines/GestProg.h"

namespace zentrel {

class TGestProgBootExt : public TGestProg {
public:
    enum class TState : std::uint8_t {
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

    // Refusals tolerated over one upload (transfer and checksum query together).
    static constexpr std::int32_t kMaxRefusals = 300;
    // RAM window the loader image is built in for the checksum.
    static constexpr std::uint32_t kImageSize = 0x8000;

    TGestProgBootExt(TCombuffer& buffer, THost& host);

    void Decline(const std::string& message) override;
    void Fail(const std::string& message) override;
    void Succeed() override;
    void Reset() override;
    void Step() override;

    // The checksum of the loaded lines as the device should report it.
    std::uint16_t LocalChecksum() const;

    TState State = TState::Idle;
    std::string FilePath;
    std::vector<std::string> Lines;

private:
    void StartUpload();
    void WaitUploadStart();
    void CheckFile();
    void SendLine();
    void WaitAck();
    void WaitChecksum();
    void WaitErase();
    void Finish();
};

} // namespace zentrel
