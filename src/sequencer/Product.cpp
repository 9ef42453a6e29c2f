/*
 * Reads Product.ini and the optional RamMapping.ini from the program folder into the product info
 * and the RAM address map. The public loaders wrap the readers and turn exceptions into a message.
 * Product info is assigned only on success, while the RAM map falls back to its defaults on any
 * failure.
 */
#include "sequencer/Product.h"

#include "formats/IniFile.h"
#include "formats/PathResolve.h"
#include "formats/Text.h"
#include "formats/Utils.h"
#include "formats/UtilsConvert.h"

namespace zentrel {

namespace {

const std::string kInvalidInstallation =
    "Invalid installation.\r\nPlease reinstall the software and try again.";

// An installation file name joined to the program folder; the name may use
// backslashes and a different letter case than the files on disk.
std::string InstallPath(const std::string& exeDir, const std::string& name) {
    return ResolveInstallPath(IncludeTrailingPathDelimiter(exeDir) + NormalizeSeparators(name));
}

// Accepts one version part from 0 to 255; anything else, including text that does not parse, gives
// nullopt.
std::optional<unsigned> VersionPart(std::string_view text) {
    auto v = ParseDecimal(text);
    if (!v || *v < 0 || *v > 255)
        return std::nullopt;
    return static_cast<unsigned>(*v);
}

// RamMapping.ini values: decimal (an optional "-" stores the 32-bit two's
// complement) or "0x"/"0X" followed by up to eight hex digits.
std::optional<std::uint32_t> ParseAddress(const std::string& text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::string_view digits = std::string_view(text).substr(2);
        if (digits.size() > 8)
            return std::nullopt;
        for (char c : digits)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
                return std::nullopt;
        return HexToInt(digits);
    }
    auto v = ParseDecimal(text);
    if (!v || *v < -2147483648LL || *v > 4294967295LL)
        return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// Built in a local copy, so the caller's info is left unchanged on any failure. Beta is set only
// by exactly "TRUE". The script and list paths default to their usual names in the program folder.
bool ReadProduct(const std::string& exeDir, TProductInfo& info, std::string& message) {
    const std::string path = InstallPath(exeDir, "Product.ini");
    if (!FileExists(path)) {
        // "Reinstall" is not the only way out: the folder may simply be the wrong one.
        message = kInvalidInstallation +
                  FormatText("\r\nNo Product.ini in %s. Name the installation folder with the "
                             "environment variable ZENTREL_HOME, or run the program from it.",
                             {exeDir});
        return false;
    }
    auto ini = TIniFile::Load(path);
    if (!ini) {
        message = FormatText("Cannot read file '%s'.", {path});
        return false;
    }
    const std::string sec = "INFO";
    TProductInfo out;
    out.CompanyName = ini->ReadString(sec, "CompanyName", "");
    out.ProductName = ini->ReadString(sec, "ProductName", "");
    const std::string version = ini->ReadString(sec, "Version", "0.00");
    const bool beta = ini->ReadString(sec, "Beta", "FALSE") == "TRUE";
    out.MainScriptPath = InstallPath(exeDir, ini->ReadString(sec, "MainScript", "script.ini"));
    out.DevFilePath = InstallPath(exeDir, ini->ReadString(sec, "DevFile", "Dev.lst"));
    out.RevFilePath = InstallPath(exeDir, ini->ReadString(sec, "RevFile", "Rev.lst"));
    out.IDFilePath = InstallPath(exeDir, ini->ReadString(sec, "IDFile", "ID.lst"));
    out.ReadIDScriptPath = InstallPath(exeDir, ini->ReadString(sec, "ReadIDScript", "ReadID.ini"));

    // "major.minor" with a byte each: "2.05" gives 2 * 256 + 5 = 517, and as a beta 517 + 0x8000 =
    // 33285. A version without a dot, such as "3", is rejected.
    std::size_t dot = version.find('.');
    if (dot == std::string::npos) {
        message = FormatText("Invalid product version '%s' in Product.ini: major.minor expected.",
                             {version});
        return false;
    }
    auto major = VersionPart(std::string_view(version).substr(0, dot));
    auto minor = VersionPart(std::string_view(version).substr(dot + 1));
    if (!major || !minor) {
        message = FormatText(
            "Invalid product version '%s' in Product.ini: numbers from 0 to 255 expected.",
            {version});
        return false;
    }
    // Bit 15 marks a beta product, so its major number must leave it free.
    if (beta && *major >= 128) {
        message = FormatText(
            "Invalid product version '%s' in Product.ini: a beta version must be below 128.",
            {version});
        return false;
    }
    out.ProductVersion = static_cast<std::uint16_t>(*major * 256 + *minor + (beta ? 0x8000 : 0));
    info = std::move(out);
    return true;
}

// Starts from the defaults, and a missing file is not an error. Only the keys present override
// entries. A bad value restores all defaults, so a partly applied map is never returned.
bool ReadRamMapping(const std::string& exeDir, TRamMap& map, std::string& message) {
    map = kDefaultRamMap;
    const std::string path = InstallPath(exeDir, "RamMapping.ini");
    if (!FileExists(path))
        return true;
    auto ini = TIniFile::Load(path);
    if (!ini) {
        message = FormatText("Cannot read file '%s'.", {path});
        return false;
    }
    for (int i = 0; i < kRamMapSize; ++i) {
        const std::string key = kRamMapKeys[static_cast<std::size_t>(i)];
        if (!ini->ValueExists("INFO", key))
            continue;
        const std::string text = ini->ReadString("INFO", key, "");
        auto value = ParseAddress(text);
        if (!value) {
            map = kDefaultRamMap;
            message =
                FormatText("Invalid value '%s' for %s in RamMapping.ini: an integer is expected.",
                           {text, key});
            return false;
        }
        map[static_cast<std::size_t>(i)] = *value;
    }
    return true;
}

} // namespace

// Loaders report failures as results, never as exceptions.
bool LoadProduct(const std::string& exeDir, TProductInfo& info, std::string& message) {
    try {
        return ReadProduct(exeDir, info, message);
    } catch (const std::exception& e) {
        message = e.what();
        return false;
    }
}

// The map is reset here too, since an exception may come after some entries were written.
bool LoadRamMapping(const std::string& exeDir, TRamMap& map, std::string& message) {
    try {
        return ReadRamMapping(exeDir, map, message);
    } catch (const std::exception& e) {
        map = kDefaultRamMap;
        message = e.what();
        return false;
    }
}

} // namespace zentrel
