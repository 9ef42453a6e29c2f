#include "formats/CryptedStringList.h"

#include <cstdio>

#include "formats/PathResolve.h"
#include "formats/Text.h"
#include "formats/TextFile.h"
#include "formats/Utils.h"

namespace zentrel {

namespace {

constexpr std::int64_t kMaxTrailer = 2147483647;

std::string Corrupt(const std::string& fileName) {
    return FormatText("File '%s' is corrupt", {fileName});
}

std::uint32_t ByteSum(const std::vector<std::string>& lines) {
    std::uint32_t sum = 0;
    for (const std::string& line : lines)
        for (char c : line)
            sum += static_cast<unsigned char>(c);
    return sum;
}

// A run of CR and LF bytes ends one line; bytes after the last line end are dropped.
std::vector<std::string> SplitRuns(const std::string& plain) {
    std::vector<std::string> lines;
    std::size_t start = 0, i = 0;
    while (i < plain.size()) {
        if (plain[i] == '\r' || plain[i] == '\n') {
            lines.emplace_back(plain, start, i - start);
            while (i < plain.size() && (plain[i] == '\r' || plain[i] == '\n'))
                ++i;
            start = i;
        } else {
            ++i;
        }
    }
    return lines;
}

// Removes the trailer line and compares it with the byte sum of the other lines
// (stored in sum before any check). A zero-length file is an empty, valid list; bytes
// without any line end (another key, not a list at all) are a corrupt file rather
// than an empty list.
void CheckTrailer(std::vector<std::string>& lines, bool hadBytes, const std::string& fileName,
                  std::uint32_t& sum) {
    sum = 0;
    if (lines.empty()) {
        if (hadBytes)
            throw ECryptedFileError(Corrupt(fileName) + " (no line end)");
        return;
    }
    std::string trailer = std::move(lines.back());
    lines.pop_back();
    sum = ByteSum(lines);
    auto value = ParseDecimal(trailer);
    if (!value)
        throw ECryptedFileError(Corrupt(fileName) + " (its checksum line is not a number)");
    if (*value < 0)
        throw ECryptedFileError(Corrupt(fileName) + " (its checksum is negative)");
    if (*value > kMaxTrailer || static_cast<std::uint32_t>(*value) != sum)
        throw ECryptedFileError(Corrupt(fileName) +
                                " (its checksum line does not match its content)");
}

} // namespace

std::uint32_t TCryptedStringList::ComputeChecksum() const {
    return ByteSum(Lines);
}

std::string TCryptedStringList::Scramble(const std::string& plain, std::uint8_t key) {
    std::string out = plain;
    std::uint8_t k = key;
    for (char& c : out)
        c = static_cast<char>(static_cast<std::uint8_t>(c) ^ k++);
    return out;
}

std::vector<std::string> TCryptedStringList::Decode(const std::string& fileBytes, std::uint8_t key,
                                                    const std::string& fileName,
                                                    std::uint32_t* checksum) {
    std::vector<std::string> lines = SplitRuns(Scramble(fileBytes, key));
    std::uint32_t sum = 0;
    CheckTrailer(lines, !fileBytes.empty(), fileName, sum);
    if (checksum)
        *checksum = sum;
    return lines;
}

std::string TCryptedStringList::Encode(const std::vector<std::string>& lines, std::uint8_t key) {
    std::uint32_t sum = ByteSum(lines);
    // The reader takes checksums up to 2147483647 only; refuse to write a file that
    // could never be read back.
    if (sum > kMaxTrailer)
        throw ECryptedFileError("List too large for a checksum line");
    std::string plain;
    for (const std::string& line : lines) {
        plain += line;
        plain += "\r\n";
    }
    plain += std::to_string(sum);
    plain += "\r\n";
    return Scramble(plain, key);
}

void TCryptedStringList::LoadFromFile(const std::string& fileName, std::uint8_t key) {
    auto bytes = ReadFileBytes(fileName);
    if (!bytes)
        throw ECryptedFileError(FormatText("Cannot open file '%s'", {fileName}));
    std::vector<std::string> lines = SplitRuns(Scramble(*bytes, key));
    // The lines are appended also when the check fails (the caller discards them).
    try {
        CheckTrailer(lines, !bytes->empty(), fileName, Checksum);
    } catch (const ECryptedFileError&) {
        Lines.insert(Lines.end(), lines.begin(), lines.end());
        throw;
    }
    Lines.insert(Lines.end(), lines.begin(), lines.end());
}

void TCryptedStringList::SaveToFile(const std::string& fileName, std::uint8_t key) {
    std::string bytes = Encode(Lines, key);
    Checksum = ComputeChecksum();
    std::string path = ResolveInstallPath(fileName);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw ECryptedFileError(FormatText("Cannot create file '%s'", {fileName}));
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        throw ECryptedFileError(FormatText("Cannot write file '%s'", {fileName}));
}

} // namespace zentrel
