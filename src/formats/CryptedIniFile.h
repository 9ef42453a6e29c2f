#pragma once
// An INI file stored as a scrambled list.
#include <cstdint>
#include <string>

#include "formats/IniFile.h"

namespace zentrel {

class TCryptedIniFile {
public:
    TCryptedIniFile(std::string fileName, std::uint8_t key);
    // Loads the scrambled file; throws ECryptedFileError.
    void Reload();
    // Writes the content back scrambled; throws ECryptedFileError.
    void UpdateFile();
    const TIniFile& Ini() const { return ini_; }
    TIniFile& Ini() { return ini_; }
    const std::string& FileName() const { return fileName_; }
    std::uint8_t Key() const { return key_; }

private:
    std::string fileName_;
    std::uint8_t key_;
    TIniFile ini_;
};

} // namespace zentrel
