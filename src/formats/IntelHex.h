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
std::uint16_t ImageChecksum(const std::vector<std::string>& lines, std::uint32_t imageSize,
                            std::uint32_t baseAddress, std::uint32_t sumLength);

} // namespace zentrel
