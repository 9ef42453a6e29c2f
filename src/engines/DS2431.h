#pragma once
// Device identifier check: a 1-Wire registration number whose last byte is the
// 1-Wire CRC-8 of the first seven.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zentrel {

std::uint8_t Crc8Update(std::uint8_t crc, std::uint8_t byte);
std::uint8_t Crc8(const std::uint8_t* data, std::size_t count);
// Blanks removed; 16 hex digits, not all zero, CRC over the 8 bytes is 0.
bool IsValidID(std::string_view text);

} // namespace zentrel
