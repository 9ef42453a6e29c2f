#pragma once
// Small helpers of the application shell, also used by the sequencer.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentrel {

// Four decimal parts 0..255 separated by "."; the octets when valid ("010" is ten).
std::optional<std::array<std::uint8_t, 4>> IsValidIPv4(std::string_view text);
// Dotted text built from the octets.
std::string IPv4Text(const std::array<std::uint8_t, 4>& octets);
// Plain decimal integer (optional leading '-', digits only, no blanks); empty when
// not a number or outside the 64-bit range.
std::optional<std::int64_t> ParseDecimal(std::string_view text);
// Case-insensitive ASCII comparison.
bool SameText(std::string_view a, std::string_view b);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// Trims characters <= space at both ends.
std::string TrimText(std::string_view s);

} // namespace zentrel
