/*
 * Loads, checks and saves the five communication settings of section "Config" in an INI file.
 * ReadSettingsFile starts from the defaults and overrides only the keys that parse.
 * CheckSettingsValues then puts back the default for any value that breaks its rule and reports
 * whether it did. WriteSettingsFile edits the existing text line by line, so comments, other
 * sections and the line ending survive. It publishes the result through a per-process temporary
 * file that is renamed over the target.
 */
#include "sequencer/Settings.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <unistd.h>
#include <vector>

#include "formats/IniFile.h"
#include "formats/PathResolve.h"
#include "formats/TextFile.h"
#include "formats/Utils.h"

namespace zentrel {

const char* const kSettingsFileName = "Zentrel.ini";
const char* const kCorruptSettingsMessage =
    "Corrupt configuration detected. Using default settings.";

namespace {

// Every key read or written lives in this one section, and the writer matches header names against
// it with SameText.
const char* const kSection = "Config";

// A key that is absent, not decimal or outside int32 gives nothing, so the caller keeps its
// default; "4294967296" parses but is refused here.
std::optional<std::int32_t> ReadInt32(const TIniFile& ini, const char* key) {
    const auto value = ParseDecimal(ini.ReadString(kSection, key, std::string()));
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ValidPort(std::int32_t port) {
    return port >= 0 && port <= 65535;
}

// The name of the key a line sets, or empty for anything else.
std::string LineKey(const std::string& line) {
    // " COMPort = COM3 " gives "COMPort"; comment lines, headers and lines without '=' give empty,
    // which matches none of the five key names.
    const std::string trimmed = TrimText(line);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '[')
        return std::string();
    const auto eq = trimmed.find('=');
    if (eq == std::string::npos)
        return std::string();
    return TrimText(trimmed.substr(0, eq));
}

// The section a header line opens; empty optional when the line is no header.
std::optional<std::string> LineSection(const std::string& line) {
    const std::string trimmed = TrimText(line);
    // The first ']' closes the header: "[ Config ] ;x" gives "Config" and "[]" gives an empty
    // name, while "[" alone or "[Config" are no header.
    if (trimmed.size() < 2 || trimmed.front() != '[')
        return std::nullopt;
    const auto close = trimmed.find(']');
    if (close == std::string::npos)
        return std::nullopt;
    return TrimText(trimmed.substr(1, close - 1));
}

} // namespace

bool ReadSettingsFile(const std::string& path, bool mustExist, TSettings& s) {
    // The output is reset first, so every return path that reads no file leaves the defaults in s.
    s = TSettings();
    if (!FileExists(path))
        return !mustExist;
    const auto ini = TIniFile::Load(ResolveInstallPath(path));
    if (!ini)
        return false;
    const TSettings defaults;
    s.COMPort = ini->ReadString(kSection, "COMPort", defaults.COMPort);
    // An absent or non-decimal ConType leaves the default; a parsed value is cut to its low byte
    // before the cast, so 257 becomes 1.
    if (ini->ValueExists(kSection, "ConType")) {
        // Kept in one byte, as the file has always stored it.
        if (const auto v = ParseDecimal(ini->ReadString(kSection, "ConType", std::string())))
            s.ConType = static_cast<TConnectionType>(static_cast<std::uint8_t>(*v));
    }
    s.RemoteIP = ini->ReadString(kSection, "RemoteIP", defaults.RemoteIP);
    if (const auto v = ReadInt32(*ini, "RemotePort"))
        s.RemotePort = *v;
    if (const auto v = ReadInt32(*ini, "LocalPort"))
        s.LocalPort = *v;
    return true;
}

bool IsValidComPortName(const std::string& name) {
    // Any name starting with "COM" passes, with no check of what follows.
    if (name.rfind("COM", 0) == 0)
        return true;
    // "/dev/ttyS0" passes; "/" alone is refused by the size test, and so is a path holding a NUL
    // byte.
    if (name.size() > 1 && name[0] == '/')
        return name.find('\0') == std::string::npos;
    // "ttyUSB0" passes; "tty" is too short, and "ttyUSB-0" fails because every character of the
    // whole name must be a letter or a digit.
    if (name.size() > 3 && name.rfind("tty", 0) == 0) {
        for (char c : name)
            if (!IsAlnum(c))
                return false;
        return true;
    }
    return false;
}

// ConType is not checked here. With useDefaults the result is always true, so the operator is told
// even if nothing was wrong.
bool CheckSettingsValues(TSettings& s, bool useDefaults) {
    const TSettings defaults;
    if (useDefaults) {
        s = defaults;
        return true;
    }
    // Each field is replaced on its own, so one bad port leaves the other values as they were
    // read.
    bool replaced = false;
    if (!IsValidComPortName(s.COMPort)) {
        s.COMPort = defaults.COMPort;
        replaced = true;
    }
    if (!IsValidIPv4(s.RemoteIP)) {
        s.RemoteIP = defaults.RemoteIP;
        replaced = true;
    }
    if (!ValidPort(s.RemotePort)) {
        s.RemotePort = defaults.RemotePort;
        replaced = true;
    }
    if (!ValidPort(s.LocalPort)) {
        s.LocalPort = defaults.LocalPort;
        replaced = true;
    }
    return replaced;
}

std::string SettingsTempPath(const std::string& path) {
    // Several tools may end at once with the same installation (a gang of stations):
    // each writes its own temporary file (named after the process: unique among
    // those running, and it cannot fail), and the rename keeps the file whole.
    return path + "." + std::to_string(::getpid()) + ".new";
}

bool WriteSettingsFile(const std::string& fileName, const TSettings& settings, std::string& error) {
    // The temporary file is named after this resolved path, so it sits in the same folder as the
    // target.
    const std::string path = ResolveInstallPath(fileName);
    std::vector<std::string> lines;
    std::string eol = "\n";
    if (FileExists(path)) {
        const auto bytes = ReadFileBytes(path);
        if (!bytes) {
            // Writing now would lose what the file holds beyond our keys.
            error = "Cannot read " + path;
            return false;
        }
        // A single CRLF anywhere in the file makes every written line end in CRLF; otherwise LF is
        // used.
        if (bytes->find("\r\n") != std::string::npos)
            eol = "\r\n";
        lines = SplitLines(*bytes);
    }

    // Missing keys are inserted in this order.
    const std::array<std::pair<const char*, std::string>, 5> values = {{
        {"COMPort", settings.COMPort},
        {"ConType", std::to_string(static_cast<int>(settings.ConType))},
        {"RemoteIP", settings.RemoteIP},
        {"RemotePort", std::to_string(settings.RemotePort)},
        {"LocalPort", std::to_string(settings.LocalPort)},
    }};
    // Only the first line of a key in the section is rewritten; later duplicates stay as they are.
    std::array<bool, 5> written{};

    // Replace the first line of each key inside the section; remember where the
    // section's last non-blank line is, so missing keys go there.
    bool inSection = false;
    // Stays empty while no Config header has been seen; then it points just after the section's
    // last non-blank line.
    std::optional<std::size_t> insertAt;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto section = LineSection(lines[i])) {
            inSection = SameText(*section, kSection);
            // A header followed by nothing of its own still gives a place: directly below the
            // header.
            if (inSection && !insertAt)
                insertAt = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        // Blank lines do not move the point, so new keys go before the blank lines that separate
        // the next section.
        if (!TrimText(lines[i]).empty())
            insertAt = i + 1;
        const std::string key = LineKey(lines[i]);
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (!written[k] && SameText(key, values[k].first)) {
                // The line is replaced whole, so spacing or a remark after the old value is not
                // kept.
                lines[i] = std::string(values[k].first) + "=" + values[k].second;
                written[k] = true;
            }
        }
    }
    std::vector<std::string> missing;
    for (std::size_t k = 0; k < values.size(); ++k)
        if (!written[k])
            missing.push_back(std::string(values[k].first) + "=" + values[k].second);
    // With no Config section, a blank separator and a new header are appended: "[Other]","a=1"
    // becomes "[Other]","a=1","","[Config]" and then the five keys.
    if (!insertAt) {
        if (!lines.empty() && !TrimText(lines.back()).empty())
            lines.emplace_back();
        lines.push_back(std::string("[") + kSection + "]");
        insertAt = lines.size();
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*insertAt), missing.begin(),
                 missing.end());

    std::string text;
    // Every line, the last included, gets the chosen line end, so the file ends with one.
    for (const auto& line : lines)
        text += line + eol;

    // The operator sees this when the program ends: which file, why, and the way out.
    const auto failed = [&](const std::string& reason) {
        error = "Cannot write the settings file " + path + ": " + reason +
                ". The settings were not saved; make the installation folder writable, or run "
                "a copy of the installation in a folder you may write.";
        return false;
    };
    const std::string temp = SettingsTempPath(path);
    {
        // Binary mode writes the chosen line ends without translation.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (out)
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushing makes a write error show in the stream state before the check; a failed open
        // also leaves the stream failed.
        out.flush();
        if (!out) {
            // The reason is taken from errno before remove can change it.
            const std::string reason = std::strerror(errno);
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return failed(reason);
        }
    }
    std::error_code ec;
    // std::filesystem::rename replaces an existing target, so readers see either the old file or
    // the new one, never a partial write.
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        // The message is copied first because remove reuses ec.
        const std::string reason = ec.message();
        std::filesystem::remove(temp, ec);
        return failed(reason);
    }
    return true;
}

} // namespace zentrel
