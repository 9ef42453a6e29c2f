/*
 * Tests the path and text helpers against a scratch folder and tables of inputs.
 * ResolveInstallPath is checked for matching each path component on disk regardless of letter
 * case, and FileExists and DirectoryExists for accepting the same spellings. The name-part, IPv4,
 * decimal and text helpers are checked case by case. The one test that changes the working
 * directory puts it back before asserting, so later tests still run in the original folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ScratchDir.h"
#include "formats/PathResolve.h"
#include "formats/Utils.h"

namespace zentrel {
namespace {

// The scratch folder holds two names that differ only in case (Data/exact.txt and Data/EXACT.txt),
// so the test can see that an exact spelling is preferred over a folded match.
TEST(PathResolve, CaseInsensitiveFallbackPerComponent) {
    test::ScratchDir dir;
    dir.Write("Dev1/Rev2/Script.INI", "x");
    dir.Write("Data/exact.txt", "x");
    dir.Write("Data/EXACT.txt", "y");
    const std::string& base = dir.Path();

    // Each component takes its on-disk spelling, and backslashes in the input come back as '/'.
    // For example "dev1/REV2/script.ini" resolves to "Dev1/Rev2/Script.INI".
    EXPECT_EQ(ResolveInstallPath(base + "/Dev1/Rev2/Script.INI"), base + "/Dev1/Rev2/Script.INI");
    EXPECT_EQ(ResolveInstallPath(base + "/dev1/REV2/script.ini"), base + "/Dev1/Rev2/Script.INI");
    EXPECT_EQ(ResolveInstallPath(base + "\\DEV1\\rev2\\SCRIPT.ini"),
              base + "/Dev1/Rev2/Script.INI");
    // "." and ".." are kept as components, not collapsed. Each real component after them is still
    // matched, so the "rev2" after "./" becomes "Rev2".
    EXPECT_EQ(ResolveInstallPath(base + "/dev1/./rev2/../Rev2/script.ini"),
              base + "/Dev1/./Rev2/../Rev2/Script.INI");
    // An exact name wins over a case-insensitive one.
    EXPECT_EQ(ResolveInstallPath(base + "/data/EXACT.txt"), base + "/Data/EXACT.txt");
    EXPECT_EQ(ResolveInstallPath(base + "/data/exact.txt"), base + "/Data/exact.txt");
    // Nothing matches: the normalised path comes back unchanged.
    EXPECT_EQ(ResolveInstallPath(base + "\\Dev1\\none.ini"), base + "/Dev1/none.ini");
    // When a folder partway along is missing, it and every later component are returned as typed.
    EXPECT_EQ(ResolveInstallPath(base + "/nodir/script.ini"), base + "/nodir/script.ini");

    // The existence checks use the same case-insensitive lookup, yet still tell files from
    // folders. An empty path counts as no file.
    EXPECT_TRUE(FileExists(base + "\\dev1\\rev2\\script.ini"));
    EXPECT_FALSE(FileExists(base + "/dev1/rev2"));
    EXPECT_TRUE(DirectoryExists(base + "/DEV1/rev2"));
    EXPECT_FALSE(DirectoryExists(base + "/dev1/rev2/script.ini"));
    EXPECT_FALSE(FileExists(""));
}

TEST(PathResolve, RelativeToWorkingDirectory) {
    test::ScratchDir dir;
    dir.Write("Sub/File.Txt", "x");
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    // A relative input is resolved against the current directory and comes back relative, with
    // only the letter case and separators changed.
    std::string resolved = ResolveInstallPath("sub\\file.txt");
    std::filesystem::current_path(old);
    EXPECT_EQ(resolved, "Sub/File.Txt");
}

// ExtractFilePath keeps whichever separator ends the folder part. ExtractFileName splits on either
// kind of separator, and an empty string stays empty when given a trailing delimiter.
TEST(PathResolve, NameParts) {
    EXPECT_EQ(NormalizeSeparators("a\\b/c\\"), "a/b/c/");
    EXPECT_EQ(ExtractFilePath("/x/y/script.ini"), "/x/y/");
    EXPECT_EQ(ExtractFilePath("x\\y\\script.ini"), "x\\y\\");
    EXPECT_EQ(ExtractFilePath("script.ini"), "");
    EXPECT_EQ(ExtractFileName("/x/y\\script.ini"), "script.ini");
    EXPECT_EQ(ExtractFileName("/x/y/"), "");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/x"), "/x/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/x/"), "/x/");
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), "");
    // Only the last extension of the file name is replaced. A dot in a folder name such as "d.v2"
    // does not count, so "/d.v2/prog" simply gains ".tdo".
    EXPECT_EQ(ChangeFileExt("/d/prog.svf", ".tdo"), "/d/prog.tdo");
    EXPECT_EQ(ChangeFileExt("/d/prog.tdo.svf", ".mask"), "/d/prog.tdo.mask");
    EXPECT_EQ(ChangeFileExt("/d.v2/prog", ".tdo"), "/d.v2/prog.tdo");
}

TEST(Utils, IsValidIPv4) {
    struct Case {
        const char* text;
        bool valid;
        std::array<std::uint8_t, 4> octets;
    };
    // Valid means exactly four dot-separated decimal fields, each 0..255, with any number of
    // leading zeros. Signs, whitespace, hex, empty fields and overflowing numbers are all refused.
    const Case cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"010.001.0.00000000009", true, {10, 1, 0, 9}},
        {"256.0.0.1", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1..3.4", false, {}},
        {"1.2.3.", false, {}},
        {".1.2.3", false, {}},
        {"-1.2.3.4", false, {}},
        {"+1.2.3.4", false, {}},
        {" 1.2.3.4", false, {}},
        {"1.2.3.4 ", false, {}},
        {"0x7F.0.0.1", false, {}},
        {"99999999999999999999.0.0.1", false, {}},
        {"", false, {}},
        {"a.b.c.d", false, {}},
    };
    for (const auto& c : cases) {
        auto r = IsValidIPv4(c.text);
        ASSERT_EQ(r.has_value(), c.valid) << c.text;
        if (r) {
            EXPECT_EQ(*r, c.octets) << c.text;
            // Round trip: the text made from the parsed octets parses back to the same octets.
            EXPECT_EQ(IsValidIPv4(IPv4Text(*r)), r);
        }
    }
    EXPECT_EQ(IPv4Text({127, 0, 0, 1}), "127.0.0.1");
}

TEST(Utils, ParseDecimal) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // The full int64 range is accepted and "-0" gives 0. One past either limit is refused, as are
    // a plus sign, whitespace, hex and exponents.
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {"123", 123},
        {"-42", -42},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;
}

TEST(Utils, TextHelpers) {
    EXPECT_TRUE(SameText("Main", "mAIN"));
    EXPECT_FALSE(SameText("Main", "Mains"));
    // Only ASCII letters fold, so the Latin-1 bytes 0xC9 and 0xE9 stay different, and UpperCase
    // leaves such bytes alone.
    EXPECT_FALSE(SameText("\xC9", "\xE9")); // only ASCII letters fold
    EXPECT_EQ(UpperCase("ab1z\xE9"), "AB1Z\xE9");
    EXPECT_EQ(LowerCase("AB1Z"), "ab1z");
    // Control characters such as \x01 are trimmed along with blanks at both ends, while inner
    // spaces stay.
    EXPECT_EQ(TrimText(" \t\x01 a b \r\n"), "a b");
    EXPECT_EQ(TrimText(" \t "), "");
}

} // namespace
} // namespace zentrel
