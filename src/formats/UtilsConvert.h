#pragma once
// Small hexadecimal conversions shared by the record codec and the engines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentrel {

// Text read as a hexadecimal number (either case, no prefix). 0 when the text is
// empty, holds a character that is not a hex digit, or does not fit in 32 bits.
std::uint32_t HexToInt(std::string_view text);
// "0"-"9" give 0-9, "A"-"F" give 10-15; anything else (lower case included) gives 0.
int HexDigitValue(char c);
// Upper-case hex digit of value mod 16.
char NibbleToHex(unsigned value);
// Each character's 8-bit code as two upper-case hex digits ("AB" -> "4142").
std::string StrToHex(std::string_view text);
// The first count bytes as two upper-case hex digits each.
std::string BytesToHex(const std::uint8_t* bytes, std::size_t count);
// value as exactly `digits` upper-case hex digits (high digits cut).
std::string IntToHex(std::uint32_t value, int digits);

} // namespace zentrel
