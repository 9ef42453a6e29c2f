/*
 * Checks loading of an installation's product file, RAM map and device list from a scratch folder.
 * ProductTest writes Product.ini and checks the parsed names, the file paths resolved against that
 * folder and the packed version word. RamMappingTest checks that absent keys keep kDefaultRamMap
 * values and that one malformed value fails the whole load, leaving the defaults. MachineListTest
 * writes lists scrambled with kListKey and checks both the parsed entries and that any bad line
 * empties the list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/CryptedStringList.h"
#include "formats/ScratchDir.h"
#include "sequencer/MachineList.h"
#include "sequencer/Product.h"

namespace zentrel {
namespace {

// The fixed start of the message for any installation without a usable product file.
const char* const kInvalidInstallation =
    "Invalid installation.\r\nPlease reinstall the software and try again.";

class ProductTest : public ::testing::Test {
protected:
    // Adds the [INFO] header with CRLF, so callers pass only key lines, each ending in \r\n.
    bool Load(const std::string& infoLines) {
        dir.Write("Product.ini", "[INFO]\r\n" + infoLines);
        return LoadProduct(dir.Path(), info, message);
    }
    test::ScratchDir dir;
    TProductInfo info;
    std::string message;
};

// No Product.ini at all: the message must begin with the fixed text and the folder searched, then
// name ZENTREL_HOME.
TEST_F(ProductTest, MissingFile) {
    EXPECT_FALSE(LoadProduct(dir.Path(), info, message));
    // The fixed text, then where it looked and how to look elsewhere.
    EXPECT_EQ(message.rfind(std::string(kInvalidInstallation) + "\r\nNo Product.ini in " +
                                dir.Path() + ". ",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find("ZENTREL_HOME"), std::string::npos);
}

// Absent keys give version 0 and the default file names, all in the product folder; spaces around
// "=" are trimmed.
TEST_F(ProductTest, DefaultsAndNames) {
    ASSERT_TRUE(Load("CompanyName = Maker Ltd\r\nProductName=Pump Controller\r\n")) << message;
    EXPECT_EQ(info.CompanyName, "Maker Ltd");
    EXPECT_EQ(info.ProductName, "Pump Controller");
    EXPECT_EQ(info.ProductVersion, 0);
    const std::string base = dir.Path() + "/";
    EXPECT_EQ(info.MainScriptPath, base + "script.ini");
    EXPECT_EQ(info.DevFilePath, base + "Dev.lst");
    EXPECT_EQ(info.RevFilePath, base + "Rev.lst");
    EXPECT_EQ(info.IDFilePath, base + "ID.lst");
    EXPECT_EQ(info.ReadIDScriptPath, base + "ReadID.ini");
}

// The product file and its section are found in any case. A listed file that exists
// (Lists/Dev.lst) takes its on-disk spelling.
TEST_F(ProductTest, FileNamesWithSubfoldersAndWindowsSpelling) {
    dir.Write("Lists/Dev.lst", "");
    dir.Write("product.INI", "[info]\r\nDevFile=LISTS\\dev.LST\r\nIDFile=Lists\\New.lst\r\n"
                             "MainScript=Scripts\\Main.ini\r\n");
    ASSERT_TRUE(LoadProduct(dir.Path(), info, message)) << message;
    EXPECT_EQ(info.DevFilePath, dir.Path() + "/Lists/Dev.lst");
    // Not present: the name as written, with separators turned.
    EXPECT_EQ(info.IDFilePath, dir.Path() + "/Lists/New.lst");
    EXPECT_EQ(info.MainScriptPath, dir.Path() + "/Scripts/Main.ini");
}

// The word is major << 8 | minor, with bit 15 set only by Beta=TRUE in capitals: 2.5 gives 0x0205,
// or 0x8205 as a beta. Beta 127.255 gives 0xFFFF, while beta 128.0 is rejected and 255.255 without
// beta is kept. Versions need exactly two unsigned decimal fields of 0 to 255 with no spaces.
TEST_F(ProductTest, VersionWord) {
    struct Case {
        const char* version;
        const char* beta; // nullptr: key absent
        int word;         // -1: the load fails
    };
    const Case cases[] = {
        {"2.5", nullptr, 0x0205},     {"2.5", "TRUE", 0x8205}, {"2.5", "true", 0x0205},
        {"2.5", "FALSE", 0x0205},     {"0.00", nullptr, 0},    {"127.255", "TRUE", 0xFFFF},
        {"255.255", nullptr, 0xFFFF}, {"128.0", "TRUE", -1},   {"25", nullptr, -1},
        {"256.0", nullptr, -1},       {"1.256", nullptr, -1},  {"a.b", nullptr, -1},
        {".5", nullptr, -1},          {"1.", nullptr, -1},     {"1.2.3", nullptr, -1},
        {"-1.2", nullptr, -1},        {"1 .2", nullptr, -1},   {"", nullptr, -1},
    };
    for (const auto& c : cases) {
        std::string lines = std::string("Version=") + c.version + "\r\n";
        if (c.beta)
            lines += std::string("Beta=") + c.beta + "\r\n";
        // Cleared so the quoted version found on failure comes from this load.
        message.clear();
        bool ok = Load(lines);
        EXPECT_EQ(ok, c.word >= 0) << c.version << " " << (c.beta ? c.beta : "");
        if (ok)
            EXPECT_EQ(info.ProductVersion, c.word) << c.version;
        else
            EXPECT_NE(message.find(std::string("'") + c.version + "'"), std::string::npos)
                << message;
    }
}

// The map starts zeroed, so matching kDefaultRamMap proves the loader filled it.
class RamMappingTest : public ::testing::Test {
protected:
    test::ScratchDir dir;
    TRamMap map{};
    std::string message;
};

// Without RamMapping.ini the load succeeds with defaults. In the second load, keys match in any
// case, values may be decimal or 0x hex, -1 is stored as 0xFFFFFFFF, and keys outside [INFO] are
// ignored; 1073741888 is 0x40000000 + 64, that is 0x40000040.
TEST_F(RamMappingTest, MissingFileOrKeysGiveDefaults) {
    ASSERT_TRUE(LoadRamMapping(dir.Path(), map, message));
    EXPECT_EQ(map, kDefaultRamMap);
    EXPECT_EQ(map[MAP_VARS_BOOTMINI_GLOBAL_END], 0x40007FFFu);
    EXPECT_EQ(map[MAP_RAM_ITVECTORS_START], 0x40000000u);

    dir.Write("RamMapping.ini", "[INFO]\r\nmap_bootext_start=1073741888\r\n"
                                "MAP_BOOTEXT_END = 0x400073fe\r\n"
                                "MAP_RAM_ITVECTORS_START=-1\r\n"
                                "MAP_RAM_ITVECTORS_END=4294967295\r\n"
                                "[Other]\r\nMAP_VARS_BOOTMINI_END=5\r\n");
    ASSERT_TRUE(LoadRamMapping(dir.Path(), map, message)) << message;
    TRamMap want = kDefaultRamMap;
    want[MAP_BOOTEXT_START] = 0x40000040;
    want[MAP_BOOTEXT_END] = 0x400073FE;
    want[MAP_RAM_ITVECTORS_START] = 0xFFFFFFFF;
    want[MAP_RAM_ITVECTORS_END] = 0xFFFFFFFF;
    EXPECT_EQ(map, want);
}

// Covers trailing junk, empty text, a bare prefix, values past 32 bits in hex or decimal, one
// below the signed 32-bit minimum, other prefixes and an exponent. Failure names the key and the
// quoted value, and the earlier valid MAP_BOOTEXT_START is not applied either.
TEST_F(RamMappingTest, ValueThatIsNotAnIntegerFails) {
    for (const char* bad :
         {"12abc", "", "0x", "0x100000000", "4294967296", "-2147483649", "$10", "0x10x", "1e3"}) {
        dir.Write("RamMapping.ini",
                  std::string("[INFO]\r\nMAP_BOOTEXT_START=1\r\nMAP_BOOTEXT_END=") + bad + "\r\n");
        message.clear();
        EXPECT_FALSE(LoadRamMapping(dir.Path(), map, message)) << bad;
        EXPECT_NE(message.find("MAP_BOOTEXT_END"), std::string::npos) << message;
        EXPECT_NE(message.find(std::string("'") + bad + "'"), std::string::npos) << message;
        EXPECT_EQ(map, kDefaultRamMap);
    }
}

class MachineListTest : public ::testing::Test {
protected:
    // Scrambles the lines with kListKey into Dev.lst and returns its path.
    std::string Write(const std::vector<std::string>& lines) {
        TCryptedStringList list;
        list.Lines = lines;
        list.SaveToFile(dir / "Dev.lst", kListKey);
        return dir / "Dev.lst";
    }
    test::ScratchDir dir;
    TMachineList machines;
};

// Each line is type, then AltName, then Name; fields past the third are ignored and types run from
// 0 to 65535. IndexOfType gives the entry's position or -1, and an empty list loads with no
// entries.
TEST_F(MachineListTest, LoadsEntries) {
    ASSERT_TRUE(machines.Load(
        Write({"12,first name,second name", "0,, spaced ,extra,fields", "65535,a,b"}), kListKey));
    ASSERT_EQ(machines.Count(), 3);
    EXPECT_EQ(machines.Items(0).Type, 12);
    EXPECT_EQ(machines.Items(0).Name, "second name");
    EXPECT_EQ(machines.Items(0).AltName, "first name");
    EXPECT_EQ(machines.Items(1).Name, " spaced "); // fields are not trimmed
    EXPECT_EQ(machines.Items(1).AltName, "");
    EXPECT_EQ(machines.IndexOfType(65535), 2);
    EXPECT_EQ(machines.IndexOfType(13), -1);

    ASSERT_TRUE(machines.Load(Write({}), kListKey));
    EXPECT_EQ(machines.Count(), 0);
}

// Rejected lines: fewer than three fields, a type that is not a number, one out of range, one with
// a space beside it, or an empty line. Each failure leaves the list empty, as do a missing file,
// plain text and a file of zero bytes.
TEST_F(MachineListTest, BadListsFail) {
    const std::vector<std::vector<std::string>> bad = {
        {"12,a,b", "13,only two"},
        {"x,a,b"},
        {"65536,a,b"},
        {"-1,a,b"},
        {" 12,a,b"},
        {"12 ,a,b"},
        {""},
    };
    for (const auto& lines : bad) {
        EXPECT_FALSE(machines.Load(Write(lines), kListKey)) << lines.back();
        EXPECT_EQ(machines.Count(), 0);
    }
    EXPECT_FALSE(machines.Load(dir / "missing.lst", kListKey));
    EXPECT_FALSE(machines.Load(dir.Write("plain.lst", "12,a,b\r\n195\r\n"), kListKey));
    EXPECT_FALSE(machines.Load(dir.Write("zeros.lst", std::string(100000, '\0')), kListKey));
}

} // namespace
} // namespace zentrel
