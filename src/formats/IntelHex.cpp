/*
 * Encodes, checks and decodes Intel HEX record lines, and builds a memory image from a sequence of
 * them to checksum it. Field reads two characters at a character offset through HexToInt, and
 * every check builds on it: RecordChecksum sums the count, address, type and data bytes,
 * IsValidRecord adds length and checksum rules, and ParseRecord decodes only after that check.
 * IsFileRecord is the stricter gate for file lines. ImageChecksum parses the lines in order,
 * tracks the extended base from type 2 and 4 records, and sums the image at an end record or after
 * the last line.
 */
#include "formats/IntelHex.h"

#include <new>

#include "formats/UtilsConvert.h"

namespace zentrel {

namespace {

std::string_view Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// The caller keeps sumLength within image.size(). Only the low 16 bits are returned, so a total of
// 0x10005 gives 5.
std::uint16_t SumImage(const std::vector<std::uint8_t>& image, std::uint32_t sumLength) {
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < sumLength; ++i)
        sum += image[i];
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

bool IsUpperHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Two characters at 0-based offset read with HexToInt; 0 beyond the text.
unsigned Field(std::string_view s, std::size_t offset) {
    if (offset + 2 > s.size())
        return 0;
    return HexToInt(s.substr(offset, 2));
}

} // namespace

std::uint8_t RecordChecksum(std::string_view line) {
    // The bytes summed are the count, two address bytes, the type and LL data bytes, which makes
    // LL + 4. Example: for ":0100000000FF", LL is 1, so the five bytes 01 00 00 00 00 sum to 1 and
    // the result is 0xFF.
    unsigned n = Field(line, 1) + 4;
    unsigned sum = 0;
    for (unsigned i = 0; i < n; ++i)
        sum = (sum + Field(line, 1 + 2 * i)) & 0xFF;
    // The final mask turns a sum of 0 into 0 rather than 256.
    return static_cast<std::uint8_t>((256 - sum) & 0xFF);
}

bool IsValidRecord(std::string_view line) {
    std::string_view s = Trim(line);
    // Eleven characters is the shortest record: colon, count, address, type and checksum with no
    // data.
    if (s.size() < 11 || s.size() > kMaxRecordLine)
        return false;
    if (s[0] != ':')
        return false;
    // The count digits are tested strictly because they fix the expected length; the other
    // positions are not tested for hex digits here.
    if (!IsUpperHexDigit(s[1]) || !IsUpperHexDigit(s[2]))
        return false;
    unsigned ll = HexToInt(s.substr(1, 2));
    // Example: a count of 0x10 requires 11 + 32 = 43 characters.
    if (s.size() != 11 + 2 * ll)
        return false;
    return Field(s, s.size() - 2) == RecordChecksum(s);
}

bool ParseRecord(std::string_view line, THexRecord& rec) {
    if (line.size() <= 10)
        return false;
    if (!IsValidRecord(line))
        return false;
    std::string_view s = Trim(line);
    rec.Count = static_cast<std::uint8_t>(Field(s, 1));
    rec.Address = static_cast<std::uint16_t>(Field(s, 3) * 256 + Field(s, 5));
    rec.RecType = static_cast<std::uint8_t>(Field(s, 7));
    // Count is at most 255, the size of Data, so the loop stays in bounds.
    for (unsigned i = 0; i < rec.Count; ++i)
        rec.Data[i] = static_cast<std::uint8_t>(Field(s, 9 + 2 * i));
    return true;
}

std::string MakeRecord(std::uint8_t recType, std::uint16_t address, std::string_view dataHex) {
    // The text is cut to 510 characters (255 bytes), so the count fits in two digits. The count
    // written is the text length divided by 2, rounded down.
    if (dataHex.size() > std::size_t{2} * 255)
        dataHex = dataHex.substr(0, std::size_t{2} * 255);
    std::string out;
    out.reserve(11 + dataHex.size());
    out += ':';
    out += IntToHex(static_cast<std::uint32_t>(dataHex.size() / 2), 2);
    out += IntToHex(address, 4);
    out += IntToHex(recType, 2);
    out += dataHex;
    // RecordChecksum reads the count back from out, so the count, address, type and data must
    // already be appended before the checksum digits go last.
    out += IntToHex(RecordChecksum(out), 2);
    return out;
}

std::optional<std::uint16_t> RecordWord(const THexRecord& rec, unsigned index) {
    // Both index and index + 1 must be below Count.
    if (static_cast<unsigned>(rec.Count) < index + 2)
        return std::nullopt;
    return static_cast<std::uint16_t>(rec.Data[index] * 256 + rec.Data[index + 1]);
}

std::string RecordDataHex(const THexRecord& rec) {
    return BytesToHex(rec.Data.data(), rec.Count);
}

bool IsFileRecord(std::string_view line) {
    std::string_view s = Trim(line);
    if (s.empty() || s[0] != ':' || s.size() > kMaxRecordLine)
        return false;
    std::string upper(s);
    // Lower-case hex digits are raised so that IsValidRecord, which takes only upper-case count
    // digits, can judge the line. Any other character rejects it at once.
    for (std::size_t i = 1; i < upper.size(); ++i) {
        char& c = upper[i];
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!IsUpperHexDigit(c))
            return false;
    }
    return IsValidRecord(upper);
}

