#pragma once
// The communication settings kept in the settings file, section "Config".
#include <cstdint>
#include <string>

#include "comms/ComLink.h"

namespace zentrel {

struct TSettings {
    std::string COMPort = "COM1";
    TConnectionType ConType = TConnectionType::ctRS232;
    std::string RemoteIP = "192.168.0.10";
    std::int32_t RemotePort = 10500;
    std::int32_t LocalPort = 10500;
};

extern const char* const kSettingsFileName; // "Zentrel.ini"
extern const char* const kCorruptSettingsMessage;

// Reads the five keys of section "Config". A missing file gives the defaults when
// mustExist is false; a file that exists but cannot be read gives false. A numeric key
// that is not a decimal number keeps its default.
bool ReadSettingsFile(const std::string& path, bool mustExist, TSettings& settings);

// "COMn", a bare terminal device name ("ttyUSB0") or an absolute device path.
bool IsValidComPortName(const std::string& name);

// Replaces bad values (all of them when useDefaults); true when the check failed or
// anything was replaced, i.e. when the operator must be told.
bool CheckSettingsValues(TSettings& settings, bool useDefaults);

// The temporary file of a write: one name per process.
std::string SettingsTempPath(const std::string& path);

// Writes the five keys into section "Config" of the file, keeping every other line
// as it stands. The new content goes to a temporary file that is then renamed over
// the old one, so an interrupted write never leaves a truncated file. On failure
// returns false with the reason in error.
bool WriteSettingsFile(const std::string& fileName, const TSettings& settings, std::string& error);

} // namespace zentrel
