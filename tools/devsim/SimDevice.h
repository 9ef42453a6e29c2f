#pragma once
// The simulated device behind zentrel-devsim: application firmware (protocol
// variables), the microcontroller's serial ISP loader and the resident boot
// loaders (record protocol, mini boot text protocol, break-in). It only turns
// received bytes into reply texts; the transports own sockets and timing.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "SimProfile.h"
#include "formats/IntelHex.h"

namespace zentrel {

// Faults the device shows on demand.
struct TSimFaults {
    unsigned RefusePerMillion = 0;     // share of transfer lines refused
    std::uint32_t Seed = 1;            // for refusals and garbage text
    std::set<unsigned> CorruptReplies; // 1-based numbers of reply lines to spoil
    unsigned GarbageEvery = 0;         // a garbage line before every n-th reply
    std::set<unsigned> SilentTypes;    // request record types never answered
    unsigned CloseAfter = 0;           // lines per connection before it is dropped
    unsigned ProgressTotal = 0;        // non-zero: send 0x24/0x25 during transfers
};

class TSimDevice {
public:
    using TEmit = std::function<void(const std::string&)>;
    using TLog = std::function<void(const std::string&)>;

    TSimDevice(TSimProfile profile, TSimFaults faults);

    void SetEmit(TEmit emit) { emit_ = std::move(emit); }
    void SetLog(TLog log) { log_ = std::move(log); }

    // A new connection (or peer) starts: partial input is dropped.
    void Connected();
    // Bytes from the host, in any pieces.
    void Feed(std::string_view bytes);
    // Called regularly with the millisecond clock; drives the application prompt.
    void Tick(std::uint64_t nowMs);
    // The connection should be dropped (close-after fault).
    bool CloseRequested() const { return closeRequested_; }

    TSimMode Mode() const { return mode_; }
    const std::map<std::uint32_t, std::uint8_t>& Flash() const { return flash_; }
    const std::map<std::uint32_t, std::uint8_t>& Ram() const { return ram_; }
    std::uint16_t ChecksumWord() const;

private:
    enum class TTarget { None, Flash, BootExt };

    void AppByte(char c);
    void IspByte(char c);
    void IspLine(const std::string& line);
    void LoaderByte(char c);
    void LoaderLine(const std::string& line);
    void RecordLine(const std::string& line);
    void Request(const THexRecord& rec);
    void DataRecord(const THexRecord& rec, const std::string& line);
    void MiniLine(const std::string& line);
    void MiniCommand(const std::string& line);
    void MiniChecksum(const std::string& line);
    void LineDone();
    // Adds a character to the line being received; a line longer than kMaxLine is
    // refused whole: what came is dropped and the rest ignored up to its end.
    void CollectByte(char c);
    // Hands over the received line (line comes in empty) at its end; false, with the
    // line gone, when it was refused.
    bool TakeLine(std::string& line);

    void Reply(std::string text);
    void Ack() { Reply(".1\r"); }
    void Nak() { Reply(".0\r"); }
    void ReplyRecord(std::uint8_t type, std::uint16_t address,
                     const std::vector<std::uint8_t>& data);
    void ReplyWord(std::uint8_t type, std::uint16_t value);
    bool Refuse();
    void Log(const std::string& text);

    TSimProfile profile_;
    TSimFaults faults_;
    TEmit emit_;
    TLog log_;
    std::mt19937 rng_;

    TSimMode mode_;
    std::string line_;
    bool overflow_ = false;
    unsigned linesThisConnection_ = 0;
    unsigned repliesSent_ = 0;
    bool closeRequested_ = false;

    // Application: variables and the parser of commands without line end.
    std::string appDigits_;
    bool appAfterY_ = false;
    bool appRawForm_ = false;
    std::uint16_t handOver_ = 0;
    std::uint64_t nextPromptMs_ = 0;

    // ISP loader.
    int ispStage_ = 0; // 0 wait "?", 1 wait "Synchronized", 2 wait frequency, 3 commands
    bool ispEcho_ = true;
    bool ispUnlocked_ = false;

    // Resident loaders.
    bool breakInPending_ = false;
    bool miniActive_ = false;
    std::uint32_t miniAddress_ = 0;
    std::vector<std::uint8_t> miniBlock_;
    bool miniBlockBad_ = false;
    std::uint16_t bootChecksum_;
    TTarget target_ = TTarget::None;
    bool flashClearPending_ = false;
    bool checksumFromFlash_ = false;
    std::uint32_t upper_ = 0;
    std::vector<std::string> bootExtLines_;
    unsigned transferLines_ = 0;

    std::uint16_t type_, options_, status_, version_, checksum_;
    std::map<std::uint16_t, std::uint8_t> lines_;
    std::map<std::uint32_t, std::uint8_t> flash_;
    std::map<std::uint32_t, std::uint8_t> ram_;
};

// Writes an image as Intel HEX (16 bytes a record, type 4 records for the upper
// address) or, for any other extension, as binary from the lowest to the highest
// address with gaps as 0xFF (false when that would exceed 256 MiB).
bool WriteImage(const std::map<std::uint32_t, std::uint8_t>& image, const std::string& path);

// Text with control characters shown as <CR>, <LF> or <xx>, for logs.
std::string EscapeText(std::string_view text);

} // namespace zentrel
