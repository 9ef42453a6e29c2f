/*
 * Drives the JTAG engine through the host's "Tj" script command against a fake link whose
 * Responder lambda answers each sent line. Each run names a vector file (.svf) whose companions
 * with the same base name hold expected captures (.tdo) and masks (.mask), one line per vector.
 * The engine sends the prepare record, then every vector with CR added, and judges each reply:
 * plain vectors need ".1\r", while capture vectors are resent until a data record arrives and are
 * then compared under the mask. Results land in host_.Success, host_.Error and
 * host_.ResultMessage, while RunLine itself returns true even for failed runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "EngineFixture.h"
#include "engines/GestProgJTAG.h"
#include "formats/IntelHex.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The prepare record has type 0x1D and no data, so its checksum is 0x100 - 0x1D = 0xE3.
const std::string kPrepare = ":0000001DE3\r";
// Vector types: 0x41 is only acknowledged, 0x51 (bit 0x10) is answered with captured data.
const std::string kShift = MakeRecord(0x41, 0, "0102");
const std::string kCapture = MakeRecord(0x51, 0, "0304");
const std::string kCapture2 = MakeRecord(0x51, 1, "0506");

// Builds a device reply: a type-0x51 record carrying dataHex, ended by CR like every reply in
// these tests.
std::string Captured(const std::string& dataHex) {
    return MakeRecord(0x51, 0, dataHex) + "\r";
}

class JtagTest : public test::EngineFixture<TGestProgJTAG> {
protected:
    // UpdateAllowed is set because the engine otherwise refuses with "Update not allowed !!!" and
    // sends nothing; the default device captures "1234".
    void SetUp() override {
        EngineFixture::SetUp();
        host_.UpdateAllowed = true;
        Device("1234");
    }
    // Every line, the last included, ends with CR LF, so an empty string in lines becomes an empty
    // line of the file.
    void Write(const std::string& name, const Lines& lines) {
        std::string text;
        for (const auto& l : lines)
            text += l + "\r\n";
        EngineFixture::Write(name, text);
    }
    // Writes the three files of one set; the engine wants their line counts to match, one line per
    // vector.
    void WriteSet(const std::string& base, const Lines& vectors, const Lines& expected,
                  const Lines& masks) {
        Write(base + ".svf", vectors);
        Write(base + ".tdo", expected);
        Write(base + ".mask", masks);
    }
    // A device that acknowledges everything and captures `data` for capture vectors.
    void Device(const std::string& data) {
        capture_ = data;
        // The lambda reads capture_ at call time, so a later Device call changes the answer
        // without reinstalling anything. kPrepare is excluded by name because its type 0x1D also
        // has bit 0x10 set and would otherwise be answered with data.
        link_->Responder = [this](const std::string& sent) -> std::string {
            THexRecord rec;
            if (sent != kPrepare && ParseRecord(sent, rec) && (rec.RecType & 0x10))
                return Captured(capture_);
            return ".1\r";
        };
    }
    // Clearing the sent log first makes Sent() hold only this run's lines; RunLine's result only
    // says the script line was handled, so tests read the outcome from host_.
    bool Run(const std::string& value = "prog.svf") {
        link_->ClearSent();
        return host_.RunLine("Tj", value);
    }

    std::string capture_;
};

// The device captures "1234" from SetUp: under mask "FF00" only the first two digits are compared,
// "12" against "12", so "AB" is never looked at.
TEST_F(JtagTest, PlaysEveryVectorAndChecksCapturesUnderTheMask) {
    // Second capture is not checked (empty mask), whatever the device returns.
    WriteSet("prog", {kShift, kCapture, kCapture2}, {"", "12AB", "ZZ"}, {"", "FF00", ""});
    ASSERT_TRUE(Run());
    EXPECT_TRUE(host_.Success) << host_.ResultMessage;
    EXPECT_EQ(link_->Sent(), (Lines{kPrepare, kShift + "\r", kCapture + "\r", kCapture2 + "\r"}));
    // Maximum and Position end at the same value, so progress shows complete; VectorLines is
    // emptied and the engine is back to Idle after the run.
    EXPECT_EQ(host_.Maximum[0], 2);
    EXPECT_EQ(host_.Position[0], 2);
    EXPECT_TRUE(engine_->VectorLines.empty());
    EXPECT_EQ(engine_->State, TGestProgJTAG::TState::Idle);
}

TEST_F(JtagTest, CapturedDataAreComparedDigitByDigitUnderTheMask) {
    struct Case {
        const char* mask;
        const char* expected;
        const char* captured;
        bool pass;
    };
    // Each mask digit selects bits of the matching digits: with "FFFE", "4" (0100) and "5" (0101)
    // differ only in the masked-out lowest bit, so the case passes. The last two cases fail with
    // expected and captured data of different lengths.
    const std::vector<Case> cases = {
        {"FFFF", "1234", "1234", true},
        {"FFFF", "1234", "1235", false},
        {"FF0F", "1234", "12F4", true},
        {"FFFE", "1234", "1235", true},
        {"", "9999", "1234", true},
        // Lower-case digits count as 0.
        {"FFFF", "12ab", "1200", true},
        {"ffff", "1234", "9999", true},
        // A mask of another length leaves the captured data unmasked.
        {"FFF", "1234", "1234", true},
        {"000", "123", "1234", false},
        {"0000", "12345", "1234", false},
    };
    for (const auto& c : cases) {
        for (bool verbose : {false, true}) {
            SCOPED_TRACE(std::string(c.mask) + " " + c.expected + " " + c.captured +
                         (verbose ? " verbose" : ""));
            host_.Verbose = verbose;
            WriteSet("prog", {kShift, kCapture, kShift}, {"", c.expected, ""}, {"", c.mask, ""});
            Device(c.captured);
            ASSERT_TRUE(Run());
            EXPECT_EQ(host_.Success, c.pass);
            EXPECT_FALSE(host_.Error);
            std::string message = c.pass || !verbose ? "" : "Error while executing SVF line 1.";
            EXPECT_EQ(host_.ResultMessage, message);
            // A pass plays all three vectors after prepare (4 lines); a mismatch stops right after
            // the capture vector (3 lines).
            EXPECT_EQ(link_->Sent().size(), c.pass ? 4u : 3u);
        }
    }
}

TEST_F(JtagTest, CaptureVectorIsReplayedUntilDataComeBack) {
    WriteSet("prog", {kCapture}, {"1234"}, {"FFFF"});
    int replies = 0;
    // replies counts only vector replies, since the prepare record is answered before the switch.
    link_->Responder = [&](const std::string& sent) -> std::string {
        if (sent == kPrepare)
            return ".1\r";
        // acknowledgement, refusal, capture-type record without data, then the data
        switch (replies++) {
        case 0: return ".1\r";
        case 1: return ".0\r";
        case 2: return MakeRecord(0x51, 0, "") + "\r";
        default: return Captured("1234");
        }
    };
    ASSERT_TRUE(Run());
    EXPECT_TRUE(host_.Success);
    // Each of the three non-data replies makes the engine send the same capture vector again, so
    // it goes out four times before "1234" matches.
    EXPECT_EQ(link_->Sent(), (Lines{kPrepare, kCapture + "\r", kCapture + "\r", kCapture + "\r",
                                    kCapture + "\r"}));
}

TEST_F(JtagTest, AnythingButAcceptanceAfterAPlainVectorIsANack) {
    WriteSet("prog", {kShift, kShift}, {"", ""}, {"", ""});
    // The last reply is a type-0x13 record, which has bit 0x10 set but carries no data; like
    // ".0\r" and a data record, it is taken as a NACK after a plain vector.
    for (const std::string& reply :
         {std::string(".0\r"), Captured("1234"), MakeRecord(0x13, 0, "") + "\r"}) {
        SCOPED_TRACE(reply);
        link_->Responder = [&](const std::string& sent) {
            return sent == kPrepare ? std::string(".1\r") : reply;
        };
        ASSERT_TRUE(Run());
        EXPECT_FALSE(host_.Success);
        EXPECT_FALSE(host_.Error);
        EXPECT_EQ(host_.ResultMessage, "NACK");
        // The run stops at the first vector: prepare plus one line sent, and a NACK sets neither
        // Error nor a file-line message.
        EXPECT_EQ(link_->Sent().size(), 2u);
    }
}

TEST_F(JtagTest, Failures) {
    struct Case {
        const char* name;
        bool allowed;
        std::string prepareReply;
        Lines vectors, expected, masks; // the .mask file is left out when masks is {"-"}
        bool error;
        std::string message;
        std::size_t sent;
    };
    // Missing or mismatched .tdo and .mask files are found after the prepare record went out (1
    // line sent); a refused or unexpected prepare reply sets Error, while a refused update does
    // not.
    const std::vector<Case> cases = {
        {"update not allowed",
         false,
         ".1\r",
         {kShift},
         {""},
         {""},
         false,
         "Update not allowed !!!",
         0},
        {"prepare refused", true, ".0\r", {kShift}, {""}, {""}, true, "Unknown command.", 1},
        {"prepare answered otherwise",
         true,
         Captured("12"),
         {kShift},
         {""},
         {""},
         true,
         "Invalid response",
         1},
        {"mask file missing",
         true,
         ".1\r",
         {kShift},
         {""},
         {"-"},
         true,
         "Error loading SVF files.",
         1},
        {"line counts differ",
         true,
         ".1\r",
         {kShift, kShift},
         {"", ""},
         {""},
         true,
         "Error loading SVF files.",
         1},
        // A vector file that is not all records is refused before the device is
        // prepared; a blank line counts as bad, since every line is played.
        {"invalid vector",
         true,
         ".1\r",
         {kShift, ":0100004155"},
         {"", ""},
         {"", ""},
         true,
         "Invalid HEX file " + dir_.string() + "/prog.svf (line 2).",
         0},
        {"blank vector",
         true,
         ".1\r",
         {"", kShift},
         {"", ""},
         {"", ""},
         true,
         "Invalid HEX file " + dir_.string() + "/prog.svf (line 1).",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "prog.mask");
        WriteSet("prog", c.vectors, c.expected, c.masks);
        // The "-" marker writes a one-line mask file that is then deleted, so the set lacks its
        // .mask file.
        if (c.masks == Lines{"-"})
            fs::remove(dir_ / "prog.mask");
        host_.UpdateAllowed = c.allowed;
        // c is captured by reference; it outlives the Run call of the same iteration, and the next
        // iteration installs a new Responder.
        link_->Responder = [&](const std::string& sent) {
            return sent == kPrepare ? c.prepareReply : std::string(".1\r");
        };
        ASSERT_TRUE(Run());
        EXPECT_FALSE(host_.Success);
        EXPECT_EQ(host_.Error, c.error);
        EXPECT_EQ(host_.ResultMessage, c.message);
        EXPECT_EQ(link_->Sent().size(), c.sent);
        // VectorLines is emptied on every failure path too, so a failed run leaves no vectors
        // behind for the next one.
        EXPECT_TRUE(engine_->VectorLines.empty());
    }
}

TEST_F(JtagTest, EmptyFileSetSucceedsWithoutPlaying) {
    // Three zero-byte files: with no vectors to play, the run still sends prepare and succeeds.
    for (const char* name : {"prog.svf", "prog.tdo", "prog.mask"})
        std::ofstream(dir_ / name, std::ios::binary);
    ASSERT_TRUE(Run());
    EXPECT_TRUE(host_.Success);
    EXPECT_EQ(link_->Sent(), Lines{kPrepare});
}

TEST_F(JtagTest, CompanionFilesAreNamedFromTheVectorFile) {
    struct Case {
        const char* value;
        const char* vector;
        const char* expected;
        const char* mask;
    };
    // Only the last extension is replaced ("prog.tdo.svf" gives "prog.tdo.tdo"), a name without
    // extension is used as is with ".tdo" and ".mask" appended, and the third case shows a
    // backslash read as a folder separator and names found regardless of case.
    const std::vector<Case> cases = {
        {"prog.tdo.svf", "prog.tdo.svf", "prog.tdo.tdo", "prog.tdo.mask"},
        {"noext", "noext", "noext.tdo", "noext.mask"},
        {"Sub\\PROG.SVF", "sub/prog.svf", "sub/Prog.TDO", "sub/prog.mask"},
    };
    fs::create_directories(dir_ / "sub");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Write(c.vector, {kCapture});
        Write(c.expected, {"1234"});
        Write(c.mask, {"FFFF"});
        ASSERT_TRUE(Run(c.value));
        EXPECT_TRUE(host_.Success) << host_.ResultMessage;
        // Two lines: prepare and the single capture vector.
        EXPECT_EQ(link_->Sent().size(), 2u);
    }
}

TEST_F(JtagTest, ScriptFolderStaysAFolderSoTheNextFileStillResolves) {
    WriteSet("a", {kShift}, {""}, {""});
    WriteSet("b", {kShift}, {""}, {""});
    ASSERT_TRUE(Run("a.svf"));
    EXPECT_TRUE(host_.Success);
    // ScriptDir keeps its trailing "/" after the first run, so "b.svf" is found in the same
    // folder.
    EXPECT_EQ(host_.ScriptDir, dir_.string() + "/");
    ASSERT_TRUE(Run("b.svf"));
    EXPECT_TRUE(host_.Success) << host_.ResultMessage;
}

} // namespace
} // namespace zentrel
