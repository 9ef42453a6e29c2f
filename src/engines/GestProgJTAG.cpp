#include "engines/GestProgJTAG.h"

#include "engines/GestProgFile.h"
#include "formats/IntelHex.h"
#include "formats/PathResolve.h"
#include "formats/SVF.h"
#include "formats/Text.h"
#include "formats/TextFile.h"

namespace zentrel {

namespace {

constexpr std::uint8_t kReplyAccepted = 0x14;
// A vector or reply type with this bit carries captured data.
constexpr std::uint8_t kCaptureBit = 0x10;

} // namespace

TGestProgJTAG::TGestProgJTAG(TCombuffer& buffer, THost& host) : TGestProgStates(buffer, host) {}

void TGestProgJTAG::ClearData() {
    VectorLines.clear();
    ExpectedLines.clear();
    MaskLines.clear();
}

void TGestProgJTAG::Step() {
    switch (State) {
    case TState::Idle:
        if (Host.OnGetClaimed())
            return;
        if (Host.OnGetInstructionLetter() == 'T' && Host.OnGetInstructionModifier() == 'j') {
            Host.OnSetClaimed(true);
            State = TState::Start;
        }
        break;
    case TState::Start: Start(); break;
    case TState::WaitStart: WaitStart(); break;
    case TState::PlayVector: PlayVector(); break;
    case TState::WaitCapture: WaitCapture(); break;
    case TState::WaitAck: WaitAck(); break;
    case TState::Finish: Release(); break;
    default: State = TState::Idle; break;
    }
}

void TGestProgJTAG::Start() {
    if (!Host.OnGetUpdateAllowed()) {
        Decline("Update not allowed !!!");
        return;
    }
    if (!VectorFileValid())
        return;
    Buffer.SendLine(MakeRecord(0x1D, 0, ""));
    State = TState::WaitStart;
}

bool TGestProgJTAG::VectorFileValid() {
    const std::string path =
        IncludeTrailingPathDelimiter(Host.OnGetScriptDir()) + Host.OnGetInstructionValue();
    // A file that cannot be read is reported with its companions once the device
    // has accepted the prepare command, as before.
    const auto lines = ReadTextLines(ResolveInstallPath(path));
    if (!lines)
        return true;
    // Every vector line is played, so a blank one is as wrong as a junk one.
    if (const auto bad = FirstInvalidRecordLine(*lines, false)) {
        Fail(FormatText(kInvalidHexFile, {path, ToDec(static_cast<std::int64_t>(*bad))}));
        return false;
    }
    return true;
}

void TGestProgJTAG::WaitStart() {
    if (!CommandAccepted(*this))
        return;
    if (!LoadFileSet()) {
        Fail("Error loading SVF files.");
        return;
    }
    ErrorCount = 0;
    LineIndex = 0;
    // A set of three empty files has nothing to play and simply succeeds.
    if (!VectorLines.empty())
        Host.OnSetProgressMaximum(0, static_cast<std::int32_t>(VectorLines.size()) - 1);
    State = TState::PlayVector;
}

bool LoadVectorSet(const std::string& vectorPath, TVectorSet& set, std::string* why) {
    set.VectorPath = ResolveInstallPath(vectorPath);
    set.ExpectedPath = ResolveInstallPath(ChangeFileExt(set.VectorPath, ".tdo"));
    set.MaskPath = ResolveInstallPath(ChangeFileExt(set.VectorPath, ".mask"));
    auto vectors = ReadTextLines(set.VectorPath);
    auto expected = ReadTextLines(set.ExpectedPath);
    auto masks = ReadTextLines(set.MaskPath);
    if (!vectors || !expected || !masks) {
        if (why)
            *why = FormatText("cannot read %s", {!vectors    ? set.VectorPath
                                                 : !expected ? set.ExpectedPath
                                                             : set.MaskPath});
        return false;
    }
    if (vectors->size() != expected->size() || vectors->size() != masks->size()) {
        if (why)
            *why = FormatText("line counts differ: %s has %s, %s has %s, %s has %s",
                              {set.VectorPath, ToDec(vectors->size()), set.ExpectedPath,
                               ToDec(expected->size()), set.MaskPath, ToDec(masks->size())});
        return false;
    }
    set.Vectors = std::move(*vectors);
    set.Expected = std::move(*expected);
    set.Masks = std::move(*masks);
    return true;
}

bool TGestProgJTAG::LoadFileSet() {
    // The vector path is kept by the engine: the run's script folder stays a folder,
    // so later file names of the same script still resolve against it.
    VectorPath = IncludeTrailingPathDelimiter(Host.OnGetScriptDir()) + Host.OnGetInstructionValue();
    TVectorSet set;
    const bool loaded = LoadVectorSet(VectorPath, set);
    ExpectedPath = set.ExpectedPath;
    MaskPath = set.MaskPath;
    if (!loaded)
        return false;
    VectorLines = std::move(set.Vectors);
    for (std::string& line : VectorLines)
        line = LinkRecordText(line);
    ExpectedLines = std::move(set.Expected);
    MaskLines = std::move(set.Masks);
    return true;
}

void TGestProgJTAG::PlayVector() {
    if (static_cast<std::size_t>(LineIndex) >= VectorLines.size()) {
        Succeed();
        return;
    }
    const std::string& line = VectorLines[static_cast<std::size_t>(LineIndex)];
    // A line that is no record is not sent: the device's answer to it would be
    // left for the next instruction to misread.
    if (!ParseRecord(line, Current)) {
        Host.OnSetProgressPosition(0, LineIndex);
        Decline("Commande JTAG invalide");
        return;
    }
    Buffer.SendLine(line);
    Host.OnSetProgressPosition(0, LineIndex);
    State = (Current.RecType & kCaptureBit) ? TState::WaitCapture : TState::WaitAck;
}

void TGestProgJTAG::WaitCapture() {
    if (!Buffer.ReadRecord(true))
        return;
    const THexRecord& reply = Buffer.LastRecord();
    if (reply.Count == 0 || !(reply.RecType & kCaptureBit)) {
        State = TState::PlayVector; // no captured data: play the same vector again
        return;
    }
    std::size_t i = static_cast<std::size_t>(LineIndex);
    const std::string& mask = MaskLines[i];
    if (!mask.empty() && AndHex(mask, RecordDataHex(reply)) != AndHex(mask, ExpectedLines[i])) {
        if (Host.OnGetVerbose())
            Decline(FormatText("Error while executing SVF line %d.", {ToDec(LineIndex)}));
        else
            Decline("");
        return;
    }
    ++LineIndex;
    State = TState::PlayVector;
}

void TGestProgJTAG::WaitAck() {
    if (!Buffer.ReadRecord(true))
        return;
    if (Buffer.LastRecord().RecType == kReplyAccepted) {
        ++LineIndex;
        State = TState::PlayVector;
    } else {
        Decline("NACK");
    }
}

} // namespace zentrel
