/*
 * Turns bytes from the host into reply texts, parsing each byte by the current mode: the
 * application parser, the ISP line dialogue or the resident loader. The loader splits lines
 * starting with ":" (HEX records and requests) from mini boot loader text. The ISP and loader
 * parsers share line_ and overflow_ through CollectByte and TakeLine, while the application parser
 * keeps its own digit state. Every answer goes through Reply, which applies the configured faults
 * before the emit callback, and LineDone counts handled lines for the close-after fault. Modes
 * switch only inside these handlers, so Feed parses the next byte with the new mode's parser.
 */
#include "SimDevice.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "formats/BlockCrc.h"

namespace zentrel {

namespace {

constexpr std::size_t kMaxLine = 1024; // longer input lines are refused whole
// Largest span from lowest to highest address that WriteImage dumps as binary: 256 << 20 bytes,
// that is 256 MiB.
constexpr std::uint32_t kMaxBinaryDump = 256u << 20;

// Two upper-case hex digits of the low byte only, so 0x1AB gives "AB".
std::string Hex2(unsigned v) {
    static const char* digits = "0123456789ABCDEF";
    return {digits[(v >> 4) & 0xF], digits[v & 0xF]};
}

std::string HexBytes(const std::vector<std::uint8_t>& data) {
    std::string s;
    for (std::uint8_t b : data)
        s += Hex2(b);
    return s;
}

// Plain hex with no prefix must cover the whole text: "1F" passes, "1G" fails because parsing
// stops at G, and values above max or too large for 64 bits fail.
bool ParseHex(std::string_view text, std::uint64_t max, std::uint64_t& out) {
    if (text.empty())
        return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc() && p == text.data() + text.size() && out <= max;
}

bool IsHexText(std::string_view s) {
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Byte sum modulo 65536 over the stored addresses only, so gaps count as nothing rather than 0xFF;
// bytes 0xFF and 0x02 give 0x0101.
std::uint16_t Sum16(const std::map<std::uint32_t, std::uint8_t>& image) {
    std::uint32_t sum = 0;
    for (const auto& [addr, b] : image)
        sum += b;
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

} // namespace

// The initialisers read profile_ and faults_ after moving into them, which works because both are
// declared before rng_ and the device words.
TSimDevice::TSimDevice(TSimProfile profile, TSimFaults faults)
    : profile_(std::move(profile)), faults_(std::move(faults)), rng_(faults_.Seed),
      mode_(profile_.StartMode), bootChecksum_(0), type_(profile_.Type), options_(profile_.Options),
      status_(profile_.Status), version_(profile_.Version), checksum_(profile_.Checksum),
      lines_(profile_.Lines) {}

// Only parsing state and the per-connection line count are reset; the mode, the images, handOver_,
// ispStage_ and repliesSent_ carry over to the next connection.
void TSimDevice::Connected() {
    line_.clear();
    overflow_ = false;
    appDigits_.clear();
    appAfterY_ = appRawForm_ = false;
    breakInPending_ = false;
    linesThisConnection_ = 0;
    closeRequested_ = false;
}

// While the mini boot loader runs this is the sum of its accepted blocks. Otherwise it is the
// flash sum once flash data has arrived, or the word last set by profile or request 0x17.
std::uint16_t TSimDevice::ChecksumWord() const {
    if (miniActive_)
        return bootChecksum_;
    return checksumFromFlash_ ? Sum16(flash_) : checksum_;
}

// Once a close is requested, the rest of this buffer is dropped unparsed.
void TSimDevice::Feed(std::string_view bytes) {
    for (char c : bytes) {
        if (closeRequested_)
            return;
        switch (mode_) {
        case TSimMode::App: AppByte(c); break;
        case TSimMode::Isp: IspByte(c); break;
        case TSimMode::Loader: LoaderByte(c); break;
        }
    }
}

// nextPromptMs_ starts at 0, so the first tick prompts at once; with PromptMs 1000, a tick at 5000
// prompts and the next prompt is due at 6000.
void TSimDevice::Tick(std::uint64_t nowMs) {
    if (mode_ != TSimMode::App || profile_.PromptMs == 0 || !emit_)
        return;
    if (nowMs >= nextPromptMs_) {
        nextPromptMs_ = nowMs + profile_.PromptMs;
        emit_("?\r\n");
    }
}

// Application: "?" asks the device type, "<n>?" writes it (ignored), "<n>yU"
// writes the hand-over variable and is answered "yU<n>"; the plain-text form
// "yU<n>" CR is answered "<n>yU". Values 253 and 254 restart into the loader.
void TSimDevice::AppByte(char c) {
    const bool digit = c >= '0' && c <= '9';
    // Plain-text form after "yU": up to six digits are gathered, and the first other character
    // ends the number.
    if (appRawForm_) {
        if (digit && appDigits_.size() < 6) {
            appDigits_ += c;
            return;
        }
        appRawForm_ = false;
        std::string digits;
        digits.swap(appDigits_);
        // appRawForm_ is already false, so the recursion parses c once in the normal form and the
        // digits are lost.
        if (c != '\r')
            return AppByte(c);
        Log("RX app yU" + digits + "<CR>");
        // "yU" CR with no digits is a query of the current hand-over value.
        if (digits.empty()) {
            Reply("yU" + std::to_string(handOver_) + "\r\n");
        } else {
            // Six digits at most, so stoul cannot overflow; values above 255 are echoed but not
            // stored, so "yU300" CR replies "300yU" and leaves handOver_ unchanged.
            unsigned n = static_cast<unsigned>(std::stoul(digits));
            if (n <= 255)
                handOver_ = static_cast<std::uint16_t>(n);
            Reply(digits + "yU\r\n");
            if (n == 253 || n == 254) {
                mode_ = TSimMode::Loader;
                miniActive_ = false;
            }
        }
        LineDone();
        return;
    }
    // After "y" only "U" continues the command; any other character drops the digits and is parsed
    // afresh below.
    if (appAfterY_) {
        appAfterY_ = false;
        if (c == 'U') {
            // "yU" with no digits before it opens the plain-text form instead of writing.
            if (appDigits_.empty()) {
                appRawForm_ = true;
                return;
            }
            Log("RX app " + appDigits_ + "yU");
            unsigned n = static_cast<unsigned>(std::stoul(appDigits_));
            appDigits_.clear();
            if (n <= 255)
                handOver_ = static_cast<std::uint16_t>(n);
            Reply("yU" + std::to_string(handOver_) + "\r\n");
            // In this form only 254 restarts into the loader, after the reply has been sent.
            if (n == 254) {
                mode_ = TSimMode::Loader;
                miniActive_ = false;
            }
            LineDone();
            return;
        }
        appDigits_.clear();
    }
    // Digits past the sixth are dropped, so the first six are kept.
    if (digit) {
        if (appDigits_.size() < 6)
            appDigits_ += c;
    } else if (c == '?') {
        Log("RX app " + appDigits_ + "?");
        // A write "<n>?" gets no reply but still counts as a handled line.
        if (appDigits_.empty())
            Reply("DEV" + std::to_string(type_) + "\r\n");
        appDigits_.clear();
        LineDone();
    } else if (c == 'y') {
        appAfterY_ = true;
    } else {
        appDigits_.clear();
    }
}

// After an overflow nothing is appended, so line_ stays empty until TakeLine; the 1025th character
// clears the line.
void TSimDevice::CollectByte(char c) {
    if (!overflow_)
        line_ += c;
    if (line_.size() > kMaxLine) {
        line_.clear();
        overflow_ = true;
    }
}

// The swap hands out the line and leaves line_ holding the caller's empty string. On refusal the
// flag is cleared so the next line is collected normally.
bool TSimDevice::TakeLine(std::string& line) {
    line.swap(line_);
    if (!overflow_)
        return true;
    overflow_ = false;
    return false;
}

void TSimDevice::IspByte(char c) {
    // "?" at the start of a line in stage 0 or 1 restarts the handshake, turning echo back on and
    // locking again.
    if (ispStage_ <= 1 && line_.empty() && c == '?') {
        Log("RX isp ?");
        ispStage_ = 1;
        ispEcho_ = true;
        ispUnlocked_ = false;
        Reply("Synchronized\r\n");
        LineDone();
        return;
    }
    // Stage 0 ignores everything but "?". LF is always ignored, and CR alone ends a line.
    if (ispStage_ == 0 || c == '\n')
        return;
    if (c == '\r') {
        std::string line;
        // A refused over-long ISP line gets no reply and is not counted by LineDone.
        if (!TakeLine(line))
            return;
        Log("RX isp " + EscapeText(line));
        IspLine(line);
        LineDone();
        return;
    }
    CollectByte(c);
}

// The microcontroller's ISP dialogue: echo of every line while echo is on, then
// the result ("OK" during the handshake, a return code afterwards).
void TSimDevice::IspLine(const std::string& line) {
    const std::string echo = ispEcho_ ? line + "\r" : std::string();
    // Anything other than "Synchronized" drops back to stage 0 with no reply.
    if (ispStage_ == 1) {
        if (line == "Synchronized") {
            ispStage_ = 2;
            Reply(echo + "OK\r\n");
        } else {
            ispStage_ = 0;
        }
        return;
    }
    if (ispStage_ == 2) {
        std::uint64_t khz = 0;
        // The clock frequency may be decimal or 0x hex up to 1000000; it is checked but not kept.
        if (ParseNumber(line, 1000000, khz)) {
            ispStage_ = 3;
            Reply(echo + "OK\r\n");
        } else {
            Reply(echo + "1\r\n");
        }
        return;
    }
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    std::uint64_t v = 0;
    // The reply uses the echo worked out before the change, so "A 0" is itself still echoed.
    if (words.size() == 2 && words[0] == "A" && (words[1] == "0" || words[1] == "1")) {
        ispEcho_ = words[1] == "1";
        Reply(echo + "0\r\n");
    } else if (words.size() == 2 && words[0] == "O" && ParseNumber(words[1], 0xFFFFFFFF, v)) {
        // Only one value unlocks; any other number locks again and is answered 19.
        ispUnlocked_ = v == 71278;
        Reply(echo + (ispUnlocked_ ? "0\r\n" : "19\r\n"));
    } else if (words.size() == 3 && words[0] == "G" && (words[2] == "T" || words[2] == "A") &&
               ParseNumber(words[1], 0xFFFFFFFF, v)) {
        // "G <addr> T" or "G <addr> A" needs the unlock and starts the mini boot loader at addr.
        if (!ispUnlocked_) {
            Reply(echo + "14\r\n");
            return;
        }
        Reply(echo + "0\r\n");
        // The code started is the mini boot loader.
        mode_ = TSimMode::Loader;
        miniActive_ = true;
        miniAddress_ = static_cast<std::uint32_t>(v);
        miniBlock_.clear();
        miniBlockBad_ = false;
        bootChecksum_ = 0;
        // Stage 0 means that a later return to ISP mode must start again from "?".
        ispStage_ = 0;
    } else {
        Reply(echo + "1\r\n");
    }
}

void TSimDevice::LoaderByte(char c) {
    // No request holds "%": it breaks in wherever it comes, dropping a partial
    // line (left over, say, from a presence query of an earlier run).
    if (c == '%') {
        Log("RX loader %");
        line_.clear();
        overflow_ = false;
        // The pending break-in lets a "." at the start of the next line leave the mini boot
        // loader.
        breakInPending_ = true;
        Reply(".");
        LineDone();
        return;
    }
    // "." and 0x17 are special only as the first character of a line that has not overflowed.
    if (line_.empty() && !overflow_) {
        if (c == '.' && breakInPending_) {
            Log("RX loader .");
            breakInPending_ = false;
            miniActive_ = false;
            Reply(MakeRecord(0x11, 0, "") + "\r");
            LineDone();
            return;
        }
        // 0x17 at the start of a line is logged and swallowed without a reply.
        if (c == '\x17') {
            Log("RX loader <17>");
            return;
        }
    }
    if (c == '\n')
        return;
    if (c == '\r') {
        std::string line;
        // Unlike ISP mode, an over-long loader line is answered with a Nak.
        if (!TakeLine(line)) {
            Log("RX loader (over-long line)");
            Nak();
        } else {
            Log("RX loader " + EscapeText(line));
            LoaderLine(line);
        }
        LineDone();
        return;
    }
    CollectByte(c);
}

void TSimDevice::LoaderLine(const std::string& line) {
    // Any completed line clears the break-in, so the "." must come straight after "%".
    breakInPending_ = false;
    if (line.empty()) {
        // An empty line of a HEX file is acknowledged like any other.
        if (target_ != TTarget::None)
            Ack();
        return;
    }
    if (line[0] == ':')
        return RecordLine(line);
    // A colon anywhere but first cannot be a record or mini text.
    if (line.find(':') != std::string::npos)
        return Nak();
    // Everything else is treated as mini text, whether or not the mini boot loader is active.
    MiniLine(line);
}

void TSimDevice::RecordLine(const std::string& line) {
    THexRecord rec;
    if (!ParseRecord(line, rec))
        return Nak();
    // Silent types get no reply at all, whether they are data records or requests.
    if (faults_.SilentTypes.contains(rec.RecType)) {
        Log("-- silent for type " + Hex2(rec.RecType));
        return;
    }
    // Types 0 to 5 are HEX file records; 6 and above are requests.
    if (rec.RecType <= 5)
        return DataRecord(rec, line);
    Request(rec);
}

void TSimDevice::DataRecord(const THexRecord& rec, const std::string& line) {
    // Data needs a transfer opened by 0x18 or 0x1D, and a simulated refusal is drawn for each line
    // before anything is stored.
    if (target_ == TTarget::None || Refuse())
        return Nak();
    auto word = RecordWord(rec, 0);
    switch (rec.RecType) {
    case 0: {
        // A boot extension transfer writes into ram_.
        auto& image = target_ == TTarget::Flash ? flash_ : ram_;
        // Flash is cleared only at the first data record after 0x1D, so a transfer with no data
        // keeps the old image.
        if (target_ == TTarget::Flash && flashClearPending_) {
            flash_.clear();
            flashClearPending_ = false;
        }
        // The address is upper_ plus the record address plus i in 32 bits; upper 0x10000 and
        // address 0x1234 put the first byte at 0x11234.
        for (unsigned i = 0; i < rec.Count; ++i)
            image[upper_ + rec.Address + i] = rec.Data[i];
        if (target_ == TTarget::Flash)
            checksumFromFlash_ = true;
        break;
    }
    case 2:
    case 4:
        if (!word)
            return Nak();
        // Type 2 is a segment, so word 0x1000 gives 0x10000; type 4 is the upper half, so 0x1000
        // gives 0x10000000.
        upper_ = rec.RecType == 2 ? static_cast<std::uint32_t>(*word) * 16
                                  : static_cast<std::uint32_t>(*word) << 16;
        break;
    default: break; // end of file and start addresses: nothing to store
    }
    // Raw boot extension lines are kept for ImageChecksum at request 0x19.
    if (target_ == TTarget::BootExt)
        bootExtLines_.push_back(line);
    ++transferLines_;
    // The progress count goes out before the ack and is cut to 16 bits.
    if (faults_.ProgressTotal)
        ReplyWord(0x25, static_cast<std::uint16_t>(transferLines_));
    Ack();
}

void TSimDevice::Request(const THexRecord& rec) {
    const auto word = RecordWord(rec, 0);
    // Query (no data) or write (a 16-bit word) of one device word.
    auto queryOrWrite = [&](std::uint16_t& field) {
        // A request with no data is a query and is answered with the current value.
        if (rec.Count == 0)
            return ReplyWord(rec.RecType, field);
        if (!word)
            return Nak();
        field = *word;
        Ack();
    };
    // Opening a transfer resets the upper address and the line count, and sends the 0x24 total
    // before the ack.
    auto startTransfer = [&](TTarget target) {
        target_ = target;
        upper_ = 0;
        transferLines_ = 0;
        if (faults_.ProgressTotal)
            ReplyWord(0x24, static_cast<std::uint16_t>(faults_.ProgressTotal));
        Ack();
    };
    // Erases the half-open range from BootExtBase to BootExtBase + BootExtSize in ram_, together
    // with the recorded lines.
    auto eraseBootExt = [&] {
        auto from = ram_.lower_bound(profile_.BootExtBase);
        auto to = ram_.lower_bound(profile_.BootExtBase + profile_.BootExtSize);
        ram_.erase(from, to);
        bootExtLines_.clear();
    };
    switch (rec.RecType) {
    case 0x10: return; // no reply awaited
    case 0x15: return queryOrWrite(type_);
    case 0x16: {
        // Eight ID bytes (seven plus a CRC) followed by the JTAG ID bytes.
        auto id = profile_.IdBytes();
        std::vector<std::uint8_t> data(id.begin(), id.end());
        data.insert(data.end(), profile_.JtagId.begin(), profile_.JtagId.end());
        return ReplyRecord(0x16, 0, data);
    }
    case 0x17:
        if (rec.Count == 0)
            return ReplyWord(0x17, ChecksumWord());
        if (!word)
            return Nak();
        // Writing pins the reported checksum to this word until the next flash data record.
        checksum_ = *word;
        checksumFromFlash_ = false;
        return Ack();
    case 0x18: eraseBootExt(); return startTransfer(TTarget::BootExt);
    case 0x19: {
        // Summed from the recorded lines; the transfer ends and the checksum is answered.
        std::uint16_t sum = ImageChecksum(bootExtLines_, profile_.BootExtSize, profile_.BootExtBase,
                                          profile_.BootExtSumLength);
        target_ = TTarget::None;
        miniActive_ = false; // the extended loader now runs
        return ReplyWord(0x19, sum);
    }
    case 0x1A: return queryOrWrite(version_);
    case 0x1D: flashClearPending_ = true; return startTransfer(TTarget::Flash);
    case 0x20: // restart into the application
        Ack();
        target_ = TTarget::None;
        mode_ = TSimMode::App;
        // The hand-over value restarts at 0 in the application.
        handOver_ = 0;
        return;
    case 0x2C: // restart into the microcontroller's ISP loader
        Ack();
        target_ = TTarget::None;
        mode_ = TSimMode::Isp;
        // Stage 0, so the host must resynchronise with "?".
        ispStage_ = 0;
        return;
    // The record address field carries the component number.
    case 0x21: return profile_.Components.contains(rec.Address) ? Ack() : Nak();
    case 0x22: return queryOrWrite(options_);
    case 0x26: return ReplyRecord(0x26, 0, {profile_.Revision});
    // Clears the boot extension without opening a transfer.
    case 0x28:
        eraseBootExt();
        target_ = TTarget::None;
        return Ack();
    case 0x29:
        if (rec.Count < 1)
            return Nak();
        // The address is the line number, and any non-zero first byte stores 1.
        lines_[rec.Address] = rec.Data[0] ? 1 : 0;
        return Ack();
    case 0x2A: {
        auto it = lines_.find(rec.Address);
        // Replies two data bytes, 0 then the value; unknown lines report 0.
        return ReplyRecord(0x2A, rec.Address,
                           {0, it == lines_.end() ? std::uint8_t(0) : it->second});
    }
    case 0x2B: return ReplyWord(0x2B, status_);
    case 0x1B:
    case 0x1C:
    case 0x1E:
    case 0x1F:
    case 0x27:
    case 0x2E:
    case 0x30:
    case 0x31:
    case 0x32:
    // Accepted with no effect on the state.
    case 0x7F: return Ack();
    default: break;
    }
    if (rec.RecType >= 0x40) {
        // JTAG vector: with bit 0x10 the device returns what it captured, which on
        // this device is the complement of the bits shifted in.
        if (!(rec.RecType & 0x10))
            return Ack();
        std::vector<std::uint8_t> captured;
        for (unsigned i = 0; i < rec.Count; ++i)
            captured.push_back(static_cast<std::uint8_t>(~rec.Data[i]));
        return ReplyRecord(rec.RecType, rec.Address, captured);
    }
    // Any type not handled above is answered with record 0x13.
    ReplyRecord(0x13, 0, {});
}

// Mini boot loader text protocol: "*XXXX" closes a block (XXXX = CRC-16 of its
// data bytes), a line with a blank is a command, anything else a data line
// of hex byte pairs.
void TSimDevice::MiniLine(const std::string& line) {
    // LoaderLine passes only non-empty lines, so line[0] exists.
    if (line[0] == '*')
        return MiniChecksum(line);
    // A line starting with a blank is not a command; it falls through and fails the hex check.
    if (line.find(' ') != std::string::npos && line[0] != ' ')
        return MiniCommand(line);
    if (line.size() % 2 != 0 || !IsHexText(line)) {
        // Bytes already taken stay in the block, but the whole block is refused at "*".
        miniBlockBad_ = true;
        return;
    }
    for (std::size_t i = 0; i < line.size(); i += 2)
        miniBlock_.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
}

void TSimDevice::MiniChecksum(const std::string& line) {
    std::uint64_t expected = 0;
    std::uint32_t sum = 0;
    for (std::uint8_t b : miniBlock_)
        sum += b;
    // Exactly "*XXXX" with four hex digits, a clean block and a matching CRC; "*1A2B" has the
    // right form.
    const bool good = line.size() == 5 && ParseHex(line.substr(1), 0xFFFF, expected) &&
                      !miniBlockBad_ && BlockCrc(miniBlock_) == expected;
    // Refuse is consulted only for good blocks, because && stops early.
    if (good && !Refuse()) {
        // miniAddress_ advances, so each accepted block follows the one before it.
        for (std::uint8_t b : miniBlock_)
            ram_[miniAddress_++] = b;
        bootChecksum_ = static_cast<std::uint16_t>(bootChecksum_ + sum);
        Reply("OK\r\n");
    } else {
        // A refused block is dropped whole and must be sent again.
        Reply("RESEND\r\n");
    }
    miniBlock_.clear();
    miniBlockBad_ = false;
}

// "A <hex>" sets the load address, "E <hex> <hex>" erases (0xFF) a RAM range,
// "J <hex>" starts code; all answer "0", bad arguments "3", others "1".
void TSimDevice::MiniCommand(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    std::uint64_t a = 0, n = 0;
    // Any command drops a partly received block.
    miniBlock_.clear();
    miniBlockBad_ = false;
    // words is never empty, because MiniLine sends only lines whose first character is not a
    // blank. "J" checks its address but does not use it.
    if (words[0] == "A" || words[0] == "J") {
        if (words.size() != 2 || !ParseHex(words[1], 0xFFFFFFFF, a))
            return Reply("3\r\n");
        if (words[0] == "A")
            miniAddress_ = static_cast<std::uint32_t>(a);
        return Reply("0\r\n");
    }
    if (words[0] == "E") {
        if (words.size() != 3 || !ParseHex(words[1], 0xFFFFFFFF, a) ||
            !ParseHex(words[2], 0x10000, n))
            return Reply("3\r\n");
        for (std::uint64_t i = 0; i < n; ++i)
            ram_[static_cast<std::uint32_t>(a + i)] = 0xFF;
        return Reply("0\r\n");
    }
    Reply("1\r\n");
}

void TSimDevice::LineDone() {
    ++linesThisConnection_;
    // A CloseAfter of 0 disables the fault; Feed checks the flag before its next byte.
    if (faults_.CloseAfter && linesThisConnection_ >= faults_.CloseAfter)
        closeRequested_ = true;
}

bool TSimDevice::Refuse() {
    if (faults_.RefusePerMillion == 0)
        return false;
    // A refusal happens with chance RefusePerMillion in a million, so 2500 gives about 0.25%. It
    // shares rng_ with the garbage lines, so draws depend on their order.
    if (rng_() % 1000000u >= faults_.RefusePerMillion)
        return false;
    Log("-- refused");
    return true;
}

void TSimDevice::Reply(std::string text) {
    ++repliesSent_;
    // repliesSent_ is never reset, so the garbage rhythm and corrupted numbers run across
    // connections; the garbage goes out before the real reply.
    if (faults_.GarbageEvery && repliesSent_ % faults_.GarbageEvery == 0) {
        static const char* letters = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
        std::string junk;
        for (int i = 0; i < 12; ++i)
            junk += letters[rng_() % 56];
        junk += "\r\n";
        Log("TX (garbage) " + EscapeText(junk));
        if (emit_)
            emit_(junk);
    }
    if (faults_.CorruptReplies.contains(repliesSent_) && !text.empty()) {
        // Only the first character is replaced by "#", so the reply keeps its length.
        text[0] = '#';
        Log("-- corrupted reply " + std::to_string(repliesSent_));
    }
    Log("TX " + EscapeText(text));
    if (emit_)
        emit_(text);
}

void TSimDevice::ReplyRecord(std::uint8_t type, std::uint16_t address,
                             const std::vector<std::uint8_t>& data) {
    Reply(MakeRecord(type, address, HexBytes(data)) + "\r");
}

void TSimDevice::ReplyWord(std::uint8_t type, std::uint16_t value) {
    // The word goes high byte first, so 0x1234 is sent as the data "1234".
    ReplyRecord(type, 0, {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

void TSimDevice::Log(const std::string& text) {
    if (log_)
        log_(text);
}

bool WriteImage(const std::map<std::uint32_t, std::uint8_t>& image, const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    // Only ".hex" or ".HEX" selects Intel HEX; any other extension writes binary.
    const bool hex = path.size() >= 4 && (path.compare(path.size() - 4, 4, ".hex") == 0 ||
                                          path.compare(path.size() - 4, 4, ".HEX") == 0);
    if (!hex) {
        // An empty image writes an empty binary file.
        if (!image.empty()) {
            std::uint32_t lo = image.begin()->first, hi = image.rbegin()->first;
            // Scattered addresses would make a giant file; the HEX form suits them.
            if (hi - lo >= kMaxBinaryDump)
                return false;
            // Holds hi - lo + 1 bytes, with gaps left at 0xFF.
            std::vector<char> bytes(static_cast<std::size_t>(hi - lo) + 1, '\xFF');
            for (const auto& [addr, b] : image)
                bytes[addr - lo] = static_cast<char>(b);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        return static_cast<bool>(out);
    }
    std::uint32_t upper = 0;
    auto it = image.begin();
    while (it != image.end()) {
        std::uint32_t start = it->first;
        // A type 4 record is written whenever the upper 16 bits change; since upper starts at 0,
        // images below 64 KiB get none.
        if ((start >> 16) != upper) {
            upper = start >> 16;
            out << MakeRecord(4, 0, Hex2(upper >> 8) + Hex2(upper & 0xFF)) << "\r\n";
        }
        std::string data;
        std::uint32_t addr = start;
        // A record stops at 16 bytes, at a gap and at a 64 KiB boundary.
        while (it != image.end() && it->first == addr && data.size() < 32 &&
               (addr >> 16) == upper) {
            data += Hex2(it->second);
            ++it;
            ++addr;
        }
        out << MakeRecord(0, static_cast<std::uint16_t>(start & 0xFFFF), data) << "\r\n";
    }
    // End-of-file record.
    out << ":00000001FF\r\n";
    return static_cast<bool>(out);
}

std::string EscapeText(std::string_view text) {
    std::string out;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        // As an example, "A\r\x01" is shown as "A<CR><01>".
        if (c == '\r')
            out += "<CR>";
        else if (c == '\n')
            out += "<LF>";
        else if (u < 0x20 || u >= 0x7F)
            out += "<" + Hex2(u) + ">";
        else
            out += c;
    }
    return out;
}

} // namespace zentrel
