/*
 * Runs the mini boot loader's text dialogue as a state machine. 'C' queries the boot checksum and
 * judges it by modifier. 'Lm' loads a command file, checks every line, then plays it one line per
 * Step. A line whose first space is not at the start waits for a reply: 'K' lines for OK or
 * RESEND, other spaced lines for "0". Unspaced lines go on after a 1 ms pause. A RESEND rewinds to
 * the block that starts after the last spaced line.
 */
#include "engines/GestProgBootMini.h"

#include <algorithm>
#include <string_view>

#include "formats/IntelHex.h"
#include "formats/Text.h"
#include "formats/Tick.h"
#include "formats/UtilsConvert.h"

namespace zentrel {

namespace {

constexpr std::uint8_t kBootChecksum = 0x17;

bool PlainText(const std::string& line) {
    return std::none_of(line.begin(), line.end(), [](char c) {
        // Rejects control characters below 0x20 except tab, and DEL; bytes from 0x80 up pass,
        // including kDelayLetter.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

} // namespace

TGestProgBootMini::TGestProgBootMini(TCombuffer& buffer, THost& host)
    : TGestProgFile(buffer, host) {}

void TGestProgBootMini::Step() {
    switch (State) {
    case TState::Idle:
        if (Host.OnGetClaimed())
            return;
        if (Host.OnGetInstructionLetter() == 'C') {
            Host.OnSetClaimed(true);
            State = TState::QueryChecksum;
        } else if (Host.OnGetInstructionLetter() == 'L' && Host.OnGetInstructionModifier() == 'm') {
            Host.OnSetClaimed(true);
            State = TState::Load;
        }
        break;
    case TState::Load: Load(); break;
    case TState::NextLine: NextLine(); break;
    case TState::WaitBlockAck: WaitBlockAck(); break;
    case TState::WaitResult: WaitResult(); break;
    case TState::Pace:
        SleepMs(1);
        State = TState::NextLine;
        break;
    case TState::QueryChecksum:
        Buffer.SendLine(MakeRecord(kBootChecksum, 0, ""));
        State = TState::WaitChecksum;
        break;
    case TState::WaitChecksum: WaitChecksum(); break;
    case TState::Finish: Release(); break;
    default: State = TState::Idle; break;
    }
}

void TGestProgBootMini::Load() {
    ErrorCount = 0;
    if (!LoadInstructionFile() || !CheckCommandLines())
        return;
    Host.OnSetProgressMaximum(0, static_cast<std::int32_t>(Lines.size()));
    LineIndex = 0;
    Buffer.Clear();
    State = TState::NextLine;
}

bool TGestProgBootMini::CheckCommandLines() {
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        const std::string& line = Lines[i];
        const bool record = !line.empty() && line[0] == ':';
        if (!PlainText(line) || (record && !IsFileRecord(line))) {
            // The line number reported is one-based (i + 1).
            Fail(FormatText("Invalid command file %s (line %d).",
                            {FilePath, ToDec(static_cast<std::int64_t>(i + 1))}));
            return false;
        }
    }
    return true;
}

void TGestProgBootMini::NextLine() {
    // Once LineIndex is past the last line, the whole file has been played and the instruction
    // succeeds.
    if (static_cast<std::size_t>(LineIndex) >= Lines.size()) {
        Succeed();
        return;
    }
    Host.OnSetProgressPosition(0, LineIndex);
    const std::string& line = Lines[static_cast<std::size_t>(LineIndex)];
    ++LineIndex;
    // An empty line only advances LineIndex; the state stays NextLine, so the next Step takes the
    // following line.
    if (line.empty())
        return;
    // A first space at the second character or later makes a line that awaits a reply.
    std::size_t space = line.find(' ');
    // Example: "K 1A2B" has its space at 1 and starts with 'K', so "1A2B" is sent and an OK or
    // RESEND is awaited; "W 5" awaits "0"; " abc" has its space at 0, so it is sent in full and
    // paced.
    bool spaced = space != std::string::npos && space > 0;
    std::string_view text = line;
    TState next = TState::Pace;
    if (spaced && line[0] == 'K') {
        text.remove_prefix(std::min<std::size_t>(2, text.size()));
        next = TState::WaitBlockAck;
    } else if (spaced) {
        next = TState::WaitResult;
    }
    // Old input is dropped so the reply search sees only the answer to this line.
    Buffer.Clear();
    SleepMs(2);
    Buffer.SendLine(std::string(text));
    Deadline = GetTickCount() + kReplyTimeoutMs;
    State = next;
}

bool TGestProgBootMini::ReplyComplete() {
    // The wait for the line end ends at the reply's deadline.
    int p = Buffer.Find("\r\n", true, Deadline);
    // Positions from Find start at 1, so 1 means a CR LF with nothing before it, and Delete(1, 2)
    // removes exactly that pair.
    if (p == 1) {
        // An empty line carries no reply: drop it so a reply behind it is still seen.
        Buffer.Delete(1, 2);
        return false;
    }
    return p > 1;
}

void TGestProgBootMini::WaitBlockAck() {
    if (!ReplyComplete()) {
        if (TickReached(GetTickCount(), Deadline))
            Fail("Timeout Checksum");
        return;
    }
    if (Buffer.Find("OK\r\n", false) > 0) {
        Buffer.Clear();
        State = TState::NextLine;
    } else if (Buffer.Find("RESEND\r\n", false) > 0) {
        Buffer.Clear();
        // Rewind moves LineIndex back so that the block and its 'K' line are played again.
        Rewind();
        State = TState::NextLine;
    } else {
        Fail("Unknown command.");
    }
}

void TGestProgBootMini::WaitResult() {
    if (!ReplyComplete()) {
        if (TickReached(GetTickCount(), Deadline))
            Fail("Timeout Result");
        return;
    }
    if (Buffer.Find("0\r\n", false) > 0) {
        Buffer.Clear();
        State = TState::NextLine;
    } else {
        Fail("Communication error.");
    }
}

void TGestProgBootMini::Rewind() {
    // LineIndex is one past the checksum line: resume after the last spaced line
    // before it, so its block of data lines and the checksum line go again.
    std::int32_t i = LineIndex - 2;
    while (i >= 0 && Lines[static_cast<std::size_t>(i)].find(' ') == std::string::npos)
        --i;
    LineIndex = i + 1;
}

void TGestProgBootMini::WaitChecksum() {
    if (!Buffer.ReadRecord(true))
        return;
    const THexRecord& reply = Buffer.LastRecord();
    auto sum = reply.RecType == kBootChecksum ? RecordWord(reply, 0) : std::nullopt;
    if (!sum)
        return; // another reply, or one too short to hold the checksum
    std::string text = IntToHex(*sum, 4);
    Host.OnShowLine(FormatText("Boot Checksum : %s", {text}));
    // The comparison is exact text, so the instruction value must match IntToHex's four-digit
    // output character for character.
    bool equal = text == Host.OnGetInstructionValue();
    // ' ' only shows the checksum; 'd' succeeds when it equals the value, 'e' when it differs; any
    // other modifier fails the instruction.
    switch (Host.OnGetInstructionModifier()) {
    case ' ': Succeed(); break;
    case 'd':
        if (equal)
            Succeed();
        else
            Decline("");
        break;
    case 'e':
        if (equal)
            Decline("");
        else
            Succeed();
        break;
    default:
        Fail(FormatText("Invalid instruction (%s=%s)",
                        {Host.OnGetInstructionKey(), Host.OnGetInstructionValue()}));
        break;
    }
}

} // namespace zentrel