std::optional<std::size_t> FirstInvalidRecordLine(const std::vector<std::string>& lines,
                                                  bool allowBlank) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (allowBlank && Trim(lines[i]).empty())
            continue;
        if (!IsFileRecord(lines[i]))
            return i + 1;
    }
    return std::nullopt;
}

std::string LinkRecordText(const std::string& line) {
    // A line that is already valid, or that is not a file record at all, is returned unchanged;
    // only a line that passes once upper-cased is converted.
    if (IsValidRecord(line) || !IsFileRecord(line))
        return line;
    std::string upper = line;
    for (char& c : upper)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

std::uint16_t ImageChecksum(const std::vector<std::string>& lines, std::uint32_t imageSize,
                            std::uint32_t baseAddress, std::uint32_t sumLength) {
    // A sumLength larger than imageSize would sum bytes outside the window, so it gives 0.
    if (sumLength == 0 || sumLength > imageSize)
        return 0;
    // Only the summed bytes are kept; the rest of the window is checked, not stored.
    std::vector<std::uint8_t> image;
    try {
        // Bytes that no record writes stay 0xFF. An allocation failure gives 0, the same answer as
        // a file that does not build.
        image.assign(sumLength, 0xFF);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::uint64_t upper = 0;
    THexRecord rec;
    for (const std::string& line : lines) {
        if (!ParseRecord(line, rec))
            return 0;
        switch (rec.RecType) {
        case 0:
            for (unsigned i = 0; i < rec.Count; ++i) {
                // Example: after a type 4 record with word 0x0800, upper is 0x08000000, so address
                // 0x0010 maps to 0x08000010. With baseAddress 0x08000000 that is image offset
                // 0x10. The 64-bit sum cannot wrap.
                std::uint64_t absolute = rec.Address + upper + i;
                // Any data byte outside the window fails the whole checksum, even one beyond
                // sumLength.
                if (absolute < baseAddress || absolute - baseAddress >= imageSize)
                    return 0;
                if (absolute - baseAddress < sumLength)
                    image[static_cast<std::size_t>(absolute - baseAddress)] = rec.Data[i];
            }
            break;
        // An end record stops the scan, and later lines are not parsed.
        case 1: return SumImage(image, sumLength);
        case 3:
        case 5: break; // start address: no memory data
        case 2:
        case 4: {
            auto word = RecordWord(rec, 0);
            if (!word)
                return 0;
            // Type 2 gives a segment base (word × 16) and type 4 the upper 16 address bits (word ×
            // 0x10000). Each replaces the previous base rather than adding to it.
            upper = rec.RecType == 2 ? std::uint64_t{*word} * 16 : std::uint64_t{*word} * 0x10000;
            break;
        }
        // Any other record type means the file does not build.
        default: return 0;
        }
    }
    // This is reached when no end record appears in the lines.
    return SumImage(image, sumLength);
}

} // namespace zentrel
