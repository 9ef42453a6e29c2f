// Static check of an installation: the demo passes, and each planted fault is found
// with its severity, file and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "formats/CryptedStringList.h"
#include "formats/IntelHex.h"
#include "formats/ScratchDir.h"
#include "formats/TextFile.h"
#include "formats/UtilsConvert.h"
#include "sequencer/ScriptCheck.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;

// The demo installation the build produces; each test copies it so the built one is never changed.
const std::string kDemo = std::string(ZENTREL_BUILD_DIR) + "/demo";

// One line per finding, "severity file:line message", printed when an expectation fails.
std::string Describe(const std::vector<TCheckFinding>& findings) {
    std::string out;
    for (const auto& f : findings)
        out += std::string(SeverityName(f.Severity)) + " " + f.File + ":" + std::to_string(f.Line) +
               " " + f.Message + "\n";
    return out;
}

// Replaces the first occurrence of from by to in the file (which must hold it).
void Edit(const std::string& path, const std::string& from, const std::string& to) {
    // ASSERT_NE returns from Edit only, so a missing text fails the test while the case goes on
    // against the unedited copy.
    std::string text = test::ReadAll(path);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " not in " << path;
    text.replace(at, from.size(), to);
    // Binary mode keeps the file's own line endings.
    std::ofstream(path, std::ios::binary) << text;
}

// 1-based line of the first line of the file that holds the text.
int LineOf(const std::string& path, const std::string& text) {
    // A file ReadTextLines cannot read gives -1, the same as text found on no line.
    const auto lines = ReadTextLines(path);
    for (std::size_t i = 0; lines && i < lines->size(); ++i)
        if ((*lines)[i].find(text) != std::string::npos)
            return static_cast<int>(i) + 1;
    return -1;
}

class ScriptCheckTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, so no test runs without the demo.
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kDemo + "/Product.ini")) << "demo installation not built";
        fs::copy(kDemo, home_.Path(), fs::copy_options::recursive);
    }
    std::string Home(const std::string& name) const { return home_ / name; }

    test::ScratchDir home_;
};

// Regular files are counted before and after, so any file the check writes shows up as a
// difference.
TEST_F(ScriptCheckTest, TheDemoChecksClean) {
    const auto before = fs::recursive_directory_iterator(home_.Path());
    std::size_t files = 0;
    for (const auto& e : before)
        files += e.is_regular_file();
    const auto findings = CheckInstallation(home_.Path());
    EXPECT_TRUE(findings.empty()) << Describe(findings);
    // Nothing written: no settings file, no trace.
    std::size_t after = 0;
    for (const auto& e : fs::recursive_directory_iterator(home_.Path()))
        after += e.is_regular_file();
    EXPECT_EQ(after, files);
}

// A record whose byte count is written in lower case is sent upper-cased: the boot
// image it builds is the same.
TEST_F(ScriptCheckTest, LowerCaseByteCountInTheBootLoaderChecksClean) {
    // lines[1] is taken as the first data record; it needs more than 0x1A bytes so the second part
    // is not empty.
    auto lines = *ReadTextLines(Home("Rev1/BootExt.hex"));
    THexRecord rec;
    ASSERT_TRUE(ParseRecord(lines[1], rec));
    ASSERT_GT(rec.Count, 0x1A);
    // The first data record split in two, the first part with byte count 0x1A.
    lines[1] = MakeRecord(0, rec.Address, BytesToHex(rec.Data.data(), 0x1A));
    // Index 2 is the second digit of the byte count "1A", the only letter digit, which becomes
    // 'a'.
    lines[1][2] = 'a';
    lines.insert(lines.begin() + 2,
                 MakeRecord(0, static_cast<std::uint16_t>(rec.Address + 0x1A),
                            BytesToHex(rec.Data.data() + 0x1A, rec.Count - 0x1A)));
    std::ofstream out(Home("Rev1/BootExt.hex"), std::ios::binary);
    for (const std::string& line : lines)
        out << line << "\r\n";
    out.close();
    const auto findings = CheckInstallation(home_.Path());
    EXPECT_TRUE(findings.empty()) << Describe(findings);
}

