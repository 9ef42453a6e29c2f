#pragma once
// The simulated device's profile: what it is (type, identifier, versions, lines,
// components, boot loader layout) and the mode it starts in, read from the [Device]
// section of a profile INI.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zentrel {

class TIniFile;

enum class TSimMode { App, Isp, Loader };

std::string SimModeName(TSimMode mode);

// What the device is, read from the [Device] section of a profile INI. The
// defaults match the demo installation.
struct TSimProfile {
    std::uint16_t Type = 5;
    std::array<std::uint8_t, 7> Id{0x2D, 0x4E, 0x17, 0xA0, 0x5C, 0x01, 0x00};
    std::uint8_t Revision = 1;
    std::uint16_t Options = 0x0000;
    std::uint16_t Status = 0x0005;
    std::uint16_t Version = 0x0100;
    std::uint16_t Checksum = 0xFFFF;
    std::uint16_t BootChecksum = 0x0000;
    std::map<std::uint16_t, std::uint8_t> Lines{{1, 1}, {2, 0}};
    std::set<std::uint16_t> Components{1, 2};
    std::vector<std::uint8_t> JtagId{0x93, 0x60, 0x4A, 0x05};
    TSimMode StartMode = TSimMode::App;
    std::uint32_t BootExtBase = 0x40000000;
    std::uint32_t BootExtSize = 0x8000;
    std::uint32_t BootExtSumLength = 0x7500;
    unsigned PromptMs = 0;

    // Reads the keys present in [Device]; false with a message on a bad value.
    bool Load(const TIniFile& ini, std::string& error);
    // The 8 identifier bytes: the 7 of the profile and their CRC-8.
    std::array<std::uint8_t, 8> IdBytes() const;
};

// Decimal or 0x-prefixed hexadecimal, the whole text, at most max: the numbers of
// profiles and of the ISP loader's commands.
bool ParseNumber(std::string_view text, std::uint64_t max, std::uint64_t& out);

} // namespace zentrel
