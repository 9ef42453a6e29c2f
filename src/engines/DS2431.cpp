/*
 * Checks device registration numbers with the 1-Wire CRC-8. A table built at compile time holds
 * the CRC of each byte value, so Crc8Update folds in one byte with a single lookup and Crc8 runs
 * it over a buffer starting from 0. IsValidID removes white space, reads the 16 hex digits as 8
 * bytes and accepts the text when the CRC over all of them, stored CRC included, comes out 0.
 */
#include "engines/DS2431.h"

#include <array>
#include <string>

#include "formats/UtilsConvert.h"

namespace zentrel {

namespace {

// 1-Wire CRC-8, polynomial x^8 + x^5 + x^4 + 1 in reflected form 0x8C.
constexpr std::array<std::uint8_t, 256> MakeTable() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1;
        t[i] = static_cast<std::uint8_t>(crc);
    }
    return t;
}

constexpr auto kCrcTable = MakeTable();
static_assert(kCrcTable[1] == 0x5E && kCrcTable[2] == 0xBC);

bool IsWhiteSpace(char c) {
    // Space, or the control range from tab to carriage return (tab, line feed, vertical tab, form
    // feed, carriage return).
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

std::uint8_t Crc8Update(std::uint8_t crc, std::uint8_t byte) {
    return kCrcTable[crc ^ byte];
}

std::uint8_t Crc8(const std::uint8_t* data, std::size_t count) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < count; ++i)
        crc = Crc8Update(crc, data[i]);
    return crc;
}

bool IsValidID(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (!IsWhiteSpace(c))
            digits += c;
    if (digits.size() != 16 || digits == std::string(16, '0'))
        return false;
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < 8; ++i)
        crc = Crc8Update(
            crc, static_cast<std::uint8_t>(HexToInt(std::string_view(digits).substr(2 * i, 2))));
    return crc == 0;
}

} // namespace zentrel