TEST_F(ScriptCheckTest, FindsEachPlantedFaultWithItsFileAndLine) {
    // Shorthand for the error column of the table below.
    const bool E = true; // error; false: warning
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool error;
        std::string file;   // relative to the installation
        std::string lineOf; // text of the line the finding points at; empty: whole file
        std::string message;
    };
    const Case cases[] = {
        {"missing firmware file", [&] { fs::remove(Home("Dev5/Firmware.hex")); }, E,
         "Dev5/script.ini", "Th=Firmware.hex", "Unable to load"},
        {"misspelt subroutine", [&] { Edit(Home("script.ini"), "Xs2=Identify", "Xs2=Identfy"); }, E,
         "script.ini", "Xs2=Identfy", "Section [Identfy] does not exist"},
        {"repeated key",
         [&] {
             // A second #p line in the same section is reported as a warning.
             Edit(Home("script.ini"), "#p=Demo complete: restarting the application\n",
                  "#p=Demo complete: restarting the application\n#p=twice\n");
         },
         false, "script.ini", "#p=twice", "repeats line"},
        {"unknown instruction in a revision script",
         [&] { Edit(Home("Rev1/script.ini"), "Le=BootExt.hex", "Le=BootExt.hex\nYq=1"); }, E,
         "Rev1/script.ini", "Yq=1", "Invalid instruction (Yq=1)"},
        {"unknown modifier of H", [&] { Edit(Home("Dev5/script.ini"), "Hu=2", "Hq=2"); }, E,
         "Dev5/script.ini", "Hq=2", "Invalid instruction (Hq=2)"},
        {"byte operand out of range", [&] { Edit(Home("Dev5/script.ini"), "Sb=17", "Sb=300"); }, E,
         "Dev5/script.ini", "Sb=300", "Invalid operand (Sb=300)"},
        {"control line not known", [&] { Edit(Home("Dev5/script.ini"), "Hs=DTR", "Hs=DSR"); }, E,
         "Dev5/script.ini", "Hs=DSR", "Invalid operand (Hs=DSR)"},
        {"missing mask file", [&] { fs::remove(Home("Dev5/Logic.mask")); }, E, "Dev5/script.ini",
         "Tj=Logic.vec", "Error loading SVF files"},
        {"vector line not a record", [&] { Edit(Home("Dev5/Logic.vec"), ":", "#"); }, E,
         "Dev5/Logic.vec", "#", "Invalid HEX file"},
        {"boot loader image with a bad line", [&] { Edit(Home("Rev1/BootExt.hex"), ":", ";"); }, E,
         "Rev1/BootExt.hex", ";", "Invalid HEX file"},
        {"missing mini boot command file", [&] { fs::remove(Home("Rev1/MiniBoot.txt")); }, E,
         "Rev1/script.ini", "Lm=MiniBoot.txt", "Unable to load"},
        {"call of a missing file",
         [&] { Edit(Home("script.ini"), "[Finish]\n", "[Finish]\nXf=Missing.ini\n"); }, E,
         "script.ini", "Xf=Missing.ini", "Missing.ini"},
        {"line without an equals sign", [&] { Edit(Home("Dev5/script.ini"), "Kg=", "Kg"); }, false,
         "Dev5/script.ini", "Kg", "Line without \"=\""},
        {"section nothing calls",
         [&] { Edit(Home("script.ini"), "[Finish]\n", "[Orphan]\n#p=x\n\n[Finish]\n"); }, false,
         "script.ini", "[Orphan]", "never called"},
        {"component without a section",
         [&] {
             // The component Extra has no section, giving a warning against the whole Rev.lst.
             TCryptedStringList rev;
             rev.Lines = {"[Rev1]", "Firmware=Boot,Application,Extra", "Logic=CPLD"};
             rev.SaveToFile(Home("Rev.lst"), kListKey);
         },
         false, "Rev.lst", "", "Component 'Extra'"},
        {"device type without a script folder", [&] { fs::remove_all(Home("Dev12")); }, false,
         "script.ini", "Xd=", "device type 12"},
        {"corrupt device list",
         [&] {
             // Flipping one bit in the middle of the scrambled file makes it unreadable as a
             // device list.
             std::string bytes = test::ReadAll(Home("Dev.lst"));
             bytes[bytes.size() / 2] ^= 0x20;
             std::ofstream(Home("Dev.lst"), std::ios::binary) << bytes;
         },
         E, "Dev.lst", "", "Incorrect device list file."},
        {"no product file", [&] { fs::remove(Home("Product.ini")); }, E, "Product.ini", "",
         "Invalid installation."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Recopied for each case so planted faults do not build up; the copy made in SetUp serves
        // only the first case.
        fs::remove_all(home_.Path());
        fs::copy(kDemo, home_.Path(), fs::copy_options::recursive);
        c.plant();
        const auto findings = CheckInstallation(home_.Path());
        const std::string file = Home(c.file);
        // Looked up after planting, so the expected line follows any lines the edit added.
        const int line = c.lineOf.empty() ? 0 : LineOf(file, c.lineOf);
        ASSERT_NE(line, -1);
        bool found = false;
        // One matching finding is enough; any other findings do not fail the case.
        for (const auto& f : findings)
            found = found || (f.File == file && f.Line == line &&
                              (f.Severity == TCheckSeverity::Error) == c.error &&
                              f.Message.find(c.message) != std::string::npos);
        EXPECT_TRUE(found) << "expected " << file << ":" << line << " " << c.message << "\n"
                           << Describe(findings);
    }
}

TEST_F(ScriptCheckTest, ScriptGivenInsteadOfTheMainScript) {
    const std::string script = home_.Write("mine.ini", "[MAIN]\nZ=\nXs=Nowhere\n");
    const auto findings = CheckInstallation(home_.Path(), script);
    ASSERT_EQ(findings.size(), 1u) << Describe(findings);
    EXPECT_EQ(findings[0].File, script);
    EXPECT_EQ(findings[0].Line, 3);
}

} // namespace
} // namespace zentrel
