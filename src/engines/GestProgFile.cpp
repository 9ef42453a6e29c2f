#include "engines/GestProgFile.h"

#include "formats/PathResolve.h"
#include "formats/Text.h"
#include "formats/TextFile.h"

namespace zentrel {

namespace {

constexpr std::uint8_t kReplyRefused = 0x12;
constexpr std::uint8_t kReplyUnknown = 0x13;
constexpr std::uint8_t kReplyAccepted = 0x14;

} // namespace

bool CommandAccepted(TGestProg& engine) {
    if (!engine.Buffer.ReadRecord(true))
        return false;
    switch (engine.Buffer.LastRecord().RecType) {
    case kReplyRefused: engine.Fail("Unknown command."); return false;
    case kReplyAccepted: return true;
    default: engine.Fail("Invalid response"); return false;
    }
}

bool TGestProgFileBase::LoadInstructionFile() {
    FilePath = IncludeTrailingPathDelimiter(Host.OnGetScriptDir()) + Host.OnGetInstructionValue();
    auto lines = ReadTextLines(ResolveInstallPath(FilePath));
    if (!lines) {
        Fail(FormatText("Unable to load %s !", {FilePath}));
        return false;
    }
    Lines = std::move(*lines);
    return true;
}

bool TGestProgFileBase::HasLines() {
    if (!Lines.empty())
        return true;
    Decline(FormatText("File %s is empty !", {FilePath}));
    return false;
}

bool TGestProgFileBase::SendNextLine() {
    if (static_cast<std::size_t>(LineIndex) >= Lines.size())
        return false;
    Buffer.Clear();
    Buffer.SendLine(Lines[static_cast<std::size_t>(LineIndex)]);
    Host.OnSetProgressPosition(0, LineIndex);
    return true;
}

bool TGestProgFileBase::LineAnswered(std::int32_t maxRefusals) {
    if (!Buffer.ReadRecord(true))
        return false;
    switch (Buffer.LastRecord().RecType) {
    case kReplyRefused:
        if (++ErrorCount > maxRefusals) {
            Fail("Too many transmission errors. Please check your cable.");
            return false;
        }
        return true;
    case kReplyUnknown: Fail("Unknown command."); return false;
    case kReplyAccepted: ++LineIndex; return true;
    default: return false; // a stray reply; keep waiting for this line's answer
    }
}

} // namespace zentrel
