/*
 * Checks the scrambled list file format and the INI reader built on it. TCryptedStringList saves
 * its lines plus a decimal trailer holding the sum of all line bytes, CR LF after each, then XORs
 * byte i with (key + i) mod 256; loading reverses this and throws ECryptedFileError when the
 * trailer is missing, malformed or wrong. HandScramble re-implements the scrambling independently
 * so file bytes can be checked exactly, and LoadError turns the thrown error into its message.
 * TCryptedIniFile reads such a file as INI text on Reload and writes it back on UpdateFile.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScratchDir.h"
#include "formats/CryptedIniFile.h"
#include "formats/CryptedStringList.h"

namespace zentrel {
namespace {

using test::ReadAll;
using test::ScratchDir;

// Independent scrambler: byte i XOR (key + i) mod 256.
std::string HandScramble(const std::string& plain, unsigned key) {
    // Example: with key 0xB5, byte 0 'A' (0x41) is XORed with 0xB5, giving 0xF4, and byte 1 with
    // 0xB6; the "& 0xFF" wraps the value to 0 at byte 75, since 181 + 75 = 256.
    std::string out;
    for (std::size_t i = 0; i < plain.size(); ++i)
        out += static_cast<char>(static_cast<unsigned char>(plain[i]) ^ ((key + i) & 0xFF));
    return out;
}

// Returns an empty string when loading succeeds; any exception other than ECryptedFileError passes
// through to the test.
std::string LoadError(const std::string& path, std::uint8_t key = kListKey) {
    TCryptedStringList list;
    try {
        list.LoadFromFile(path, key);
    } catch (const ECryptedFileError& e) {
        return e.what();
    }
    return "";
}

TEST(CryptedStringList, SaveWritesTheDocumentedBytes) {
    ScratchDir dir;
    TCryptedStringList list;
    list.Lines = {"AB", "", "c"};
    list.SaveToFile(dir / "x.lst", 0xB5);
    // The sum covers only line bytes: 0x41 + 0x42 + 0x63 = 230, which is the trailer written; the
    // empty line adds nothing but still gets its CR LF.
    EXPECT_EQ(list.Checksum, 0x41u + 0x42 + 0x63);
    EXPECT_EQ(ReadAll(dir / "x.lst"), HandScramble("AB\r\n\r\nc\r\n230\r\n", 0xB5));
    EXPECT_EQ(list.Lines.size(), 3u); // the trailer is not left in the list
}

TEST(CryptedStringList, RoundTripWrapsTheKey) {
    ScratchDir dir;
    TCryptedStringList out;
    std::string allBytes;
    // CR and LF are left out since they would split the line on load.
    for (int b = 0; b < 256; ++b)
        if (b != '\r' && b != '\n')
            allBytes += static_cast<char>(b);
    out.Lines = {allBytes, std::string(300, 'x'), "", "last"};
    // With key 0xFF the XOR value wraps to 0 already at byte 1, and the 300-byte line wraps every
    // key at least once.
    for (unsigned key : {0x00u, 0xB5u, 0xFFu}) {
        out.SaveToFile(dir / "r.lst", static_cast<std::uint8_t>(key));
        TCryptedStringList in;
        in.LoadFromFile(dir / "r.lst", static_cast<std::uint8_t>(key));
        // Empty lines do not survive a save and load.
        EXPECT_EQ(in.Lines, (std::vector<std::string>{allBytes, std::string(300, 'x'), "last"}));
        EXPECT_EQ(in.Checksum, out.Checksum);
    }
}

TEST(CryptedStringList, LineEndsOnLoad) {
    // Each plain text is scrambled with key 0xB5 and loaded; CR, LF and both in either order end
    // lines, and empty lines are skipped rather than kept.
    struct Case {
        std::string plain;
        std::vector<std::string> lines;
    };
    // The checksum of "a" and "b" is 195.
    const Case cases[] = {
        {"a\r\nb\r\n195\r\n", {"a", "b"}},
        {"a\rb\n\n\r195\n", {"a", "b"}},
        {"a\r\nb\r\n195\r\nextra", {"a", "b"}}, // bytes after the last line end are dropped
        {"0\r\n", {}},
        {"", {}},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        TCryptedStringList list;
        // The last two cases show that a lone "0" trailer gives an empty list and that a zero-byte
        // file needs no trailer at all.
        list.LoadFromFile(dir.Write("e.lst", HandScramble(c.plain, 0xB5)), 0xB5);
        EXPECT_EQ(list.Lines, c.lines) << c.plain;
    }
}

TEST(CryptedStringList, CorruptFiles) {
    ScratchDir dir;
    TCryptedStringList good;
    good.Lines = {"12,alpha,beta", "13,gamma,delta"};
    good.SaveToFile(dir / "d.lst", kListKey);
    std::string bytes = ReadAll(dir / "d.lst");
    const std::string corrupt = "File '" + (dir / "d.lst") + "' is corrupt";
    const std::string mismatch = " (its checksum line does not match its content)";

    std::string changed = bytes;
    // Because the scrambler is a plain XOR, flipping bit 0 of the fourth scrambled byte flips it
    // in the plain text too: "12,alpha" becomes "12,`lpha", the sum drops by 1 and no longer
    // matches the trailer.
    changed[3] = static_cast<char>(changed[3] ^ 0x01);
    dir.Write("d.lst", changed);
    EXPECT_EQ(LoadError(dir / "d.lst"), corrupt + mismatch);
    {
        // On a failed check the list holds the descrambled lines without the trailer.
        TCryptedStringList list;
        EXPECT_THROW(list.LoadFromFile(dir / "d.lst", kListKey), ECryptedFileError);
        EXPECT_EQ(list.Lines.size(), 2u);
    }
    // The name is reported as passed in.
    dir.Write("d.lst", changed);
    std::string relative = dir.Path() + "/./d.lst";
    EXPECT_EQ(LoadError(relative),
              "File '" + relative + "' is corrupt (its checksum line does not match its content)");

    // Last line without line end: the line before it becomes the trailer.
    dir.Write("d.lst", bytes.substr(0, bytes.size() - 2));
    EXPECT_EQ(LoadError(dir / "d.lst").rfind(corrupt, 0), 0u);

    // A different key, a negative or oversized trailer, binary noise.
    dir.Write("d.lst", bytes);
    // Key 0xB4 descrambles every byte wrongly, so the trailer no longer reads as the sum.
    EXPECT_EQ(LoadError(dir / "d.lst", 0xB4).rfind(corrupt, 0), 0u);
    // Each text holds line "a" (sum 97) with a trailer that only resembles 97: a sign, 4294967393
    // (2^32 + 97, which would wrap to 97 in 32 bits), a leading blank, a suffix, a hex form, only
    // empty lines, or no line end at all; the trailer has to be plain decimal digits within range.
    for (const std::string plain : {"a\r\n-97\r\n", "a\r\n4294967393\r\n", "a\r\n 97\r\n",
                                    "a\r\n97x\r\n", "a\r\n0x61\r\n", "\r\n\r\n", "97"}) {
        std::string msg = LoadError(dir.Write("t.lst", HandScramble(plain, kListKey)));
        EXPECT_EQ(msg.rfind("File '" + (dir / "t.lst") + "' is corrupt", 0), 0u) << plain;
    }
    std::string noise;
    // 100000 bytes of noise, and 100000 'A's with no line end, must both end in ECryptedFileError.
    for (int i = 0; i < 100000; ++i)
        noise += static_cast<char>((i * 131) & 0xFF);
    EXPECT_NE(LoadError(dir.Write("n.lst", noise)), "");
    EXPECT_NE(LoadError(dir.Write("long.lst", std::string(100000, 'A'))), "");
}

TEST(CryptedStringList, MissingAndEmptyFiles) {
    ScratchDir dir;
    EXPECT_NE(LoadError(dir / "missing.lst"), "");
    // Missing files and folders throw, while a zero-byte file loads as an empty list with checksum
    // 0.
    EXPECT_NE(LoadError(dir.Path()), ""); // a folder is not a list
    TCryptedStringList list;
    list.LoadFromFile(dir.Write("zero.lst", ""), kListKey);
    EXPECT_TRUE(list.Lines.empty());
    EXPECT_EQ(list.Checksum, 0u);
    TCryptedStringList empty;
    empty.SaveToFile(dir / "empty.lst", kListKey);
    // An empty list still writes its trailer "0".
    EXPECT_EQ(ReadAll(dir / "empty.lst"), HandScramble("0\r\n", kListKey));
    empty.LoadFromFile(dir / "empty.lst", kListKey);
    EXPECT_TRUE(empty.Lines.empty());
    // Save failures throw ECryptedFileError as well.
    EXPECT_THROW(empty.SaveToFile(dir / "no/such/folder.lst", kListKey), ECryptedFileError);
}

TEST(CryptedStringList, RefusesAChecksumTheReaderCannotTake) {
    // 8.5 MB of 0xFF sums beyond 2147483647: writing it would make an unreadable file.
    TCryptedStringList list;
    // NOLINTNEXTLINE(bugprone-string-constructor): the size is the point of the test.
    list.Lines.assign(1, std::string(8500000, '\xFF'));
    // 8,500,000 × 255 = 2,167,500,000, above 2147483647, so Encode throws.
    EXPECT_THROW(TCryptedStringList::Encode(list.Lines, kListKey), ECryptedFileError);
}

TEST(CryptedIniFile, ReloadAndUpdate) {
    ScratchDir dir;
    TCryptedStringList plain;
    // The line before any section is ignored, section names are trimmed, the value loses its
    // surrounding blanks and the trailing control byte 0x01, "; note" is a comment, "LOGIC" is a
    // key without value, and for the repeated "cpu" the first value answers. Lookups ignore case
    // while names keep their spelling.
    plain.Lines = {"ignored=before any section",
                   " [ Rev1 ] ",
                   "\tCPU = a, b \x01",
                   "; note",
                   "LOGIC",
                   "cpu=second",
                   "[rev2]",
                   "Cpu=c"};
    plain.SaveToFile(dir / "Rev.lst", kListKey);

    TCryptedIniFile ini(dir / "Rev.lst", kListKey);
    ini.Reload();
    EXPECT_EQ(ini.Ini().SectionNames(), (std::vector<std::string>{"Rev1", "rev2"}));
    EXPECT_EQ(ini.Ini().KeyNames("REV1"), (std::vector<std::string>{"CPU", "LOGIC", "cpu"}));
    EXPECT_EQ(ini.Ini().ReadString("rev1", "cpu", "?"), "a, b");
    EXPECT_FALSE(ini.Ini().ValueExists("Rev1", "LOGIC"));

    // Written back and read again, the content is the same.
    ini.UpdateFile();
    TCryptedIniFile again(dir / "Rev.lst", kListKey);
    again.Reload();
    EXPECT_EQ(again.Ini().SectionNames(), ini.Ini().SectionNames());
    EXPECT_EQ(again.Ini().KeyNames("Rev1"), ini.Ini().KeyNames("Rev1"));
    EXPECT_EQ(again.Ini().ReadString("REV2", "CPU", "?"), "c");
    EXPECT_FALSE(again.Ini().ValueExists("Rev1", "LOGIC"));

    TCryptedIniFile missing(dir / "none.lst", kListKey);
    // Reload on a missing file throws.
    EXPECT_THROW(missing.Reload(), ECryptedFileError);
}

} // namespace
} // namespace zentrel
