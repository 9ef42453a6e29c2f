#pragma once
// Intel HEX record codec, shared by firmware files and the device link, and the
// memory-image checksum of a HEX file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrel {

struct THexRecord {
    std::uint16_t Address = 0;
    std::array<std::uint8_t, 255> Data{};
    std::uint8_t Count = 0;
    std::uint8_t RecType = 0;
};

// Longest record line: 255 data bytes.
constexpr std::size_t kMaxRecordLine = 521;

// The checksum the line should carry, computed from its own byte count (fields
// missing from a short line count as 0).
std::uint8_t RecordChecksum(std::string_view line);
// Syntax and checksum check, after trimming characters <= space at both ends.
bool IsValidRecord(std::string_view line);
// Check and decode; false leaves rec without meaning.
bool ParseRecord(std::string_view line, THexRecord& rec);
// ":" LL AAAA TT data CC. At most 255 data bytes: longer data text is cut.
std::string MakeRecord(std::uint8_t recType, std::uint16_t address, std::string_view dataHex);
// Big-endian word of data bytes index and index+1; empty when the record does not carry them.
std::optional<std::uint16_t> RecordWord(const THexRecord& rec, unsigned index);
// Two upper-case hex digits per data byte.
std::string RecordDataHex(const THexRecord& rec);
// Builds an image of imageSize bytes (0xFF) at baseAddress from the lines and sums
// its first sumLength bytes modulo 0x10000; 0 when the file does not build.
// Start-address records (types 3 and 5) hold no memory data and are skipped.
std::uint16_t ImageChecksum(const std::vector<std::string>& lines, std::uint32_t imageSize,
                            std::uint32_t baseAddress, std::uint32_t sumLength);

// A record line of a file: after trimming, ":" and hex digits only (either case),
// and a valid record once upper-cased. Stricter than IsValidRecord, which reads a
// character that is no hex digit as 0.
bool IsFileRecord(std::string_view line);
// The 1-based number of the first line that is not a file record; blank lines
// pass when allowBlank. Empty when every line passes.
std::optional<std::size_t> FirstInvalidRecordLine(const std::vector<std::string>& lines,
                                                  bool allowBlank);
// The line as the link's record check reads it: a file record whose byte count is
// in lower case is upper-cased; every other line is returned as it stands.
std::string LinkRecordText(const std::string& line);

} // namespace zentrel
