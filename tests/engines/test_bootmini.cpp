/*
 * Drives the mini boot loader engine through the shared engine fixture: the "Lm" instruction plays
 * a command file line by line over a scripted link, and the "C" family queries the boot checksum
 * and compares it. Each test installs a Responder that answers every transmission, then either
 * runs the instruction to its end or steps the host by hand. It then checks what was sent, the
 * host's result flags and message, its progress counters and the engine's state. A manual clock
 * installed through TScopedClock makes pacing and reply timeouts measurable in exact ticks.
 */
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "engines/GestProgBootMini.h"
#include "formats/IntelHex.h"
#include "formats/Tick.h"

namespace zentrel {
namespace {

class BootMiniTest : public test::EngineFixture<TGestProgBootMini> {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // A boot loader that accepts everything.
        link_->Responder = [](const std::string& sent) -> std::string {
            // Lines holding a blank, such as "E 100" but also " D4", get the result reply "0"; all
            // others, checksum lines included, get "OK".
            return sent.find(' ') != std::string::npos ? "0\r\n" : "OK\r\n";
        };
    }
    // Clears the link's record so Sent() holds only this run; the return value is RunLine's, which
    // stays true when the instruction itself fails.
    bool Play(const std::string& file) {
        Write("boot.txt", file);
        link_->ClearSent();
        return host_.RunLine("Lm", "boot.txt");
    }

