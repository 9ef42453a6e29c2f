/*
 * Covers the Intel HEX helpers: building, checking and parsing single ":" records, building a
 * memory image from a list of records to checksum it, finding the first bad line of a file, and
 * small hex text conversions. A record is ":" then count, 16-bit address, type, count data bytes
 * and a checksum byte, all as hex pairs, where the checksum makes the byte sum 0 modulo 256.
 * Literal lines and MakeRecord output are used side by side, so both directions of the codec are
 * checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/IntelHex.h"
#include "formats/UtilsConvert.h"

namespace zentrel {
namespace {

TEST(RecordCodec, Validation) {
    struct Case {
        std::string line;
        bool valid;
    };
    // ":020000001276" carries a matching checksum but is two characters short for its count.
    const Case cases[] = {
        {":00000001FF", true},
        {":00000001FE", false},
        {":00000001ff", true},
        {"  :00000001FF \r", true},
        {":00000001FF\r\n", true},
        {":021234000102B5", true},
        {":0a1234000102B5", false},
        {":020000001276", false},
        {":01000000ZZFF", true}, // a non-hex data pair reads as 0
        {"00000001FF", false},
        {";00000001FF", false},
        {":0000001FF", false},
        {"", false},
        {":", false},
        {std::string(":FF000000") + std::string(510, '0') + "01", true},
        {std::string(":FF000000") + std::string(512, '0') + "01", false},
        {std::string(100000, 'A'), false},
    };
    EXPECT_EQ(RecordChecksum(":020000001276"), 0x76);
    // In ":00000001FF" the bytes sum to 0x01, so the checksum is 0x100 - 0x01 = 0xFF; blanks
    // around the record and a final CR or CR LF are ignored. The longest valid case has count 0xFF
    // and 510 data digits, checksum 0x100 - 0xFF = 0x01; two more digits make it one byte too
    // long.
    for (const auto& c : cases)
        EXPECT_EQ(IsValidRecord(c.line), c.valid) << c.line.substr(0, 40);
}

TEST(RecordCodec, MakeRecordExamples) {
    // Each checksum is 0x100 minus the byte sum: 0x17 gives 0xE9, and for the last record 0x02 +
    // 0x12 + 0x34 + 0x00 + 0x01 + 0x02 = 0x4B gives 0xB5.
    EXPECT_EQ(MakeRecord(0x17, 0, ""), ":00000017E9");
    EXPECT_EQ(MakeRecord(0x18, 0, ""), ":00000018E8");
    EXPECT_EQ(MakeRecord(0x19, 0, ""), ":00000019E7");
    EXPECT_EQ(MakeRecord(0x1D, 0, ""), ":0000001DE3");
    EXPECT_EQ(MakeRecord(0x28, 0, ""), ":00000028D8");
    EXPECT_EQ(MakeRecord(0x00, 0x1234, "0102"), ":021234000102B5");
}

TEST(RecordCodec, MakeParseRoundTrip) {
    std::string data;
    for (int i = 0; i < 255; ++i)
        data += IntToHex(static_cast<std::uint32_t>(i * 7), 2);
    std::string line = MakeRecord(0x2A, 0xBEEF, data);
    // 255 data bytes give the longest line: 1 + 2 + 4 + 2 + 510 + 2 = 521 characters.
    ASSERT_EQ(line.size(), kMaxRecordLine);
    THexRecord rec;
    ASSERT_TRUE(ParseRecord(" " + line + "\r", rec));
    EXPECT_EQ(rec.Count, 255);
    EXPECT_EQ(rec.Address, 0xBEEF);
    EXPECT_EQ(rec.RecType, 0x2A);
    EXPECT_EQ(rec.Data[254], static_cast<std::uint8_t>(254 * 7));
    EXPECT_EQ(RecordDataHex(rec), data);
}

TEST(RecordCodec, MakeRecordOddAndOverlongData) {
    // Odd data text: the count is rounded down and the text kept, so it does not validate.
    std::string odd = MakeRecord(0, 0, "ABC");
    // "ABC" has three digits, rounded down to one byte, so the count reads "01" but three data
    // digits follow.
    EXPECT_EQ(odd.substr(0, 12), ":01000000ABC");
    EXPECT_FALSE(IsValidRecord(odd));
    // More than 255 bytes is never written: the data text is cut at 255 bytes.
    std::string longLine = MakeRecord(0, 0, std::string(600, '1'));
    EXPECT_EQ(longLine.size(), kMaxRecordLine);
    EXPECT_TRUE(IsValidRecord(longLine));
}

TEST(RecordCodec, ParseRejectsBadLines) {
    THexRecord rec;
    // Empty text, a missing checksum, a wrong checksum, a count without data and blanks only all
    // fail parsing.
    for (const char* line : {"", ":00000001", ":00000001FE", ":0100000011", "           "})
        EXPECT_FALSE(ParseRecord(line, rec)) << line;
}

TEST(RecordCodec, RecordWordNeedsTwoBytes) {
    THexRecord rec;
    ASSERT_TRUE(ParseRecord(MakeRecord(0x31, 0, "12345678"), rec));
    // RecordWord reads two bytes from the offset, high byte first; offset 3 of a 4-byte record,
    // and any offset of records with fewer than two bytes, have no second byte.
    EXPECT_EQ(RecordWord(rec, 0), 0x1234);
    EXPECT_EQ(RecordWord(rec, 2), 0x5678);
    EXPECT_FALSE(RecordWord(rec, 3).has_value());
    ASSERT_TRUE(ParseRecord(MakeRecord(0x31, 0, "12"), rec));
    EXPECT_FALSE(RecordWord(rec, 0).has_value());
    ASSERT_TRUE(ParseRecord(MakeRecord(0x31, 0, ""), rec));
    EXPECT_FALSE(RecordWord(rec, 0).has_value());
}

// Expected sum of an image of `len` bytes of 0xFF with some bytes replaced.
std::uint16_t Expected(std::uint32_t len, std::initializer_list<std::uint8_t> written) {
    // Example: 0x10 bytes with {1, 2} written give 14 × 0xFF + 3 = 3573 (0x0DF5).
    std::uint32_t sum = (len - static_cast<std::uint32_t>(written.size())) * 0xFF;
    for (auto b : written)
        sum += b;
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

TEST(ImageChecksum, BuildsAndSums) {
    const std::string eof = ":00000001FF";
    // ImageChecksum(lines, size, base, length) fills size bytes from address base with 0xFF,
    // copies data records into them and sums the first length bytes, keeping 16 bits: 0x300 × 0xFF
    // = 0x2FD00, kept as 0xFD00.
    EXPECT_EQ(ImageChecksum({eof}, 0x8000, 0, 0x300), (0x300 * 0xFF) & 0xFFFF);
    // Data at the base; a later record overwrites an earlier one.
    EXPECT_EQ(ImageChecksum({MakeRecord(0, 0x1000, "0102"), MakeRecord(0, 0x1001, "10"), eof},
                            0x100, 0x1000, 0x100),
              Expected(0x100, {0x01, 0x10}));
    // Lines after the end record are not read, even malformed ones.
    EXPECT_EQ(ImageChecksum({eof, "garbage"}, 0x10, 0, 0x10), Expected(0x10, {}));
    // Bytes written beyond the summed length count for nothing but are inside the image.
    EXPECT_EQ(ImageChecksum({MakeRecord(0, 0x10, "00")}, 0x20, 0, 0x10), Expected(0x10, {}));
}

TEST(ImageChecksum, ExtendedAddresses) {
    const std::string data = MakeRecord(0, 0x0000, "0102");
    const std::uint16_t want = Expected(0x10, {1, 2});
    // ":020000040001F9" moves the data to 0x10000; a segment of 0x1000 does the same.
    EXPECT_EQ(ImageChecksum({":020000040001F9", data}, 0x10, 0x10000, 0x10), want);
    EXPECT_EQ(ImageChecksum({MakeRecord(2, 0, "1000"), data}, 0x10, 0x10000, 0x10), want);
    EXPECT_EQ(ImageChecksum({":020000040001F9", data}, 0x10, 0, 0x10), 0);
    // A type 2 value replaces a type 4 value.
    EXPECT_EQ(ImageChecksum({":020000040001F9", MakeRecord(2, 0, "0000"), data}, 0x10, 0, 0x10),
              want);
    // Top of the 32-bit space: in the window up to 0xFFFFFFFF, beyond it out.
    EXPECT_EQ(ImageChecksum({MakeRecord(4, 0, "FFFF"), MakeRecord(0, 0xFFF0, "0102")}, 0x10,
                            0xFFFFFFF0, 0x10),
              want);
    // With upper bits 0xFFFF, offset 0xFFF0 gives 0xFFFFFFF0 and the two bytes end inside the
    // window; offset 0xFFFF puts the second byte past 0xFFFFFFFF, which yields 0.
    EXPECT_EQ(ImageChecksum({MakeRecord(4, 0, "FFFF"), MakeRecord(0, 0xFFFF, "0102")}, 0xFFFFFFFF,
                            1, 0x10),
              0);
}

// Toolchains write the entry point as a start-address record (type 3 or 5): it
// holds no memory data, wherever it stands.
TEST(ImageChecksum, SkipsStartAddressRecords) {
    const std::string data = MakeRecord(0, 0x0000, "0102");
    const std::uint16_t want = Expected(0x10, {1, 2});
    // Type 3 and type 5 records are skipped whether they come before or after the data.
    EXPECT_EQ(ImageChecksum({MakeRecord(3, 0, "12345678"), data, ":00000001FF"}, 0x10, 0, 0x10),
              want);
    EXPECT_EQ(ImageChecksum({data, MakeRecord(5, 0, "00000000"), ":00000001FF"}, 0x10, 0, 0x10),
              want);
}

TEST(ImageChecksum, FailuresGiveZero) {
    const std::string eof = ":00000001FF";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::uint32_t size, base, length;
    };
    // Every data byte must land in [base, base + size): 0x1100 is just past 0x1000 + 0x100, and
    // the two bytes at 0x10FF cross it. A one-byte type 4, an empty type 2, unknown types and bad
    // lines fail, and length must lie within 1..size.
    const Case cases[] = {
        {"below base", {MakeRecord(0, 0x0FFF, "01"), eof}, 0x100, 0x1000, 0x100},
        {"at base + size", {MakeRecord(0, 0x1100, "01"), eof}, 0x100, 0x1000, 0x100},
        {"crosses the end", {MakeRecord(0, 0x10FF, "0102"), eof}, 0x100, 0x1000, 0x100},
        {"short type 4", {":0100000401FA", eof}, 0x100, 0, 0x100},
        {"empty type 2", {":00000002FE", eof}, 0x100, 0, 0x100},
        {"type 6", {MakeRecord(6, 0, "00000000"), eof}, 0x100, 0, 0x100},
        {"bad checksum", {":0100000001FF", eof}, 0x100, 0, 0x100},
        {"empty line", {"", eof}, 0x100, 0, 0x100},
        {"sum length 0", {eof}, 0x100, 0, 0},
        {"sum length beyond image", {eof}, 0x100, 0, 0x101},
        {"empty image", {eof}, 0, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageChecksum(c.lines, c.size, c.base, c.length), 0) << c.what;
}

TEST(FileRecords, EveryNonBlankLineMustBeARecord) {
    const std::string eof = ":00000001FF";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool allowBlank;
        std::optional<std::size_t> bad;
    };
    // FirstInvalidRecordLine returns the 1-based number of the first bad line or no value; blank
    // and whitespace-only lines pass only when allowBlank is set. Unlike IsValidRecord, it refuses
    // non-hex data digits.
    const Case cases[] = {
        {"valid file", {":0100000001FE", eof}, false, std::nullopt},
        {"lower-case digits, count included",
         {":0a00000000000000000000000000f6", eof},
         false,
         std::nullopt},
        {"trailing CR and blanks", {":0100000001FE\r", " " + eof + " "}, false, std::nullopt},
        {"blank line allowed", {":0100000001FE", "", "  ", eof}, true, std::nullopt},
        {"blank line refused", {":0100000001FE", "", eof}, false, 2},
        {"junk line", {":0100000001FE", "hello", eof}, true, 2},
        {"bad checksum", {":0100000001FE", ":0100000001FF", eof}, true, 2},
        {"non-hex data read as 0 elsewhere", {":01000000ZZFF"}, true, 1},
        {"count disagrees with length", {":0200000001FD"}, true, 1},
        {"colon only", {":"}, true, 1},
        {"empty file", {}, false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirstInvalidRecordLine(c.lines, c.allowBlank), c.bad) << c.what;
    // The link's own check wants an upper-case count: such lines go out upper-cased.
    EXPECT_EQ(LinkRecordText(":0a00000000000000000000000000f6"), ":0A00000000000000000000000000F6");
    EXPECT_EQ(LinkRecordText(":0100000001fe"), ":0100000001fe");
    EXPECT_EQ(LinkRecordText("hello"), "hello");
}

TEST(HexConvert, Routines) {
    struct Case {
        const char* text;
        std::uint32_t value;
    };
    // HexToInt accepts upper- and lower-case digits and gives 0 for empty text, any non-hex
    // character, a sign or blank, and values past 32 bits such as "100000000" (2^32).
    for (const Case& c : {Case{"", 0}, Case{"0", 0}, Case{"1a", 0x1A}, Case{"FFFFFFFF", 0xFFFFFFFF},
                          Case{"100000000", 0}, Case{"12G", 0}, Case{"-1", 0}, Case{" 1", 0}})
        EXPECT_EQ(HexToInt(c.text), c.value) << c.text;
    EXPECT_EQ(HexDigitValue('9'), 9);
    EXPECT_EQ(HexDigitValue('F'), 15);
    // HexDigitValue reads only upper-case letters; 'f' and 'G' both give 0.
    EXPECT_EQ(HexDigitValue('f'), 0);
    EXPECT_EQ(HexDigitValue('G'), 0);
    // NibbleToHex uses the low four bits (0x1B gives 'B'); StrToHex writes each character code,
    // 'A' as "41".
    EXPECT_EQ(NibbleToHex(0x1B), 'B');
    EXPECT_EQ(StrToHex("AB"), "4142");
    EXPECT_EQ(StrToHex(""), "");
    const std::uint8_t bytes[] = {0x00, 0xAB, 0xFF};
    EXPECT_EQ(BytesToHex(bytes, 3), "00ABFF");
    EXPECT_EQ(BytesToHex(bytes, 0), "");
    // IntToHex keeps the lowest digits and pads with zeros to the given width.
    EXPECT_EQ(IntToHex(0x1ABC, 2), "BC");
    EXPECT_EQ(IntToHex(0xA, 4), "000A");
}

} // namespace
} // namespace zentrel
