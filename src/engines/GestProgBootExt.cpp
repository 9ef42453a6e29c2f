/*
 * Runs the extended boot loader instructions as a state machine driven by Step. For an upload,
 * StartUpload loads and checks the HEX file and sends the upload command. After it is accepted,
 * SendLine and WaitAck alternate until SendNextLine runs out of lines. The device's checksum is
 * then queried and compared with LocalChecksum. For an erase, one command is sent and its
 * acceptance ends the instruction. ErrorCount is shared by the line transfer and the checksum
 * query.
 */
#include "engines/GestProgBootExt.h"

#include "formats/IntelHex.h"
#include "formats/Text.h"

namespace zentrel {

namespace {

constexpr std::uint8_t kReplyRefused = 0x12;
constexpr std::uint8_t kUploadStart = 0x18;
constexpr std::uint8_t kChecksum = 0x19;
constexpr std::uint8_t kErase = 0x28;

const char* const kTooManyErrors = "Too many transmission errors. Please check your cable.";

} // namespace

TGestProgBootExt::TGestProgBootExt(TCombuffer& buffer, THost& host) : TGestProgFile(buffer, host) {}

std::uint16_t TGestProgBootExt::LocalChecksum() const {
    std::uint32_t base = RamMap[MAP_RAM_ITVECTORS_START];
    // With the default map this is 0x400074FF - 0x40000000 + 1 = 0x7500 bytes from the
    // interrupt-vector start, which fits inside kImageSize (0x8000).
    std::uint32_t length = RamMap[MAP_FUNC_BOOTEXT2MINI_END] - base + 1;
    return ImageChecksum(Lines, kImageSize, base, length);
}

void TGestProgBootExt::Step() {
    switch (State) {
    case TState::Idle:
        // Returns unclaimed when another engine already holds the instruction or the letter is not
        // 'L'.
        if (Host.OnGetClaimed() || Host.OnGetInstructionLetter() != 'L')
            return;
        // Any other modifier, such as 'm', stays unclaimed and is left to TGestProgBootMini.
        if (Host.OnGetInstructionModifier() == 'e') {
            Host.OnSetClaimed(true);
            State = TState::StartUpload;
        } else if (Host.OnGetInstructionModifier() == 'u') {
            Host.OnSetClaimed(true);
            State = TState::Erase;
        }
        break;
    case TState::StartUpload: StartUpload(); break;
    case TState::WaitUploadStart:
        if (CommandAccepted(*this))
            State = TState::CheckFile;
        break;
    case TState::CheckFile: CheckFile(); break;
    // LineIndex moves only when LineAnswered sees an acceptance, so after a refusal this state
    // sends the same line again.
    case TState::SendLine:
        if (SendNextLine())
            State = TState::WaitAck;
        else
            State = TState::QueryChecksum;
        break;
    case TState::WaitAck:
        if (LineAnswered(*this, kMaxRefusals))
            State = TState::SendLine;
        break;
    case TState::QueryChecksum:
        Buffer.SendLine(MakeRecord(kChecksum, 0, ""));
        State = TState::WaitChecksum;
        break;
    case TState::WaitChecksum: WaitChecksum(); break;
    case TState::Erase:
        Host.OnShowVerboseLine("Erase Extended Boot");
        Buffer.SendLine(MakeRecord(kErase, 0, ""));
        State = TState::WaitErase;
        break;
    case TState::WaitErase:
        if (CommandAccepted(*this))
            Succeed();
        break;
    case TState::Finish: Release(); break;
    // An unexpected state value drops back to Idle.
    default: State = TState::Idle; break;
    }
}

void TGestProgBootExt::StartUpload() {
    ErrorCount = 0;
    Host.OnShowVerboseLine("Upload Extended Boot");
    if (!LoadInstructionFile() || !CheckRecordLines())
        return;
    Host.OnSetProgressMaximum(0, static_cast<std::int32_t>(Lines.size()));
    Buffer.SendLine(MakeRecord(kUploadStart, 0, ""));
    State = TState::WaitUploadStart;
}

void TGestProgBootExt::CheckFile() {
    if (!HasLines())
        return;
    Host.OnSetProgressMaximum(0, static_cast<std::int32_t>(Lines.size()));
    LineIndex = 0;
    State = TState::SendLine;
}

void TGestProgBootExt::WaitChecksum() {
    if (!Buffer.ReadRecord(true))
        return;
    const THexRecord& reply = Buffer.LastRecord();
    // The limit covers the whole upload: if the transfer used all 300 refusals (ErrorCount 300,
    // not yet over), the first checksum refusal makes it 301 and declines.
    if (reply.RecType == kReplyRefused) {
        if (++ErrorCount > kMaxRefusals)
            Decline(kTooManyErrors);
        else
            State = TState::QueryChecksum;
        return;
    }
    // RecordWord gives the word at data offset 0, or nothing when the reply is too short.
    auto device = reply.RecType == kChecksum ? RecordWord(reply, 0) : std::nullopt;
    if (!device)
        return; // another reply, or one too short to hold the checksum
    if (*device == LocalChecksum())
        Succeed();
    else
        Decline("Checksum error");
}

} // namespace zentrel
