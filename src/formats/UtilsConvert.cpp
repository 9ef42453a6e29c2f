/*
 * Converts between text and hexadecimal: strings are read as 32-bit numbers, and bytes or integers
 * are written as upper-case hex digits through one nibble-to-digit lookup.
 */
#include "formats/UtilsConvert.h"

namespace zentrel {

namespace {
int AnyCaseHexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

std::uint32_t HexToInt(std::string_view text) {
    if (text.empty())
        return 0;
    // A 64-bit accumulator holds at most 0xFFFFFFFF*16+15 after a step, so the test below catches
    // overflow before it can wrap; for example "100000000" reaches 0x100000000 and gives 0.
    std::uint64_t value = 0;
    for (char c : text) {
        int d = AnyCaseHexValue(c);
        if (d < 0)
            return 0;
        value = value * 16 + static_cast<unsigned>(d);
        if (value > 0xFFFFFFFFull)
            return 0;
    }
    return static_cast<std::uint32_t>(value);
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

char NibbleToHex(unsigned value) {
    return "0123456789ABCDEF"[value & 0x0F];
}

std::string BytesToHex(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out += NibbleToHex(bytes[i] >> 4);
        out += NibbleToHex(bytes[i]);
    }
    return out;
}

std::string StrToHex(std::string_view text) {
    return BytesToHex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string IntToHex(std::uint32_t value, int digits) {
    std::string out(static_cast<std::size_t>(digits), '0');
    // Digits are filled from the right, so high digits that do not fit are dropped:
    // IntToHex(0x1234, 2) gives "34".
    for (int i = digits - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = NibbleToHex(value);
        value >>= 4;
    }
    return out;
}

} // namespace zentrel