    // Declared before scoped_ so it is built first and destroyed last, outliving the scope that
    // installs it.
    TManualClock clock_;
    TScopedClock scoped_{clock_};
};

using Lines = std::vector<std::string>;

TEST_F(BootMiniTest, EachLineKindIsSentAndPacedAsItAsks) {
    // command line, two data lines, checksum line, empty line, data line with a leading
    // space, trailing data line without a checksum line after it.
    ASSERT_TRUE(Play("E 100\r\nD1\nD2\r\nK 5A\r\n\r\n D4\r\nD5"));
    EXPECT_TRUE(host_.Success);
    EXPECT_FALSE(host_.Error);
    // The "K" line sends only its argument, the empty line sends nothing and the leading blank of
    // " D4" is kept; each line ends in a lone CR whatever its ending in the file.
    EXPECT_EQ(link_->Sent(), (Lines{"E 100\r", "D1\r", "D2\r", "5A\r", " D4\r", "D5\r"}));
    // 2 ms before each of the 6 transmissions, 1 ms after each of the 4 data lines.
    EXPECT_EQ(GetTickCount() - 1000, 6u * 2 + 4u * 1);
    // Maximum counts all seven file lines, the empty one included; Position ends on the last
    // index, 6.
    EXPECT_EQ(host_.Maximum[0], 7);
    EXPECT_EQ(host_.Position[0], 6);
    EXPECT_TRUE(engine_->Lines.empty());
    EXPECT_EQ(engine_->State, TGestProgBootMini::TState::Idle);
}

// A RESEND reply to "22" makes the engine send again the lines since the previous checksum or
// command line, then the checksum again; "resent" limits this to the first "22", and being
// declared inside the loop it starts false for each case.
TEST_F(BootMiniTest, ResendRepeatsTheBlockBeforeTheChecksumLine) {
    struct Case {
        const char* name;
        std::string file;
        Lines sent;
    };
    // In the third case only "22" is repeated: the command line before the checksum is not part of
    // the block.
    const std::vector<Case> cases = {
        {"later block",
         "E 1\r\nD1\r\nK 11\r\nD2\r\nD3\r\nK 22\r\n",
         {"E 1\r", "D1\r", "11\r", "D2\r", "D3\r", "22\r", "D2\r", "D3\r", "22\r"}},
        {"first block resends from the top",
         "D1\r\nD2\r\nK 22\r\nE 1\r\n",
         {"D1\r", "D2\r", "22\r", "D1\r", "D2\r", "22\r", "E 1\r"}},
        {"checksum right after a command", "E 1\r\nK 22\r\n", {"E 1\r", "22\r", "22\r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool resent = false;
        link_->Responder = [&](const std::string& sent) -> std::string {
            if (sent == "22\r" && !resent) {
                resent = true;
                return "RESEND\r\n";
            }
            return sent.find(' ') != std::string::npos ? "0\r\n" : "OK\r\n";
        };
        ASSERT_TRUE(Play(c.file));
        EXPECT_TRUE(host_.Success);
        EXPECT_EQ(link_->Sent(), c.sent);
    }
}

// The expected reply is looked for within a complete line, so "junk OK" and "10" pass because they
// contain it; a checksum line wants "OK", a line with a blank wants "0". A wrong checksum reply
// gives "Unknown command.", a wrong result reply "Communication error.".
TEST_F(BootMiniTest, RepliesAreSearchedForAfterAFullLine) {
    struct Case {
        const char* line;  // the one line of the file
        std::string reply; // the device's answer to it
        bool success;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"K 5A", "OK\r\n", true, ""},
        {"K 5A", "junk OK\r\n", true, ""},
        // An empty line before the reply is no reply of its own.
        {"K 5A", "\r\nOK\r\n", true, ""},
        {"K 5A", "NO\r\n", false, "Unknown command."},
        {"E 1", "0\r\n", true, ""},
        {"E 1", "10\r\n", true, ""},
        {"E 1", "\r\n\r\n0\r\n", true, ""},
        {"E 1", "1\r\n", false, "Communication error."},
        {"E 1", "OK\r\n", false, "Communication error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " / " + c.reply);
        link_->Responder = [&](const std::string&) { return c.reply; };
        ASSERT_TRUE(Play(std::string(c.line) + "\r\n"));
        EXPECT_EQ(host_.Success, c.success);
        EXPECT_EQ(host_.Error, !c.success);
        EXPECT_EQ(host_.ResultMessage, c.message);
        // The reply is consumed, so nothing is left in the buffer for the next instruction.
        EXPECT_TRUE(buffer_->GetText().empty());
    }
}

TEST_F(BootMiniTest, NoCompleteReplyWithinFiveSecondsFails) {
    struct Case {
        const char* line;
        const char* partial; // arrives, but is no complete reply
        const char* message;
    };
    // None of these ends a reply: "OK" lacks its line end, a bare CRLF is only an empty line and
    // "0\r" lacks the LF.
    for (const Case& c : std::vector<Case>{{"K 5A", "OK", "Timeout Checksum"},
                                           {"K 5A", "\r\n", "Timeout Checksum"},
                                           {"E 1", "0\r", "Timeout Result"}}) {
        SCOPED_TRACE(c.line);
        link_->Responder = [&](const std::string&) { return std::string(c.partial); };
        Write("boot.txt", std::string(c.line) + "\r\n");
        host_.SetLine("Lm", "boot.txt");
        for (int i = 0; i < 4; ++i) // claim, load, pace and send
            host_.OnStepEngines();
        // Ensures the engine is still waiting for a reply, so the timing below measures that wait.
        ASSERT_NE(engine_->State, TGestProgBootMini::TState::NextLine);
        // One tick short of kReplyTimeoutMs the instruction still runs; the next single tick
        // reaches the deadline and fails it with a message naming what was awaited.
        clock_.Advance(TGestProgBootMini::kReplyTimeoutMs - 1);
        host_.OnStepEngines();
        EXPECT_TRUE(host_.Claimed);
        EXPECT_FALSE(host_.Error);
        clock_.Advance(1);
        host_.OnStepEngines();
        EXPECT_TRUE(host_.Error);
        EXPECT_EQ(host_.ResultMessage, c.message);
        // Releasing the claim takes one further step after the failure.
        host_.OnStepEngines();
        EXPECT_FALSE(host_.Claimed);
    }
}

TEST_F(BootMiniTest, MissingFileFailsWithItsPath) {
    ASSERT_TRUE(host_.RunLine("Lm", "none.txt"));
    EXPECT_TRUE(host_.Error);
    // RunLine returns true and the failure shows only in Error and the message, which carries the
    // fixture's directory path.
    EXPECT_EQ(host_.ResultMessage, "Unable to load " + dir_.string() + "/none.txt !");
    EXPECT_TRUE(link_->Sent().empty());
}

// A damaged command file is refused before its first line is played.
TEST_F(BootMiniTest, DamagedFileFailsBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::string file;
        int line;
    };
    // The literal is split after \x01 because a hex escape would otherwise swallow the following
    // "D2". The record line differs only in its last byte from ":0100000041BE", which the HEX
    // tests accept.
    const Case cases[] = {
        {"control character",
         "A 40007580\r\nD1\x01"
         "D2\r\n",
         2},
        {"bad record line", "D1\r\n:0100000041BF\r\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link_->ClearSent();
        ASSERT_TRUE(Play(c.file));
        EXPECT_TRUE(host_.Error);
        // Line numbers count from 1; since nothing is sent, the whole file is checked before
        // playing starts.
        EXPECT_EQ(host_.ResultMessage, "Invalid command file " + dir_.string() +
                                           "/boot.txt (line " + std::to_string(c.line) + ").");
        EXPECT_TRUE(link_->Sent().empty());
    }
}

TEST_F(BootMiniTest, EmptyLinesCountButSendNothing) {
    // Four lines, three of them empty: Maximum 4 and Position 3 show that empty lines count as
    // progress.
    ASSERT_TRUE(Play("\r\n\r\nD1\r\n\r\n"));
    EXPECT_TRUE(host_.Success);
    EXPECT_EQ(link_->Sent(), Lines{"D1\r"});
    EXPECT_EQ(host_.Maximum[0], 4);
    EXPECT_EQ(host_.Position[0], 3);
}

// Every key sends the same query and shows the sum; "C" then succeeds whatever its value, "Cd"
// only on an exact case-sensitive match, "Ce" only on a mismatch, and an unknown modifier is an
// error. A failed comparison is neither success nor error.
TEST_F(BootMiniTest, BootChecksumIsShownAndComparedByModifier) {
    struct Case {
        const char* key;
        const char* value;
        bool success, error;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"C", "", true, false, ""},
        {"C", "FFFF", true, false, ""},
        {"Cd", "1A2B", true, false, ""},
        {"Cd", "1a2b", false, false, ""},
        {"Cd", "0000", false, false, ""},
        {"Ce", "1A2B", false, false, ""},
        {"Ce", "0000", true, false, ""},
        {"Cx", "1A2B", false, true, "Invalid instruction (Cx=1A2B)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        link_->Responder = [](const std::string& sent) -> std::string {
            if (sent != ":00000017E9\r")
                return "";
            // An acknowledgement, a checksum reply too short to hold the sum, then the sum.
            return ".1\r" + MakeRecord(0x17, 0, "1A") + "\r" + MakeRecord(0x17, 0, "1A2B") + "\r";
        };
        link_->ClearSent();
        host_.Lines.clear();
        ASSERT_TRUE(host_.RunLine(c.key, c.value));
        EXPECT_EQ(link_->Sent(), Lines{":00000017E9\r"});
        // The shown sum comes from the second record, so the shorter one before it was passed
        // over.
        EXPECT_EQ(host_.Lines.front(), "Boot Checksum : 1A2B");
        EXPECT_EQ(host_.Success, c.success);
        EXPECT_EQ(host_.Error, c.error);
        EXPECT_EQ(host_.ResultMessage, c.message);
    }
}

// Replies without a type-0x17 record keep the engine in WaitChecksum however many steps run; once
// the record arrives, one step reads it and the next releases the claim.
TEST_F(BootMiniTest, ChecksumQueryWaitsForItsRecord) {
    link_->Responder = [](const std::string&) { return std::string(".1\r.0\r"); };
    host_.SetLine("C", "");
    for (int i = 0; i < 10; ++i)
        host_.OnStepEngines();
    EXPECT_TRUE(host_.Claimed);
    EXPECT_EQ(engine_->State, TGestProgBootMini::TState::WaitChecksum);
    link_->Receive(MakeRecord(0x17, 0, "00FF") + "\r");
    host_.OnStepEngines();
    host_.OnStepEngines();
    EXPECT_FALSE(host_.Claimed);
    EXPECT_TRUE(host_.Success);
    EXPECT_EQ(host_.Lines, Lines{"Boot Checksum : 00FF"});
}

// Keys are case-sensitive: "C" with any suffix, and "Lm", are claimed, but not other "L" keys,
// "Tm" or lower-case "c". Reset and the cleared flag stop one case leaking into the next.
TEST_F(BootMiniTest, ClaimsTheCheckAndTheMiniBootLettersOnly) {
    struct Case {
        const char* key;
        bool claimed;
    };
    for (const Case& c : std::vector<Case>{{"C", true},
                                           {"Cd", true},
                                           {"C7", true},
                                           {"Lm", true},
                                           {"Le", false},
                                           {"L", false},
                                           {"c", false},
                                           {"Tm", false}}) {
        SCOPED_TRACE(c.key);
        engine_->Reset();
        host_.Claimed = false;
        host_.SetLine(c.key, "");
        engine_->Step();
        EXPECT_EQ(host_.Claimed, c.claimed);
    }
}

} // namespace
} // namespace zentrel
