#pragma once
// Product.ini and RamMapping.ini of an installation.
#include <cstdint>
#include <string>

#include "engines/GestProg.h"

namespace zentrel {

struct TProductInfo {
    std::string CompanyName;
    std::string ProductName;
    std::uint16_t ProductVersion = 0;
    std::string MainScriptPath, DevFilePath, RevFilePath, IDFilePath, ReadIDScriptPath;
};

// Reads Product.ini from exeDir. On failure returns false with the operator message
// in message ("Invalid installation.\r\nPlease reinstall the software and try again."
// for a missing file).
bool LoadProduct(const std::string& exeDir, TProductInfo& info, std::string& message);

// Reads RamMapping.ini from exeDir (missing file or key: default). A value that is
// not an integer: false with a message naming the key.
bool LoadRamMapping(const std::string& exeDir, TRamMap& map, std::string& message);

} // namespace zentrel
