/*
 * Tests the HEX transfer engine behind the "Th" instruction: it sends an erase record, then each
 * line of the file in turn, taking ".1\r" as acceptance and resending a line refused with ".0\r".
 * The fixture allows updates and verbose output. Each test scripts the link's Responder, runs or
 * steps the host, and checks the sent lines, the result flags and message, progress, verbose lines
 * and the engine's state. Other cases cover stray and late replies, the refusal limit, bad or
 * missing files, file-name lookup, which keys are claimed, and Reset.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "EngineFixture.h"
#include "engines/GestProgHEX.h"
#include "engines/GestProgJTAG.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;

// Responders compare against this record to tell the erase apart from file lines.
const std::string kErase = ":0000001DE3\r";
const std::string kTooMany = "Too many transmission errors. Please check your cable.";

class HexEngineTest : public test::EngineFixture<TGestProgHEX> {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        host_.UpdateAllowed = true;
        host_.Verbose = true;
    }
    std::string Path(const std::string& name) const { return dir_.string() + "/" + name; }
    // Accepts everything.
    void AcceptAll() {
        link_->Responder = [](const std::string&) { return std::string(".1\r"); };
    }
    // Runs "Th" to completion; the result is true even when the instruction fails.
    bool Run(const std::string& value = "firm.hex") { return host_.RunLine("Th", value); }
};

TEST_F(HexEngineTest, SendsEraseThenEveryLineAsItStands) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"crlf",
         ":020000040000FA\r\n:0400000001020304F2\r\n:00000001FF\r\n",
         {":020000040000FA", ":0400000001020304F2", ":00000001FF"}},
        {"mixed ends and no final end",
         ":0400000001020304F2\r:00000001FF\n:0100000041BE",
         {":0400000001020304F2", ":00000001FF", ":0100000041BE"}},
        // A count in lower case passes the file check; the link wants it upper case.
        {"lower-case count",
         ":0a00000000000000000000000000f6\r\n",
         {":0A00000000000000000000000000F6"}},
        // An empty line is sent as a lone CR; lower case and blanks go unchanged.
        {"empty line kept",
         ":04000000a102030452 \r\n\r\n:00000001FF\r\n",
         {":04000000a102030452 ", "", ":00000001FF"}},
        {"one line", ":00000001FF", {":00000001FF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("firm.hex", c.file);
        AcceptAll();
        link_->ClearSent();
        // Set to -7 so the checks below prove the engine writes both counters, which end at the
        // last line's index.
        host_.Position[0] = host_.Maximum[0] = -7;
        ASSERT_TRUE(Run());
        EXPECT_TRUE(host_.Success);
        EXPECT_FALSE(host_.Error);
        std::vector<std::string> expected = {kErase};
        for (const auto& l : c.lines)
            expected.push_back(l + "\r");
        // The erase goes first, then each line with a CR in place of its file ending.
        EXPECT_EQ(link_->Sent(), expected);
        EXPECT_EQ(host_.Maximum[0], static_cast<int>(c.lines.size()) - 1);
        EXPECT_EQ(host_.Position[0], static_cast<int>(c.lines.size()) - 1);
        EXPECT_EQ(engine_->State, TGestProgHEX::TState::Idle);
        EXPECT_TRUE(engine_->Lines.empty());
    }
    // Erasing is announced before the transfer line, which names the full file path.
    EXPECT_EQ(host_.VerboseLines.front(), "Erasing...");
    EXPECT_EQ(host_.VerboseLines.at(1), "Transferring file " + Path("firm.hex"));
}

TEST_F(HexEngineTest, RefusedLinesAreResentUpToThreeHundredRefusalsPerInstruction) {
    // Refusals spread over all lines (30 before each acceptance): 300 in total pass,
    // the 301st fails wherever it falls.
    std::string file;
    // Twelve identical lines, so where the failure falls depends only on the refusal count.
    for (int i = 0; i < 12; ++i)
        file += ":00000001FF\r\n";
    Write("firm.hex", file);
    for (int refusals : {0, 1, 300, 301}) {
        SCOPED_TRACE(refusals);
        int left = refusals, lines = 0;
        link_->Responder = [&](const std::string& sent) -> std::string {
            if (sent == kErase)
                return ".1\r";
            if (++lines % 31 == 0 || left == 0)
                return ".1\r";
            --left;
            return ".0\r";
        };
        link_->ClearSent();
        ASSERT_TRUE(Run());
        if (refusals <= TGestProgHEX::kMaxRefusals) {
            EXPECT_TRUE(host_.Success);
            EXPECT_FALSE(host_.Error);
            EXPECT_EQ(link_->Sent().size(), 1u + 12u + refusals);
        } else {
            EXPECT_FALSE(host_.Success);
            EXPECT_TRUE(host_.Error);
            EXPECT_EQ(host_.ResultMessage, kTooMany);
            EXPECT_EQ(lines, 311); // 10 lines passed with 300 refusals; the next refusal ends it
            // Index 10 is the eleventh line, the one whose refusal ended the run.
            EXPECT_EQ(host_.Position[0], 10);
        }
    }
}

TEST_F(HexEngineTest, SameLineIsResentAfterRefusal) {
    Write("firm.hex", ":0100000041BE\r\n:0100010042BC\r\n");
    int n = 0;
    link_->Responder = [&](const std::string& sent) -> std::string {
        if (sent == kErase)
            return ".1\r";
        // The second file-line send is the first try of the second line.
        return ++n == 2 ? ".0\r" : ".1\r"; // refuse the first try of B
    };
    ASSERT_TRUE(Run());
    EXPECT_TRUE(host_.Success);
    EXPECT_EQ(link_->Sent(), (std::vector<std::string>{kErase, ":0100000041BE\r", ":0100010042BC\r",
                                                       ":0100010042BC\r"}));
}

TEST_F(HexEngineTest, StrayRepliesAreIgnoredWhileWaitingForTheAcknowledgement) {
    Write("firm.hex", ":0100000041BE\r\n");
    std::vector<std::pair<int, int>> progress;
    buffer_->OnProgressPosition = [&](int i, int v) { progress.emplace_back(i, v); };
    link_->Responder = [](const std::string& sent) -> std::string {
        if (sent == kErase)
            return ".1\r";
        // garbage, a device-type record, a progress report, a bad checksum, then the ack
        return "noise\r:020000150001E8\r:020000250102D6\r:00000014ED\r.1\r";
    };
    ASSERT_TRUE(Run());
    EXPECT_TRUE(host_.Success);
    EXPECT_EQ(link_->Sent().size(), 2u);
    // Only the progress record, type 0x25, reaches OnProgressPosition, as index 0 with value
    // 0x0102. The bad-checksum record differs from ":00000014EC" only in its last byte and is
    // passed over like the rest, so nothing is resent.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 0x0102}}));
}

TEST_F(HexEngineTest, WaitsForAReplyThatArrivesLater) {
    Write("firm.hex", ":0100000041BE\r\n");
    link_->Responder = [](const std::string& sent) {
        return sent == kErase ? std::string(".1\r") : std::string();
    };
    host_.SetLine("Th", "firm.hex");
    // With no reply the engine stays in WaitAck; "." alone is not yet an acknowledgement, and the
    // "1\r" that completes it is.
    for (int i = 0; i < 20; ++i)
        host_.OnStepEngines();
    EXPECT_EQ(engine_->State, TGestProgHEX::TState::WaitAck);
    EXPECT_TRUE(host_.Claimed);
    link_->Receive(".");
    host_.OnStepEngines();
    EXPECT_TRUE(host_.Claimed);
    link_->Receive("1\r");
    host_.OnStepEngines(); // acknowledged
    host_.OnStepEngines(); // no lines left: success
    host_.OnStepEngines(); // releases the claim
    EXPECT_FALSE(host_.Claimed);
    EXPECT_TRUE(host_.Success);
}

TEST_F(HexEngineTest, FailuresEndTheInstructionWithTheirMessage) {
    struct Case {
        const char* name;
        bool allowed;
        const char* file; // nullptr: no file
        std::string eraseReply;
        std::string lineReply;
        bool error;
        std::string message; // "%p" stands for the file path
        std::size_t sent;
    };
    // An empty file is reported only after the erase has gone out, and without the error flag; a
    // refused update sends nothing and is no error either. A type-0x13 record answering the erase
    // is "Invalid response", but answering a line it is "Unknown command.".
    const std::vector<Case> cases = {
        {"update not allowed", false, ":0100000041BE\r\n", ".1\r", ".1\r", false,
         "Update not allowed !!!", 0},
        {"missing file", true, nullptr, ".1\r", ".1\r", true, "Unable to load %p !", 0},
        {"empty file", true, "", ".1\r", ".1\r", false, "File %p is empty !", 1},
        {"erase refused", true, ":0100000041BE\r\n", ".0\r", ".1\r", true, "Unknown command.", 1},
        {"erase unknown", true, ":0100000041BE\r\n", ":00000013ED\r", ".1\r", true,
         "Invalid response", 1},
        {"erase odd record", true, ":0100000041BE\r\n", ":020000150001E8\r", ".1\r", true,
         "Invalid response", 1},
        {"line unknown", true, ":0100000041BE\r\n:0100010042BC\r\n", ".1\r", ":00000013ED\r", true,
         "Unknown command.", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed each time so the missing-file case finds no file left by an earlier case.
        fs::remove(dir_ / "firm.hex");
        if (c.file)
            Write("firm.hex", c.file);
        host_.UpdateAllowed = c.allowed;
        link_->Responder = [&](const std::string& sent) {
            return sent == kErase ? c.eraseReply : c.lineReply;
        };
        link_->ClearSent();
        ASSERT_TRUE(Run());
        std::string message = c.message;
        if (auto p = message.find("%p"); p != std::string::npos)
            message.replace(p, 2, Path("firm.hex"));
        EXPECT_FALSE(host_.Success);
        EXPECT_EQ(host_.Error, c.error);
        EXPECT_EQ(host_.ResultMessage, message);
        EXPECT_EQ(link_->Sent().size(), c.sent);
        // Every failure leaves the buffer and the line list empty.
        EXPECT_TRUE(buffer_->GetText().empty());
        EXPECT_TRUE(engine_->Lines.empty());
    }
}

// A file that is not all records is refused before the erase: the device keeps
// its firmware, and the message names the file and the line.
TEST_F(HexEngineTest, BadFileFailsBeforeTheErase) {
    struct Case {
        const char* name;
        std::string file;
        int line;
    };
    const Case cases[] = {
        {"junk line", ":0100000041BE\r\nhello\r\n:00000001FF\r\n", 2},
        {"bad checksum", ":0100000041BE\r\n\r\n:0100010042BD\r\n", 3},
        {"non-hex digits", ":01000000ZZFF\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("firm.hex", c.file);
        AcceptAll();
        link_->ClearSent();
        ASSERT_TRUE(Run());
        EXPECT_TRUE(host_.Error);
        EXPECT_EQ(host_.ResultMessage, "Invalid HEX file " + Path("firm.hex") + " (line " +
                                           std::to_string(c.line) + ").");
        EXPECT_TRUE(link_->Sent().empty());
    }
}

TEST_F(HexEngineTest, ErasingIsShownBeforeTheFileFailsToLoad) {
    // The erase is announced before the file loads, so a missing file still shows it although
    // nothing is sent.
    ASSERT_TRUE(Run("absent.hex"));
    EXPECT_EQ(host_.VerboseLines, std::vector<std::string>{"Erasing..."});
    EXPECT_TRUE(host_.Error);
}

TEST_F(HexEngineTest, FileNamesWithBackslashesAndOtherCaseAreFound) {
    Write("Sub/Firm.HEX", ":0100000041BE\r\n");
    AcceptAll();
    // Backslashes act as separators and the name matches regardless of case.
    ASSERT_TRUE(Run("sub\\firm.hex"));
    EXPECT_TRUE(host_.Success) << host_.ResultMessage;
    EXPECT_EQ(link_->Sent(), (std::vector<std::string>{kErase, ":0100000041BE\r"}));
}

TEST_F(HexEngineTest, ClaimsOnlyTheHexTransferAndLeavesOthersAlone) {
    TGestProgJTAG jtag(*buffer_, host_);
    host_.Engines = {engine_.get(), &jtag};
    host_.UpdateAllowed = false; // whoever claims ends at once without traffic
    struct Case {
        const char* key;
        bool hex, jtag;
    };
    // Only "Th" and keys extending it go to the HEX engine, and "Tj" to JTAG; a bare "T", other
    // letters and lower case go to neither and leave the claim unset.
    for (const Case& c : std::vector<Case>{{"Th", true, false},
                                           {"Tj", false, true},
                                           {"Th2", true, false},
                                           {"T", false, false},
                                           {"T1", false, false},
                                           {"th", false, false},
                                           {"Lh", false, false},
                                           {"C", false, false}}) {
        SCOPED_TRACE(c.key);
        host_.Claimed = false;
        host_.SetLine(c.key, "firm.hex");
        host_.OnStepEngines();
        EXPECT_EQ(engine_->State != TGestProgHEX::TState::Idle, c.hex);
        EXPECT_EQ(jtag.State != TGestProgJTAG::TState::Idle, c.jtag);
        EXPECT_EQ(host_.Claimed, c.hex || c.jtag);
        host_.OnStepEngines(); // declined: update not allowed
        host_.OnStepEngines(); // released
        EXPECT_FALSE(host_.Claimed);
    }
    EXPECT_TRUE(link_->Sent().empty());
}

TEST_F(HexEngineTest, ResetInTheMiddleReturnsToIdle) {
    Write("firm.hex", ":0100000041BE\r\n:0100010042BC\r\n");
    link_->Responder = [](const std::string& sent) {
        return sent == kErase ? std::string(".1\r") : std::string();
    };
    host_.SetLine("Th", "firm.hex");
    for (int i = 0; i < 5; ++i)
        host_.OnStepEngines();
    ASSERT_EQ(engine_->State, TGestProgHEX::TState::WaitAck);
    engine_->ErrorCount = 12;
    // Reset takes the engine from its wait back to Idle, clearing the error count and the loaded
    // lines.
    engine_->Reset();
    EXPECT_EQ(engine_->State, TGestProgHEX::TState::Idle);
    EXPECT_EQ(engine_->ErrorCount, 0);
    EXPECT_TRUE(engine_->Lines.empty());
    EXPECT_TRUE(host_.Claimed); // the host clears its claim flag itself
}

} // namespace
} // namespace zentrel
