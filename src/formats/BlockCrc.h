#pragma once
// The block check of the simulated mini boot loader: CRC-16, polynomial 0x1021,
// start 0xFFFF, no reflection (a plain sum would miss swapped bytes). The demo's
// command files carry it; the simulator asks for a block again when it differs.
#include <cstdint>
#include <vector>

namespace zentrel {

inline std::uint16_t BlockCrc(const std::vector<std::uint8_t>& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (b << 8));
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

} // namespace zentrel
