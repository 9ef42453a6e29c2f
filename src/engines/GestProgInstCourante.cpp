/*
 * Runs the one-shot script instructions as a state machine polled through Step. In Idle, StepIdle
 * reads the current letter and modifier from the host and hands them to a Start* method. That
 * method claims the row, then either finishes at once or sends one request record through Request
 * and moves to a waiting state. The matching Await* method reads the device's reply record on
 * later steps and ends with Succeed, SetResult or Fail, and Done calls Release. Letters and
 * modifiers not handled here stay unclaimed for other engines.
 */
#include "engines/GestProgInstCourante.h"

#include <limits>

#include "engines/DS2431.h"
#include "formats/PathResolve.h"
#include "formats/SVF.h"
#include "formats/Text.h"
#include "formats/Tick.h"
#include "formats/Utils.h"
#include "formats/UtilsConvert.h"

namespace zentrel {

namespace {

// Request record types, named after the instructions that send them; what they
// do is the device's business.
constexpr std::uint8_t kReqN = 0x10;
// Refusal and acceptance are reply types; several request types also come back as the reply type,
// since the Await methods expect the reply to carry the type of their request.
constexpr std::uint8_t kRefused = 0x12;
constexpr std::uint8_t kAccepted = 0x14;
constexpr std::uint8_t kReqDeviceType = 0x15;
constexpr std::uint8_t kReqIdentifier = 0x16;
constexpr std::uint8_t kReqChecksum = 0x17;
constexpr std::uint8_t kReqVersion = 0x1A;
constexpr std::uint8_t kReqSb = 0x1B;
constexpr std::uint8_t kReqSc = 0x1C;
constexpr std::uint8_t kReqV = 0x1E;
constexpr std::uint8_t kReqB = 0x1F;
constexpr std::uint8_t kReqZ = 0x20;
constexpr std::uint8_t kReqProbe = 0x21;
constexpr std::uint8_t kReqOptions = 0x22;
constexpr std::uint8_t kReqRevision = 0x26;
constexpr std::uint8_t kReqGb = 0x27;
constexpr std::uint8_t kReqSetLine = 0x29;
constexpr std::uint8_t kReqReadLine = 0x2A;
constexpr std::uint8_t kReqStatusWord = 0x2B;
constexpr std::uint8_t kReqZh = 0x2C;
constexpr std::uint8_t kReqGn = 0x2E;
constexpr std::uint8_t kReqHashL = 0x30;
constexpr std::uint8_t kReqHashC = 0x31;
constexpr std::uint8_t kReqHashU = 0x32;
constexpr std::uint8_t kReqE = 0x7F;

// The single raw byte "Bg" sends.
constexpr char kByteBg = 0x17;

// Longest "#l" text and "Ks" data: one record carries at most 255 data bytes.
constexpr std::size_t kMaxDataBytes = 255;

// Formats filled by FormatText; the first two take the instruction key and its operand.
const char* const kInvalidInstruction = "Invalid instruction (%s=%s)";
const char* const kInvalidOperand = "Invalid operand (%s=%s)";
const char* const kInvalidResponse = "Invalid response";
const char* const kUnknownCommand = "Unknown command.";
const char* const kInvalidID = "Invalid ID %s";
const char* const kRevisionNotSupported =
    "Board revision (%s) not supported by this version.\r\n"
    "Please download new version or contact your distributor.";

// Every separator splits and empty fields are kept: "a;;b" gives "a", "", "b", and an empty text
// gives one empty field, so "#l" with no operand is never claimed.
std::vector<std::string> SplitFields(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = text.find(sep, start);
        if (pos == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

// Empty when the text is not a decimal number or lies outside low..high inclusive, so
// DecimalIn("256", 0, 255) is empty.
std::optional<std::int64_t> DecimalIn(const std::string& text, std::int64_t low,
                                      std::int64_t high) {
    auto v = ParseDecimal(text);
    if (!v || *v < low || *v > high)
        return std::nullopt;
    return v;
}

// An empty text passes; only digits and A-F in either case do, so "0x1F" fails on the x.
bool IsHexText(const std::string& text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Groups of eight hex digits of the reversed reply bytes, each in brackets; a shorter
// last group is dropped.
std::string JtagIdText(const THexRecord& rec) {
    std::string hex = ReverseHexBytes(RecordDataHex(rec));
    std::string out;
    // With 20 digits, i takes 0 and 8 and gives two groups; i = 16 stops because 24 > 20.
    for (std::size_t i = 0; i + 8 <= hex.size(); i += 8)
        out += "[" + hex.substr(i, 8) + "]";
    return out;
}

} // namespace

TGestInstCourante::TGestInstCourante(TCombuffer& buffer, THost& host)
    : TGestProgStates(buffer, host) {}

// Called repeatedly: each waiting state returns unchanged until its reply or condition is in, so
// one instruction spans many calls.
void TGestInstCourante::Step() {
    switch (State) {
    case TState::Idle: StepIdle(); break;
    case TState::WriteDeviceType: WriteDeviceType(); break;
    case TState::WaitWriteDeviceType:
        // Any reply other than acceptance, a refusal included, is reported as a write error.
        if (Buffer.ReadRecord(true)) {
            if (Buffer.LastRecord().RecType == kAccepted)
                Succeed();
            else
                Fail("Error while writing DEV !");
        }
        break;
    case TState::ReadDeviceType: Request(kReqDeviceType, 0, "", TState::WaitDeviceType); break;
    case TState::WaitDeviceType: AwaitDeviceType(); break;
    case TState::WaitIdentifier: AwaitIdentifier(); break;
    case TState::WaitChecksum: AwaitChecksum(); break;
    case TState::WaitVersion: AwaitVersion(); break;
    case TState::Delay:
        // The delay ends once the tick count is above the deadline.
        if (TickPassed(GetTickCount(), Deadline))
            Succeed();
        else
            Buffer.SleepUntil(Deadline + 1);
        break;
    case TState::WaitProbe: AwaitProbe(); break;
    case TState::WaitOptions: AwaitWord(kReqOptions, true); break;
    case TState::WaitStatusWord: AwaitWord(kReqStatusWord, false); break;
    case TState::TestStatusWord: {
        // 'i' succeeds when any bit of the hex operand mask is set in the host's status word,
        // which "Qg" stores, and 'n' succeeds when none is; mask 0x0C with word 0x04 gives true
        // for 'i'.
        bool on = (Host.OnGetStatusWord() & HexToInt(Operand())) != 0;
        SetResult(Modifier() == 'i' ? on : !on);
        break;
    }
    case TState::WaitRevision: AwaitRevision(); break;
    case TState::WaitPlainAck: AwaitAck(true); break;
    // Both use the non-plain ack, where a refusal reports "Unknown command." rather than "Invalid
    // response".
    case TState::WaitAck:
    case TState::WaitSetDeviceLine: AwaitAck(false); break;
    case TState::IspUnlock: AwaitIspAnswer(false); break;
    case TState::IspGo: AwaitIspAnswer(true); break;
    case TState::ControlLine: SetControlLine(); break;
    case TState::StatusLine: TestStatusLine(); break;
    case TState::SetDeviceLine: SendDeviceLine(false); break;
    case TState::ReadDeviceLine: SendDeviceLine(true); break;
    case TState::WaitDeviceLine: AwaitDeviceLine(); break;
    case TState::Done: Release(); break;
    // Any value without a case, such as a gap in the enum numbering, resets the engine to Idle.
    default: State = TState::Idle; break;
    }
}

void TGestInstCourante::StepIdle() {
    // A row another engine has claimed is skipped.
    if (Host.OnGetClaimed())
        return;
    char letter = Host.OnGetInstructionLetter();
    char modifier = Host.OnGetInstructionModifier();
    // The delay letter is tested first and takes every modifier.
    if (letter == kDelayLetter) {
        StartDelay();
        return;
    }
    switch (letter) {
    case '#': StartHash(modifier); break;
    case ';':
        Claim();
        Host.OnShowLine(Operand());
        Succeed();
        break;
    case 'B': StartB(modifier); break;
    case 'D': StartDeviceType(modifier); break;
    case 'E':
        Claim();
        Request(kReqE, 0, "", TState::WaitPlainAck);
        break;
    case 'F': StartFlags(modifier); break;
    case 'G': StartG(modifier); break;
    case 'H': StartH(modifier); break;
    case 'I': StartIdentifier(modifier); break;
    case 'K': StartChecksum(modifier); break;
    case 'N':
        Claim();
        // 'N' sends its request and succeeds at once without reading any reply.
        Buffer.SendLine(MakeRecord(kReqN, 0, ""));
        Succeed();
        break;
    case 'O': StartOptions(modifier); break;
    case 'P': StartProbe(modifier); break;
    case 'Q': StartStatusWord(modifier); break;
    case 'R':
        Claim();
        Request(kReqRevision, 0, "", TState::WaitRevision);
        break;
    case 'S': StartS(modifier); break;
    case 'U': StartVersion(modifier); break;
    case 'V':
        Claim();
        Request(kReqV, 0, "", TState::WaitAck);
        break;
    case 'Z':
        Claim();
        Request(modifier == 'h' ? kReqZh : kReqZ, 0, "", TState::WaitPlainAck);
        break;
    // Unlisted letters stay unclaimed so another engine may take them.
    default: break;
    }
}

void TGestInstCourante::StartHash(char modifier) {
    switch (modifier) {
    case 'c':
        Claim();
        Request(kReqHashC, 0, "", TState::WaitAck);
        return;
    case 'u':
        Claim();
        Request(kReqHashU, 0, "", TState::WaitAck);
        return;
    case 'p':
        Claim();
        Host.OnShowLine(Operand());
        Succeed();
        return;
    case 'l': {
        // The operand is "high;low;text"; anything other than three fields leaves the row
        // unclaimed.
        Operands = SplitFields(Operand(), ';');
        if (Operands.size() != 3)
            return;
        Claim();
        auto high = DecimalIn(Operands[0], 0, 255);
        auto low = DecimalIn(Operands[1], 0, 65535);
        // High 1 and low 16 give 1*256+16 = 272, while high 1 with low 65535 gives 65791, which
        // the check below rejects; an invalid part gives -1.
        std::int64_t address = high && low ? *high * 256 + *low : -1;
        // The text travels as the data of one record; a longer one would be cut.
        if (address < 0 || address > 65535 || Operands[2].size() > kMaxDataBytes) {
            FailOperand();
            return;
        }
        Request(kReqHashL, static_cast<std::uint16_t>(address), StrToHex(Operands[2]),
                TState::WaitAck);
        return;
    }
    default: break;
    }
}

void TGestInstCourante::StartB(char modifier) {
    // 'g' writes one raw byte straight to the link, not a record, and reads no answer.
    if (modifier == 'g') {
        Claim();
        Buffer.Send(std::string(1, kByteBg));
        Succeed();
        return;
    }
    if (modifier != 'c' && modifier != 'o')
        return;
    Claim();
    // When Operand16 returns empty it has already failed the claimed instruction.
    if (auto n = Operand16())
        Request(kReqB, *n, modifier == 'o' ? "01" : "00", TState::WaitAck);
}

void TGestInstCourante::StartDeviceType(char modifier) {
    Claim();
    // Unlike "G" and "H", an unknown modifier here is claimed first and fails through this
    // engine's Fail.
    switch (modifier) {
    case 'd':
    case 'e': State = TState::ReadDeviceType; break;
    case 's': State = TState::WriteDeviceType; break;
    case 'p':
        // Only the host is asked; nothing is sent to the device.
        Host.OnAskDeviceType();
        Succeed();
        break;
    case 'i': Succeed(); break;
    default: FailInstruction(); break;
    }
}

void TGestInstCourante::StartFlags(char modifier) {
    Claim();
    if (modifier != 'c' && modifier != 's' && modifier != 't' && modifier != 'z') {
        FailInstruction();
        return;
    }
    // The result message is cleared before the flags are tested or changed.
    Host.OnSetResultMessage("");
    // The hex mask is cast to Word for clear and set but tested at full width; mask 5 with flags 4
    // makes 't' true and 'z' false.
    std::uint32_t mask = HexToInt(Operand());
    switch (modifier) {
    case 'c':
        Host.OnClearFlags(static_cast<Word>(mask));
        SetResult(true);
        break;
    case 's':
        Host.OnSetFlags(static_cast<Word>(mask));
        SetResult(true);
        break;
    case 't': SetResult((Host.OnGetFlags() & mask) != 0); break;
    default: SetResult((Host.OnGetFlags() & mask) == 0); break;
    }
}

void TGestInstCourante::StartG(char modifier) {
    switch (modifier) {
    case 'a':
        Claim();
        // Plain text, not a record; its text answer is handled in the IspUnlock state.
        Buffer.SendLine("O 71278");
        State = TState::IspUnlock;
        break;
    case 'b':
        Claim();
        Request(kReqGb, 0, "", TState::WaitAck);
        break;
    case 'n':
        Claim();
        Request(kReqGn, 0, "", TState::WaitAck);
        break;
    default: FailUnclaimed(); break;
    }
}

void TGestInstCourante::StartH(char modifier) {
    switch (modifier) {
    case 's':
    case 'c': State = TState::ControlLine; break;
    case 't':
    case 'z': State = TState::StatusLine; break;
    case 'u':
    case 'd': State = TState::SetDeviceLine; break;
    case 'i': State = TState::ReadDeviceLine; break;
    default: FailUnclaimed(); return;
    }
    // The claim is taken only after a known modifier chose the next state; the work runs on the
    // next Step.
    Claim();
}

void TGestInstCourante::StartIdentifier(char modifier) {
    Claim();
    if (modifier == 'i') {
        // 'i' only allows updates on the host, with no device request.
        Host.OnSetUpdateAllowed(true);
        Succeed();
        return;
    }
    // Any other modifier reads the identifier, and AwaitIdentifier then decides by modifier.
    Request(kReqIdentifier, 0, "", TState::WaitIdentifier);
}

void TGestInstCourante::StartChecksum(char modifier) {
    switch (modifier) {
    case 'd':
    case 'e':
    case 'f':
    case 'g':
        Claim();
        Request(kReqChecksum, 0, "", TState::WaitChecksum);
        return;
    case 's': {
        Claim();
        // The operand is the record data: whole bytes of hex digits only.
        std::string data = UpperCase(Operand());
        // "0a1" has odd length and fails; "0A1B" passes as two bytes; at most 510 digits fit.
        if (data.size() % 2 != 0 || data.size() > 2 * kMaxDataBytes || !IsHexText(data)) {
            FailOperand();
            return;
        }
        Request(kReqChecksum, 0, data, TState::WaitAck);
        return;
    }
    default: break;
    }
}

void TGestInstCourante::StartOptions(char modifier) {
    if (modifier == 'g') {
        Claim();
        Request(kReqOptions, 0, "", TState::WaitOptions);
        return;
    }
    if (modifier == 's') {
        Claim();
        // The host's options go as four hex digits, the same form "Og" reads back.
        Request(kReqOptions, 0, IntToHex(Host.OnGetOptions(), 4), TState::WaitAck);
        return;
    }
}

void TGestInstCourante::StartProbe(char modifier) {
    if (modifier != 'd' && modifier != 'p')
        return;
    Claim();
    if (auto n = Operand16())
        Request(kReqProbe, *n, StrToHex(std::string(1, modifier)), TState::WaitProbe);
}

void TGestInstCourante::StartStatusWord(char modifier) {
    if (modifier == 'g') {
        Claim();
        Request(kReqStatusWord, 0, "", TState::WaitStatusWord);
        return;
    }
    // The test runs on the next Step against the status word the host already holds; no request is
    // sent.
    if (modifier == 'i' || modifier == 'n') {
        Claim();
        State = TState::TestStatusWord;
        return;
    }
}

void TGestInstCourante::StartS(char modifier) {
    if (modifier != 'b' && modifier != 'c')
        return;
    Claim();
    auto n = DecimalIn(Operand(), 0, 255);
    if (!n) {
        FailOperand();
        return;
    }
    // Operand 10 is sent as the two hex digits "0A"; 'b' and 'c' differ only in request type.
    Request(modifier == 'b' ? kReqSb : kReqSc, 0, IntToHex(static_cast<std::uint32_t>(*n), 2),
            TState::WaitAck);
}

void TGestInstCourante::StartVersion(char modifier) {
    switch (modifier) {
    case 'd':
    case 'e':
    case 'g':
        Claim();
        Request(kReqVersion, 0, "", TState::WaitVersion);
        return;
    case 's':
        Claim();
        Request(kReqVersion, 0, IntToHex(Host.OnGetProductVersion(), 4), TState::WaitAck);
        return;
    default: break;
    }
}

void TGestInstCourante::StartDelay() {
    // Claimed before validation, so a bad operand fails this instruction instead of leaving it for
    // others.
    Claim();
    // Wrap-safe tick comparison holds for waits below half the tick range.
    auto ms = DecimalIn(Operand(), 0, std::numeric_limits<std::int32_t>::max());
    if (!ms) {
        FailOperand();
        return;
    }
    // Unsigned addition may wrap; 500 ms at tick 1000 gives deadline 1500, and each Step until
    // then sleeps until 1501.
    Deadline = GetTickCount() + static_cast<std::uint32_t>(*ms);
    State = TState::Delay;
}

void TGestInstCourante::WriteDeviceType() {
    Word type;
    // An empty operand writes the host's current device type; a bad one has already failed in
    // Operand16.
    if (Operand().empty()) {
        type = Host.OnGetDeviceType();
    } else if (auto n = Operand16()) {
        type = *n;
    } else {
        return;
    }
    // The value travels as four hex digits in a record of the same type used to read it.
    Request(kReqDeviceType, 0, IntToHex(type, 4), TState::WaitWriteDeviceType);
}

void TGestInstCourante::AwaitAck(bool plain) {
    if (!Buffer.ReadRecord(true))
        return;
    std::uint8_t type = Buffer.LastRecord().RecType;
    // The plain form counts a refusal as an invalid response; otherwise a refusal means the device
    // does not know the command.
    if (type == kAccepted)
        Succeed();
    else if (!plain && type == kRefused)
        Fail(kUnknownCommand);
    else
        Fail(kInvalidResponse);
}

void TGestInstCourante::AwaitDeviceType() {
    if (!Buffer.ReadRecord(true))
        return;
    std::uint8_t type = Buffer.LastRecord().RecType;
    if (type == kRefused) {
        Fail(kUnknownCommand);
        return;
    }
    if (type != kReqDeviceType) {
        Fail(kInvalidResponse);
        return;
    }
    // A reply whose value cannot be read has already failed in ReplyWord.
    auto value = ReplyWord();
    if (!value)
        return;
    Host.OnSetDeviceType(*value);
    // The host judges whether the stored type is supported; if it is, 'e' reports true and 'd'
    // false.
    if (!Host.OnIsDeviceTypeKnown())
        Fail("Machine not supported by this software");
    else
        SetResult(Modifier() == 'e');
}

void TGestInstCourante::AwaitIdentifier() {
    if (!Buffer.ReadRecord(true))
        return;
    const THexRecord& rec = Buffer.LastRecord();
    if (rec.RecType != kReqIdentifier) {
        Fail(kInvalidResponse);
        return;
    }
    char modifier = Modifier();
    // 'j' shows the identifier as JTAG groups and succeeds with no length or validity check.
    if (modifier == 'j') {
        Host.OnShowLine(FormatText("JTAG ID : %s", {JtagIdText(rec)}));
        Succeed();
        return;
    }
    if (rec.Count < 8) {
        Fail(kInvalidResponse);
        return;
    }
    // Only the first eight data bytes form the ID; any further bytes are ignored.
    std::string id = BytesToHex(rec.Data.data(), 8);
    Host.OnShowLine(FormatText("Device ID : %s", {id}));
    if (!IsValidID(id)) {
        Fail(FormatText(kInvalidID, {"(1)"}));
        return;
    }
    Host.OnSetDeviceID(id);
    // Updates are allowed only for an unlocked ID, set before the modifier check so it holds even
    // when the instruction fails.
    bool locked = Host.OnIsDeviceIDLocked();
    Host.OnSetUpdateAllowed(!locked);
    // 'd' requires a locked ID and 'e' an unlocked one; "(2)" tells this case apart from the
    // format failure "(1)", and other modifiers succeed.
    if ((modifier == 'd' && !locked) || (modifier == 'e' && locked))
        Fail(FormatText(kInvalidID, {"(2)"}));
    else
        Succeed();
}

void TGestInstCourante::AwaitChecksum() {
    auto value = ReadReplyWord(kReqChecksum);
    if (!value)
        return;
    // The operand holds the expected value in hex; the default case ignores it and only shows the
    // value.
    std::uint32_t expected = HexToInt(Operand());
    switch (Modifier()) {
    // 'd' succeeds only when the values differ.
    case 'd': SetResult(*value != expected); break;
    case 'e':
    case 'f':
        if (*value == expected)
            SetResult(true);
        else
            Fail("Update failed.");
        break;
    default:
        Host.OnShowLine(FormatText("Checksum : %s", {IntToHex(*value, 4)}));
        SetResult(true);
        break;
    }
}

void TGestInstCourante::AwaitVersion() {
    auto value = ReadReplyWord(kReqVersion);
    if (!value)
        return;
    std::uint32_t expected = HexToInt(Operand());
    switch (Modifier()) {
    // 'd' succeeds on a different version, 'e' on an equal one, and any other modifier always
    // succeeds.
    case 'd': SetResult(*value != expected); break;
    case 'e': SetResult(*value == expected); break;
    default: SetResult(true); break;
    }
}

void TGestInstCourante::AwaitProbe() {
    if (!Buffer.ReadRecord(true))
        return;
    if (Buffer.LastRecord().RecType == kAccepted) {
        Host.OnShowVerboseLine("Component detected");
        Succeed();
    } else {
        Host.OnShowVerboseLine("Component not detected");
        // A reply other than acceptance ends through Decline with an empty message, not through
        // Fail.
        Decline("");
    }
}

void TGestInstCourante::AwaitWord(std::uint8_t type, bool options) {
    auto value = ReadReplyWord(type);
    if (!value)
        return;
    // 'O' stores the word as the host's options, 'Q' as its status word.
    if (options)
        Host.OnSetOptions(*value);
    else
        Host.OnSetStatusWord(*value);
    Succeed();
}

void TGestInstCourante::AwaitRevision() {
    if (!Buffer.ReadRecord(true))
        return;
    const THexRecord& rec = Buffer.LastRecord();
    if (rec.RecType != kReqRevision || rec.Count < 1) {
        Fail(kInvalidResponse);
        return;
    }
    // The first data byte is stored, and the revision read back from the host names the folder:
    // revision 3 needs a folder Rev3 inside the script folder.
    Host.OnSetBoardRevision(rec.Data[0]);
    std::int32_t revision = Host.OnGetBoardRevision();
    std::string dir = IncludeTrailingPathDelimiter(Host.OnGetScriptDir()) +
                      FormatText("Rev%d", {ToDec(revision)});
    if (DirectoryExists(dir))
        Succeed();
    else
        Fail(FormatText(kRevisionNotSupported, {ToDec(revision)}));
}

void TGestInstCourante::AwaitIspAnswer(bool go) {
    if (Buffer.Find("\r\n", true) == 0)
        return;
    // A line end at the very start is the tail of an earlier line, not an answer; the
    // answer may still follow it.
    if (Buffer.GetText().find("\r\n", 1) == std::string::npos) {
        Buffer.WaitData(std::nullopt);
        return;
    }
    // The answer counts as positive when the text holds "0" followed by a line end.
    bool ok = Buffer.Find("0\r\n", false) > 0;
    // After "G", a negative answer sets a false result without an error message.
    if (go) {
        if (ok)
            Succeed();
        else
            SetResult(false);
        return;
    }
    if (!ok) {
        Fail(kInvalidResponse);
        return;
    }
    // The unlock answer is cleared first so it is not read again as the answer to the next
    // command.
    Buffer.Clear();
    // The hex operand is sent in decimal: operand 1F gives "G 31 T".
    Buffer.SendLine(FormatText("G %d T", {std::to_string(HexToInt(Operand()))}));
    State = TState::IspGo;
}

void TGestInstCourante::SetControlLine() {
    std::string line = Operand();
    // 's' raises the named line and 'c' lowers it; only DTR and RTS are accepted.
    bool raise = Modifier() == 's';
    if (line == "DTR")
        Buffer.Driver().SetDTR(raise);
    else if (line == "RTS")
        Buffer.Driver().SetRTS(raise);
    else {
        FailOperand();
        return;
    }
    Succeed();
}

void TGestInstCourante::TestStatusLine() {
    std::string line = Operand();
    TComLink& link = Buffer.Driver();
    bool on;
    if (line == "DSR")
        on = link.GetDSR();
    else if (line == "CTS")
        on = link.GetCTS();
    else if (line == "DCD")
        on = link.GetRLSD();
    else if (line == "RI")
        on = link.GetRing();
    else {
        FailOperand();
        return;
    }
    // 't' succeeds when the line is on and 'z' when it is off; DCD is read through the RLSD
    // getter.
    SetResult(Modifier() == 't' ? on : !on);
}

void TGestInstCourante::SendDeviceLine(bool read) {
    auto n = Operand16();
    // A bad operand has already failed the instruction in Operand16.
    if (!n)
        return;
    // A read sends no data; a set sends "01" for 'u' and "00" for 'd', and its answer goes through
    // the non-plain ack.
    if (read)
        Request(kReqReadLine, *n, "", TState::WaitDeviceLine);
    else
        Request(kReqSetLine, *n, Modifier() == 'u' ? "01" : "00", TState::WaitSetDeviceLine);
}

void TGestInstCourante::AwaitDeviceLine() {
    if (!Buffer.ReadRecord(true))
        return;
    const THexRecord& rec = Buffer.LastRecord();
    // The line state is the second data byte, so a reply needs at least two; any nonzero value
    // gives true.
    if (rec.RecType == kRefused)
        Fail(kUnknownCommand);
    else if (rec.RecType != kReqReadLine || rec.Count < 2)
        Fail(kInvalidResponse);
    else
        SetResult(rec.Data[1] != 0);
}

void TGestInstCourante::Request(std::uint8_t type, std::uint16_t address,
                                const std::string& dataHex, TState next) {
    Buffer.SendLine(MakeRecord(type, address, dataHex));
    State = next;
}

void TGestInstCourante::SetResult(bool value) {
    Host.OnSetSuccess(value);
    State = TState::Done;
}

std::optional<Word> TGestInstCourante::ReplyWord() {
    // The word is taken from offset 0 of the last record's data.
    auto value = RecordWord(Buffer.LastRecord(), 0);
    if (!value)
        Fail(kInvalidResponse);
    return value;
}

std::optional<Word> TGestInstCourante::ReadReplyWord(std::uint8_t type) {
    if (!Buffer.ReadRecord(true))
        return std::nullopt;
    if (Buffer.LastRecord().RecType != type) {
        Fail(kInvalidResponse);
        return std::nullopt;
    }
    return ReplyWord();
}

std::optional<Word> TGestInstCourante::Operand16() {
    // "300" becomes 300, while "70000" is out of range and fails the instruction.
    auto v = DecimalIn(Operand(), 0, 65535);
    if (!v) {
        FailOperand();
        return std::nullopt;
    }
    return static_cast<Word>(*v);
}

void TGestInstCourante::FailOperand() {
    Fail(FormatText(kInvalidOperand, {Host.OnGetInstructionKey(), Operand()}));
}

void TGestInstCourante::FailInstruction() {
    Fail(FormatText(kInvalidInstruction, {Host.OnGetInstructionKey(), Operand()}));
}

void TGestInstCourante::FailUnclaimed() {
    // The engine stays idle: there is no claim of its own to release later, so
    // the base's Fail, not this engine's, records the failure.
    TGestProg::Fail( // NOLINT(bugprone-parent-virtual-call)
        FormatText(kInvalidInstruction, {Host.OnGetInstructionKey(), Operand()}));
}

void TGestInstCourante::Claim() {
    // Marks the row as taken; the Idle step of this engine and of the HEX engine skips claimed
    // rows.
    Host.OnSetClaimed(true);
}

char TGestInstCourante::Modifier() {
    return Host.OnGetInstructionModifier();
}

// Read from the host on each call; nothing is cached here.
std::string TGestInstCourante::Operand() {
    return Host.OnGetInstructionValue();
}

} // namespace zentrel
