#pragma once
// Scrambled list files: lines joined with CR LF, a decimal byte-sum trailer line,
// every byte XORed with a rolling key starting at the key byte.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrel {

constexpr std::uint8_t kListKey = 0xB5;

// A load or save failure; what() is the message for the operator
// (for a checksum mismatch: "File '<name>' is corrupt (its checksum line does not
// match its content)").
class ECryptedFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TCryptedStringList {
public:
    std::vector<std::string> Lines;
    std::uint32_t Checksum = 0;

    // Appends the file's lines; throws ECryptedFileError when it cannot be read or
    // does not verify.
    void LoadFromFile(const std::string& fileName, std::uint8_t key);
    void SaveToFile(const std::string& fileName, std::uint8_t key);
    std::uint32_t ComputeChecksum() const;

    // Pure codec behind the two file operations.
    static std::string Scramble(const std::string& plain, std::uint8_t key);
    // Descrambled lines without the trailer; throws as LoadFromFile (name for messages).
    static std::vector<std::string> Decode(const std::string& fileBytes, std::uint8_t key,
                                           const std::string& fileName,
                                           std::uint32_t* checksum = nullptr);
    static std::string Encode(const std::vector<std::string>& lines, std::uint8_t key);
};

} // namespace zentrel
