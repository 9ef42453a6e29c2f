/*
 * Tests SplitLines and the file readers of the text layer, then TIniFile built from text, lines or
 * a file. The reader keeps sections and keys in file order, repeats included, matches names
 * without regard to case, and answers a lookup from the first matching section and key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScratchDir.h"
#include "formats/IniFile.h"
#include "formats/TextFile.h"

namespace zentrel {
namespace {

using Lines = std::vector<std::string>;

TEST(TextFile, SplitLines) {
    struct Case {
        std::string text;
        Lines lines;
    };
    // A lone CR, a lone LF or CR LF each end one line; a final line end adds no empty line, and a
    // NUL byte is kept as data. In "a\r\r\nb" the CR ends "a" and the CR LF ends an empty line.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"\n\n", {"", ""}},
        {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
}

TEST(TextFile, ReadsBytesExactly) {
    test::ScratchDir dir;
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    bytes += std::string(100000, 'q');
    EXPECT_EQ(ReadFileBytes(dir.Write("b.bin", bytes)), bytes);
    EXPECT_EQ(ReadFileBytes(dir.Write("empty", "")), std::string());
    // Missing paths, folders and /dev/zero give no value, while a zero-byte file gives an empty
    // string.
    EXPECT_FALSE(ReadFileBytes(dir / "missing").has_value());
    EXPECT_FALSE(ReadFileBytes(dir.Path()).has_value());
    EXPECT_FALSE(ReadFileBytes("/dev/zero").has_value()); // endless: not a file
    EXPECT_FALSE(ReadTextLines(dir / "missing").has_value());
}

// Starts with the UTF-8 byte order mark, directly ahead of a key that stands before any section.
const char* const kScript = "\xEF\xBB\xBF"
                            "orphan=1\r\n"
                            "[ Main ]\r\n"
                            "  Xs = Sub ; not a comment here \r\n"
                            "; a comment\n"
                            "\tCa=first\n"
                            "\n"
                            "ca=second\n"
                            "Novalue\n"
                            "=nameless\n"
                            "[Sub]\n"
                            "Ta=x=y\n"
                            "[main]\n"
                            "Zz=shadowed\n";

TEST(IniFile, ReaderRules) {
    TIniFile ini = TIniFile::FromText(kScript);
    EXPECT_EQ(ini.SectionNames(), (Lines{"Main", "Sub", "main"}));
    EXPECT_TRUE(ini.SectionExists("MAIN"));
    EXPECT_FALSE(ini.SectionExists("orphan"));
    // File order, repeats listed each time, a line without "=" is a key too.
    EXPECT_EQ(ini.KeyNames("MAIN"), (Lines{"Xs", "Ca", "ca", "Novalue", ""}));
    // A ';' starts a comment only at the start of a line, so here it stays inside the value.
    EXPECT_EQ(ini.ReadString("main", "XS", "?"), "Sub ; not a comment here");
    EXPECT_EQ(ini.ReadString("main", "CA", "?"), "first");
    // Only the first '=' splits key from value.
    EXPECT_EQ(ini.ReadString("Sub", "Ta", "?"), "x=y");
    EXPECT_EQ(ini.ReadString("main", "Novalue", "def"), "def");
    EXPECT_FALSE(ini.ValueExists("main", "Novalue"));
    EXPECT_TRUE(ini.ValueExists("MAIN", "ca"));
    // A repeated section: the first one answers.
    EXPECT_EQ(ini.ReadString("main", "Zz", "none"), "none");
    EXPECT_EQ(ini.ReadString("Missing", "Ca", "none"), "none");
    EXPECT_TRUE(ini.KeyNames("Missing").empty());
}

TEST(IniFile, NoLengthLimitsAndOddInput) {
    std::string longValue(100000, 'v');
    std::string text = "[S]\n";
    for (int i = 0; i < 2000; ++i)
        text += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    text += "Long=" + longValue + "\r\n[" + std::string(5000, 'n') + "]\nk=v";
    TIniFile ini = TIniFile::FromText(text);
    // 2000 numbered keys plus Long make 2001; neither the 100000-byte value nor the 5000-character
    // section name is cut.
    EXPECT_EQ(ini.KeyNames("s").size(), 2001u);
    EXPECT_EQ(ini.ReadString("S", "key1999", ""), "1999");
    EXPECT_EQ(ini.ReadString("S", "Long", ""), longValue);
    EXPECT_EQ(ini.ReadString(std::string(5000, 'N'), "K", ""), "v");

    // Lines that only look like sections.
    TIniFile odd = TIniFile::FromLines({"[A]", "[B", "]", "[]", "x=1"});
    EXPECT_EQ(odd.SectionNames(), (Lines{"A", ""}));
    EXPECT_EQ(odd.KeyNames("A"), (Lines{"[B", "]"}));
    EXPECT_EQ(odd.ReadString("", "x", ""), "1");

    std::string binary;
    // 70000 bytes of noise.
    for (int i = 0; i < 70000; ++i)
        binary += static_cast<char>((i * 37) & 0xFF);
    (void)TIniFile::FromText(binary); // must simply not fail
}

TEST(IniFile, Load) {
    test::ScratchDir dir;
    // Load reads the file from disk; a missing file gives no value, an empty file an INI with no
    // sections.
    auto ini = TIniFile::Load(dir.Write("s.ini", "[MAIN]\r\nA=1\r\n"));
    ASSERT_TRUE(ini.has_value());
    EXPECT_EQ(ini->ReadString("main", "a", ""), "1");
    EXPECT_FALSE(TIniFile::Load(dir / "none.ini").has_value());
    auto empty = TIniFile::Load(dir.Write("e.ini", ""));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->SectionNames().empty());
}

} // namespace
} // namespace zentrel
