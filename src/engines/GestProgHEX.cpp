#include "engines/GestProgHEX.h"

#include "formats/IntelHex.h"
#include "formats/PathResolve.h"
#include "formats/Text.h"
#include "formats/TextFile.h"

namespace zentrel {

namespace {

constexpr std::uint8_t kReplyRefused = 0x12;
constexpr std::uint8_t kReplyUnknown = 0x13;
constexpr std::uint8_t kReplyAccepted = 0x14;

} // namespace

TGestProgHEX::TGestProgHEX(TCombuffer& buffer, THost& host) : TGestProg(buffer, host) {}

void TGestProgHEX::Decline(const std::string& message) {
    TGestProg::Decline(message);
    Lines.clear();
    State = TState::Finish;
}

void TGestProgHEX::Fail(const std::string& message) {
    TGestProg::Fail(message);
    State = TState::Finish;
}

void TGestProgHEX::Succeed() {
    TGestProg::Succeed();
    State = TState::Finish;
}

void TGestProgHEX::Reset() {
    TGestProg::Reset();
    Lines.clear();
    State = TState::Idle;
}

void TGestProgHEX::Step() {
    switch (State) {
    case TState::Idle:
        if (Host.OnGetClaimed())
            return;
        if (Host.OnGetInstructionLetter() == 'T' && Host.OnGetInstructionModifier() == 'h') {
            Host.OnSetClaimed(true);
            State = TState::Start;
        }
        break;
    case TState::Start: Start(); break;
    case TState::WaitErase: WaitErase(); break;
    case TState::Prepare: Prepare(); break;
    case TState::SendLine: SendLine(); break;
    case TState::WaitAck: WaitAck(); break;
    case TState::Finish: Finish(); break;
    }
}

void TGestProgHEX::Start() {
    if (!Host.OnGetUpdateAllowed()) {
        Decline("Update not allowed !!!");
        return;
    }
    Host.OnShowVerboseLine("Erasing...");
    FilePath = IncludeTrailingPathDelimiter(Host.OnGetScriptDir()) + Host.OnGetInstructionValue();
    ErrorCount = 0;
    auto lines = ReadTextLines(ResolveInstallPath(FilePath));
    if (!lines) {
        Fail(FormatText("Unable to load %s !", {FilePath}));
        return;
    }
    Lines = std::move(*lines);
    Buffer.SendLine(MakeRecord(0x1D, 0, ""));
    State = TState::WaitErase;
}

void TGestProgHEX::WaitErase() {
    if (!Buffer.ReadRecord(true))
        return;
    switch (Buffer.LastRecord().RecType) {
    case kReplyRefused: Fail("Unknown command."); break;
    case kReplyAccepted: State = TState::Prepare; break;
    default: Fail("Invalid response"); break;
    }
}

void TGestProgHEX::Prepare() {
    if (Lines.empty()) {
        Decline(FormatText("File %s is empty !", {FilePath}));
        return;
    }
    Host.OnSetProgressMaximum(0, static_cast<std::int32_t>(Lines.size()) - 1);
    LineIndex = 0;
    Host.OnShowVerboseLine(FormatText("Transferring file %s", {FilePath}));
    State = TState::SendLine;
}

void TGestProgHEX::SendLine() {
    if (static_cast<std::size_t>(LineIndex) >= Lines.size()) {
        Succeed();
        return;
    }
    Buffer.Clear();
    Buffer.SendLine(Lines[static_cast<std::size_t>(LineIndex)]);
    Host.OnSetProgressPosition(0, LineIndex);
    State = TState::WaitAck;
}

void TGestProgHEX::WaitAck() {
    if (!Buffer.ReadRecord(true))
        return;
    switch (Buffer.LastRecord().RecType) {
    case kReplyRefused:
        if (++ErrorCount > kMaxRefusals)
            Fail("Too many transmission errors. Please check your cable.");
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

void TGestProgHEX::Finish() {
    Lines.clear();
    Host.OnSetClaimed(false);
    State = TState::Idle;
}

} // namespace zentrel
