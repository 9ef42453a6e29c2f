#pragma once
// Hex-text routines of the JTAG and identifier handling.
#include <string>
#include <string_view>

namespace zentrel {

// Reverses the order of the two-digit groups, keeping digit order in each group.
std::string ReverseHexBytes(std::string_view text);
// value with each digit ANDed with mask's digit (HexDigitValue); value unchanged
// when the lengths differ.
std::string AndHex(std::string_view mask, std::string_view value);

} // namespace zentrel
