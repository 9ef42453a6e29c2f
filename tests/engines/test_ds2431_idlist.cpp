/*
 * Checks the CRC-8 over ROM ids, the validity test for id text, and loading of the encrypted id
 * list with its per-entry option word and lock flag.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/DS2431.h"
#include "engines/IDList.h"
#include "formats/CryptedStringList.h"
#include "formats/ScratchDir.h"

namespace zentrel {
namespace {

// Family code 02, serial number 0000000001B81C sent low byte first, CRC byte A2.
const std::string kValid = "021CB801000000A2";

// One-byte updates from zero, then the seven bytes of kValid before its CRC byte, which must give
// back its last byte A2.
TEST(DS2431, Crc8Table) {
    EXPECT_EQ(Crc8Update(0, 1), 0x5E);
    EXPECT_EQ(Crc8Update(0, 2), 0xBC);
    const std::uint8_t rom[] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(Crc8(rom, 7), 0xA2);
}

// Blanks, tabs and line ends are skipped and case is ignored, but exactly 16 digits are needed;
// sixteen zeros and very long text are refused.
TEST(DS2431, IsValidID) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {kValid, true},
        {"021cb801000000a2", true},
        {"02 1C B8 01 00 00 00 A2", true},
        {" 021CB801\t000000A2\r\n", true},
        {"021CB801ZZ0000A2", true}, // a pair that is not hex counts as 0
        {"021CB801000000A", false},
        {"021CB801000000A20", false},
        {"0000000000000000", false},
        {"", false},
        {std::string(100000, '0'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidID(c.text), c.valid) << c.text.substr(0, 20);
    // Any one digit changed breaks the check.
    for (std::size_t i = 0; i < kValid.size(); ++i) {
        std::string changed = kValid;
        // A '5' becomes '6' so every position really changes.
        changed[i] = changed[i] == '5' ? '6' : '5';
        EXPECT_FALSE(IsValidID(changed)) << changed;
    }
    EXPECT_TRUE(TID(kValid, false, 0).IsValid());
    EXPECT_FALSE(TID("021CB801000000A3", false, 0).IsValid());
}

class IDListTest : public ::testing::Test {
protected:
    // Saves the lines encrypted with kListKey as ID.lst and returns its path.
    std::string Write(const std::vector<std::string>& lines) {
        TCryptedStringList list;
        list.Lines = lines;
        list.SaveToFile(dir / "ID.lst", kListKey);
        return dir / "ID.lst";
    }
    test::ScratchDir dir;
    TIDList ids;
};

TEST_F(IDListTest, LoadsEntriesAndLooksUp) {
    // Each entry is id, option word, lock flag, and the final line is the list version. "0" and
    // "False" in any case read as unlocked; "True", "1" and "-7" read as locked. Fields past the
    // third are ignored.
    ASSERT_TRUE(
        ids.LoadFromFile(Write({kValid + ",5,0", "AAAAAAAAAAAAAAAA,65535,True",
                                "BBBB,0,fAlSe,ignored,fields", "CCCC,1,-7", kValid + ",9,1", "17"}),
                         kListKey));
    EXPECT_EQ(ids.Count(), 5);
    EXPECT_EQ(ids.ListVersion(), 17);
    EXPECT_EQ(ids.IndexOf(kValid), 0); // the first of two entries
    EXPECT_EQ(ids.Items(0).OptionWord, 5);
    EXPECT_FALSE(ids.IsLocked(kValid));
    EXPECT_TRUE(ids.IsLocked("AAAAAAAAAAAAAAAA"));
    EXPECT_EQ(ids.Items(1).OptionWord, 65535);
    EXPECT_FALSE(ids.IsLocked("BBBB"));
    EXPECT_TRUE(ids.IsLocked("CCCC"));
    // IndexOf compares case-sensitively.
    EXPECT_EQ(ids.IndexOf("aaaaaaaaaaaaaaaa"), -1);
    EXPECT_FALSE(ids.IsLocked("unknown"));

    // A lone version line gives an empty list with that version, negative ones allowed.
    ASSERT_TRUE(ids.LoadFromFile(Write({"-3"}), kListKey));
    EXPECT_EQ(ids.Count(), 0);
    EXPECT_EQ(ids.ListVersion(), -3);
}

TEST_F(IDListTest, BadFilesGiveFalse) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int kept;
    };
    // kept counts entries still listed after the failed load: those before the bad line remain.
    // The option must lie in 0 to 65535 without blanks, and the version must fit a signed 32-bit
    // int.
    const Case cases[] = {
        {"no lines at all", {}, 0},
        {"version not a number", {"A,1,0", "v1"}, 0},
        {"version beyond 32 bits", {"2147483648"}, 0},
        {"two fields", {"A,1,0", "B,1", "1"}, 1},
        {"option too large", {"A,65536,0", "1"}, 0},
        {"option negative", {"A,-1,0", "1"}, 0},
        {"option with blank", {"A, 1,0", "1"}, 0},
        {"locked not a word", {"A,1,0", "B,1,yes", "1"}, 1},
        {"locked empty", {"A,1,", "1"}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ids.LoadFromFile(Write(c.lines), kListKey)) << c.what;
        EXPECT_EQ(ids.Count(), c.kept) << c.what;
    }
    // A missing path, a directory, an unencrypted file, 100000 bytes of 0x01 and a wrong key all
    // fail as well.
    EXPECT_FALSE(ids.LoadFromFile(dir / "missing.lst", kListKey));
    EXPECT_FALSE(ids.LoadFromFile(dir.Path(), kListKey));
    EXPECT_FALSE(ids.LoadFromFile(dir.Write("raw.lst", "A,1,0\r\n1\r\n"), kListKey));
    EXPECT_FALSE(ids.LoadFromFile(dir.Write("big.lst", std::string(100000, '\x01')), kListKey));
    // A correct file read with another key.
    EXPECT_FALSE(ids.LoadFromFile(Write({"A,1,0", "1"}), 0x11));

    ASSERT_TRUE(ids.LoadFromFile(Write({"A,1,1", "4"}), kListKey));
    ids.Clear();
    EXPECT_EQ(ids.Count(), 0);
    EXPECT_EQ(ids.IndexOf("A"), -1);
}

} // namespace
} // namespace zentrel
