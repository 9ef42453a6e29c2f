/*
 * Runs the "Th" instruction as a state machine advanced by Step. Idle claims an unclaimed Th row,
 * Start checks the update permission, loads and checks the instruction file and sends a 0x1D
 * request, and once the device accepts it, Prepare sets up progress and the first line. SendLine
 * and WaitAck then alternate, one line per answer, until SendNextLine has nothing left and the run
 * succeeds. Finish calls Release.
 */
#include "engines/GestProgHEX.h"

#include "formats/IntelHex.h"
#include "formats/Text.h"

namespace zentrel {

TGestProgHEX::TGestProgHEX(TCombuffer& buffer, THost& host) : TGestProgFile(buffer, host) {}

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
    case TState::WaitErase:
        if (CommandAccepted(*this))
            State = TState::Prepare;
        break;
    case TState::Prepare: Prepare(); break;
    case TState::SendLine:
        if (SendNextLine())
            State = TState::WaitAck;
        else
            Succeed();
        break;
    case TState::WaitAck:
        if (LineAnswered(*this, kMaxRefusals))
            State = TState::SendLine;
        break;
    case TState::Finish: Release(); break;
    }
}

void TGestProgHEX::Start() {
    if (!Host.OnGetUpdateAllowed()) {
        Decline("Update not allowed !!!");
        return;
    }
    Host.OnShowVerboseLine("Erasing...");
    ErrorCount = 0;
    if (!LoadInstructionFile() || !CheckRecordLines())
        return;
    Buffer.SendLine(MakeRecord(0x1D, 0, ""));
    State = TState::WaitErase;
}

void TGestProgHEX::Prepare() {
    if (!HasLines())
        return;
    // Progress runs over line indexes, so 120 lines give a range of 0 to 119.
    Host.OnSetProgressMaximum(0, static_cast<std::int32_t>(Lines.size()) - 1);
    LineIndex = 0;
    Host.OnShowVerboseLine(FormatText("Transferring file %s", {FilePath}));
    State = TState::SendLine;
}

} // namespace zentrel
