/*
 * Loads a device profile from the "Device" section of an INI file; every key is optional, so
 * absent keys keep the values the struct already holds. Numbers, byte lists and line or component
 * lists are checked in turn, and the first bad value stops loading with a message in error.
 * ParseNumber is shared with the simulator and reads decimal or 0x-prefixed numbers. IdBytes
 * appends a CRC-8 to the seven ID bytes.
 */
#include "SimProfile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>
#include <type_traits>

#include "engines/DS2431.h"
#include "formats/IniFile.h"

namespace zentrel {

namespace {

// Blank- or comma-separated hex bytes ("2D 4E 17" or "2D,4E,17" or "2D4E17").
bool ParseBytes(const std::string& text, std::vector<std::uint8_t>& out) {
    std::string digits;
    // Separators may fall even inside a pair, so "2 D" reads as 0x2D.
    for (char c : text) {
        if (c == ' ' || c == ',' || c == '\t')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        digits += c;
    }
    if (digits.size() % 2 != 0)
        return false;
    // out is changed only when the whole text is valid.
    out.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    std::istringstream in(text);
    while (std::getline(in, cur, sep)) {
        // Each item is trimmed of blanks and tabs, and an all-blank item becomes empty, which
        // callers skip.
        std::size_t b = cur.find_first_not_of(" \t");
        std::size_t e = cur.find_last_not_of(" \t");
        parts.push_back(b == std::string::npos ? std::string() : cur.substr(b, e - b + 1));
    }
    return parts;
}

} // namespace

bool ParseNumber(std::string_view text, std::uint64_t max, std::uint64_t& out) {
    int base = 10;
    // "0x" alone is not taken as a prefix and fails, because parsing stops at the x. "0x1F" gives
    // 31, and signs are never accepted.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty())
        return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && p == text.data() + text.size() && out <= max;
}

std::string SimModeName(TSimMode mode) {
    switch (mode) {
    case TSimMode::App: return "app";
    case TSimMode::Isp: return "isp";
    case TSimMode::Loader: return "loader";
    }
    return "?";
}

bool TSimProfile::Load(const TIniFile& ini, std::string& error) {
    const std::string sec = "Device";
    // Each value is cast to the field's own type; the max passed with each key keeps it within
    // that width.
    auto number = [&](const char* key, std::uint64_t max, auto& field) {
        if (!ini.ValueExists(sec, key))
            return true;
        std::uint64_t v = 0;
        if (!ParseNumber(ini.ReadString(sec, key, ""), max, v)) {
            error = std::string("bad value for ") + key;
            return false;
        }
        field = static_cast<std::remove_reference_t<decltype(field)>>(v);
        return true;
    };
    // Fields read before a failing key have already changed.
    if (!number("Type", 0xFFFF, Type) || !number("Revision", 0xFF, Revision) ||
        !number("Options", 0xFFFF, Options) || !number("Status", 0xFFFF, Status) ||
        !number("Version", 0xFFFF, Version) || !number("Checksum", 0xFFFF, Checksum) ||
        !number("BootExtBase", 0xFFFFFFFF, BootExtBase) ||
        !number("BootExtSize", 0x1000000, BootExtSize) ||
        !number("BootExtSumLength", 0x1000000, BootExtSumLength) ||
        !number("PromptInterval", 3600000, PromptMs))
        return false;
    // Checked on the resulting values even when neither key was given.
    if (BootExtSize == 0 || BootExtSumLength == 0 || BootExtSumLength > BootExtSize) {
        error = "BootExtSumLength must lie in 1..BootExtSize";
        return false;
    }
    if (ini.ValueExists(sec, "ID")) {
        std::vector<std::uint8_t> bytes;
        if (!ParseBytes(ini.ReadString(sec, "ID", ""), bytes) || bytes.size() != 7) {
            error = "ID must hold 7 hex bytes";
            return false;
        }
        std::copy(bytes.begin(), bytes.end(), Id.begin());
    }
    // An empty JtagID is valid and clears the JTAG ID.
    if (ini.ValueExists(sec, "JtagID") && !ParseBytes(ini.ReadString(sec, "JtagID", ""), JtagId)) {
        error = "JtagID must hold hex bytes";
        return false;
    }
    if (ini.ValueExists(sec, "Lines")) {
        // A given list replaces the profile's lines, and a repeated line keeps its last value.
        Lines.clear();
        for (const std::string& item : Split(ini.ReadString(sec, "Lines", ""), ',')) {
            if (item.empty())
                continue;
            std::size_t colon = item.find(':');
            std::uint64_t n = 0, v = 0;
            if (colon == std::string::npos || !ParseNumber(item.substr(0, colon), 0xFFFF, n) ||
                !ParseNumber(item.substr(colon + 1), 0xFF, v)) {
                error = "Lines must be a list of line:value";
                return false;
            }
            Lines[static_cast<std::uint16_t>(n)] = static_cast<std::uint8_t>(v);
        }
    }
    if (ini.ValueExists(sec, "Components")) {
        Components.clear();
        for (const std::string& item : Split(ini.ReadString(sec, "Components", ""), ',')) {
            std::uint64_t n = 0;
            if (item.empty())
                continue;
            if (!ParseNumber(item, 0xFFFF, n)) {
                error = "Components must be a list of numbers";
                return false;
            }
            Components.insert(static_cast<std::uint16_t>(n));
        }
    }
    if (ini.ValueExists(sec, "StartMode")) {
        // The mode names are case-sensitive.
        std::string m = ini.ReadString(sec, "StartMode", "");
        if (m == "app")
            StartMode = TSimMode::App;
        else if (m == "isp")
            StartMode = TSimMode::Isp;
        else if (m == "loader")
            StartMode = TSimMode::Loader;
        else {
            error = "StartMode must be app, isp or loader";
            return false;
        }
    }
    return true;
}

std::array<std::uint8_t, 8> TSimProfile::IdBytes() const {
    std::array<std::uint8_t, 8> out{};
    std::copy(Id.begin(), Id.end(), out.begin());
    // The CRC over the ID bytes goes into the last byte.
    out[7] = Crc8(Id.data(), Id.size());
    return out;
}

} // namespace zentrel
