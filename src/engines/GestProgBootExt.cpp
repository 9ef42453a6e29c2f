#include "engines/GestProgBootExt.h"

#include "formats/IntelHex.h"
#include "formats/PathResolve.h"
#include "formats/Text.h"
#include "formats/TextFile.h"

namespace zentrel {

namespace {

constexpr std::uint8_t kReplyRefused = 0x12;
constexpr std::uint8_t kReplyUnknown = 0x13;
constexpr std::uint8_t kReplyAccepted = 0x14;
constexpr std::uint8_t kUploadStart = 0x18;
constexpr std::uint8_t kChecksum = 0x19;
constexpr std::uint8_t kErase = 0x28;

const char* const kTooManyErrors = "Too many transmission errors. Please check your cable.";

} // namespace

TGestProgBootExt::TGestProgBootExt(TCombuffer& buffer, THost& host) : TGestProg(buffer, host) {}

void TGestProgBootExt::Decline(const std::string& message) {
    TGestProg::Decline(message);
    Lines.clear();
    State = TState::Finish;
}

void TGestProgBootExt::Fail(const std::string& message) {
    TGestProg::Fail(message);
    State = TState::Finish;
}

void TGestProgBootExt::Succeed() {
    TGestProg::Succeed();
    State = TState::Finish;
}

void TGestProgBootExt::Reset() {
    TGestProg::Reset();
    Lines.clear();
    State = TState::Idle;
}

std::uint16_t TGestProgBootExt::LocalChecksum() const {
    std::uint32_t base = RamMap[MAP_RAM_ITVECTORS_START];
    std::uint32_t length = RamMap[MAP_FUNC_BOOTEXT2MINI_END] - base + 1;
    return ImageChecksum(Lines, kImageSize, base, length);
}

void TGestProgBootExt::Step() {
    switch (State) {
    case TState::Idle:
        if (Host.OnGetClaimed() || Host.OnGetInstructionLetter() != 'L')
            return;
        if (Host.OnGetInstructionModifier() == 'e') {
            Host.OnSetClaimed(true);
            State = TState::StartUpload;
        } else if (Host.OnGetInstructionModifier() == 'u') {
            Host.OnSetClaimed(true);
            State = TState::Erase;
        }
        break;
    case TState::StartUpload: StartUpload(); break;
    case TState::WaitUploadStart: WaitUploadStart(); break;
    case TState::CheckFile: CheckFile(); break;
    case TState::SendLine: SendLine(); break;
    case TState::WaitAck: WaitAck(); break;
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
    case TState::WaitErase: WaitErase(); break;
    case TState::Finish: Finish(); break;
    default: State = TState::Idle; break;
    }
}

void TGestProgBootExt::StartUpload() {
    ErrorCount = 0;
    Host.OnShowVerboseLine("Upload Extended Boot");
    FilePath = IncludeTrailingPathDelimiter(Host.OnGetScriptDir()) + Host.OnGetInstructionValue();
    auto lines = ReadTextLines(ResolveInstallPath(FilePath));
    if (!lines) {
        Fail(FormatText("Unable to load %s !", {FilePath}));
        return;
    }
    Lines = std::move(*lines);
    Host.OnSetProgressMaximum(0, static_cast<std::int32_t>(Lines.size()));
    Buffer.SendLine(MakeRecord(kUploadStart, 0, ""));
    State = TState::WaitUploadStart;
}

void TGestProgBootExt::WaitUploadStart() {
    if (!Buffer.ReadRecord(true))
        return;
    switch (Buffer.LastRecord().RecType) {
    case kReplyRefused: Fail("Unknown command."); break;
    case kReplyAccepted: State = TState::CheckFile; break;
    default: Fail("Invalid response"); break;
    }
}

void TGestProgBootExt::CheckFile() {
    if (Lines.empty()) {
        Decline(FormatText("File %s is empty !", {FilePath}));
        return;
    }
    Host.OnSetProgressMaximum(0, static_cast<std::int32_t>(Lines.size()));
    LineIndex = 0;
    State = TState::SendLine;
}

void TGestProgBootExt::SendLine() {
    if (static_cast<std::size_t>(LineIndex) >= Lines.size()) {
        State = TState::QueryChecksum;
        return;
    }
    Buffer.Clear();
    Buffer.SendLine(Lines[static_cast<std::size_t>(LineIndex)]);
    Host.OnSetProgressPosition(0, LineIndex);
    State = TState::WaitAck;
}

void TGestProgBootExt::WaitAck() {
    if (!Buffer.ReadRecord(true))
        return;
    switch (Buffer.LastRecord().RecType) {
    case kReplyRefused:
        if (++ErrorCount > kMaxRefusals)
            Fail(kTooManyErrors);
        else
            State = TState::SendLine;
        break;
    case kReplyUnknown: Fail("Unknown command."); break;
    case kReplyAccepted:
        ++LineIndex;
        State = TState::SendLine;
        break;
    default: break; // a stray reply; keep waiting for this line's answer
    }
}

void TGestProgBootExt::WaitChecksum() {
    if (!Buffer.ReadRecord(true))
        return;
    const THexRecord& reply = Buffer.LastRecord();
    if (reply.RecType == kReplyRefused) {
        if (++ErrorCount > kMaxRefusals)
            Decline(kTooManyErrors);
        else
            State = TState::QueryChecksum;
        return;
    }
    auto device = reply.RecType == kChecksum ? RecordWord(reply, 0) : std::nullopt;
    if (!device)
        return; // another reply, or one too short to hold the checksum
    if (*device == LocalChecksum())
        Succeed();
    else
        Decline("Checksum error");
}

void TGestProgBootExt::WaitErase() {
    if (!Buffer.ReadRecord(true))
        return;
    switch (Buffer.LastRecord().RecType) {
    case kReplyRefused: Fail("Unknown command."); break;
    case kReplyAccepted: Succeed(); break;
    default: Fail("Invalid response"); break;
    }
}

void TGestProgBootExt::Finish() {
    Lines.clear();
    Host.OnSetClaimed(false);
    State = TState::Idle;
}

} // namespace zentrel
