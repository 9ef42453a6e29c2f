/*
 * Tests of TGestProgBootExt run through the fixture's FakeHost and a FakeLink whose Responder
 * returns the device's reply to each line sent. Each test writes ext.hex into the script folder,
 * runs an "Le" (upload) or "Lu" (erase) line, and checks the lines sent along with host_.Success,
 * host_.Error and ResultMessage. An upload sends the start command, then every file line, then a
 * checksum query. The reply to that query is compared with a 16-bit sum the engine builds over a
 * RAM window taken from RamMap. Refusals in the transfer and in the query count toward one shared
 * limit.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "EngineFixture.h"
#include "engines/GestProgBootExt.h"
#include "formats/IntelHex.h"
#include "formats/UtilsConvert.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Commands exactly as the engine sends them, trailing carriage return included; responders compare
// sent lines with these to tell the phases apart.
const std::string kUpload = ":00000018E8\r";
const std::string kQuery = ":00000019E7\r";
const std::string kErase = ":00000028D8\r";
const std::string kTooMany = "Too many transmission errors. Please check your cable.";

// Loader image: bytes 1 2 3 4 at 0x40000000. Over the default window (0x7500 bytes
// of 0xFF around them) the image sums to 0x870E.
const std::string kLoader = ":020000044000BA\r\n:0400000001020304F2\r\n:00000001FF\r\n";
// kLoader as the link receives it: each line loses its "\n" and keeps its "\r".
const Lines kLoaderLines = {":020000044000BA\r", ":0400000001020304F2\r", ":00000001FF\r"};
// Worked out: 0x74FC bytes of 0xFF give 7636740, adding 1+2+3+4 gives 7636750, and the low 16 bits
// of that are 0x870E.
constexpr std::uint16_t kLoaderSum = 0x870E;

// The device's checksum answer: a type-0x19 record at address 0 carrying the sum's hex digits,
// closed by CR.
std::string SumReply(const std::string& dataHex) {
    return MakeRecord(0x19, 0, dataHex) + "\r";
}

class BootExtTest : public test::EngineFixture<TGestProgBootExt> {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        Device("870E");
    }
    // A device that accepts everything and reports `sum` (hex digits, as sent).
    void Device(const std::string& sum) {
        sum_ = sum;
        // The lambda captures this and reads sum_ only when it is called, so the string must live
        // in the fixture rather than in the argument.
        link_->Responder = [this](const std::string& sent) -> std::string {
            return sent == kQuery ? SumReply(sum_) : ".1\r";
        };
    }
    // ClearSent first, so Sent() afterwards holds only this upload's lines.
    bool Upload(const std::string& file) {
        Write("ext.hex", file);
        link_->ClearSent();
        return host_.RunLine("Le", "ext.hex");
    }

    std::string sum_;
};

TEST_F(BootExtTest, UploadsTheLinesAndComparesTheImageChecksum) {
    struct Case {
        const char* name;
        std::string reply; // the device's answer to the checksum query
        bool success;
        const char* message;
    };
    // Only the first four hex digits count, high byte first: "0E87" fails and trailing "99" is
    // ignored. An acknowledgement, or a sum of one byte, is skipped while the engine waits for a
    // usable answer.
    const std::vector<Case> cases = {
        {"equal", SumReply("870E"), true, ""},
        {"different", SumReply("870F"), false, "Checksum error"},
        {"swapped bytes", SumReply("0E87"), false, "Checksum error"},
        {"extra bytes ignored", SumReply("870E99"), true, ""},
        // An acknowledgement and a reply too short for a sum are not the answer.
        {"stray replies first", ".1\r" + SumReply("87") + SumReply("870E"), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link_->Responder = [&](const std::string& sent) {
            return sent == kQuery ? c.reply : std::string(".1\r");
        };
        ASSERT_TRUE(Upload(kLoader));
        Lines expected = {kUpload};
        expected.insert(expected.end(), kLoaderLines.begin(), kLoaderLines.end());
        expected.push_back(kQuery);
        EXPECT_EQ(link_->Sent(), expected);
        EXPECT_EQ(host_.Success, c.success);
        EXPECT_FALSE(host_.Error);
        EXPECT_EQ(host_.ResultMessage, c.message);
        // The progress maximum is the file's three lines, and the last position reached is 2.
        EXPECT_EQ(host_.Maximum[0], 3);
        EXPECT_EQ(host_.Position[0], 2);
        EXPECT_TRUE(engine_->Lines.empty());
    }
    EXPECT_EQ(host_.VerboseLines.front(), "Upload Extended Boot");
}

TEST_F(BootExtTest, ChecksumFollowsTheRamMapAndTheFileContent) {
    struct Case {
        const char* name;
        std::string file;
        std::uint32_t windowEnd; // MAP_FUNC_BOOTEXT2MINI_END
        std::uint16_t sum;
        std::size_t lines;
    };
    // The window runs from 0x40000000 to windowEnd inclusive: ending at 0x40000000 covers one byte
    // (sum 1), and ending at 0x40000003 covers 1+2+3+4 = 0x0A.
    const std::vector<Case> cases = {
        {"default window", kLoader, 0x400074FF, kLoaderSum, 3},
        {"one byte", kLoader, 0x40000000, 0x0001, 3},
        {"four bytes", kLoader, 0x40000003, 0x000A, 3},
        // Lines after the end-of-file record are sent but do not count.
        {"after end of file", kLoader + ":0100000055AA\r\n", 0x40000003, 0x000A, 4},
        // Data beyond the 32 KiB window do not build: the local sum is 0.
        {"outside the window", ":020000044001B9\r\n:0100000055AA\r\n", 0x400074FF, 0, 2},
        // A start-address record holds no memory data.
        {"start address", ":0400000540000000B7\r\n" + kLoader, 0x40000003, 0x000A, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_->RamMap[MAP_FUNC_BOOTEXT2MINI_END] = c.windowEnd;
        // The device reports the sum the image should have, or 1 where it is 0 locally.
        char hex[5];
        // When the local sum is 0, the device reports 1, so that case must fail with a checksum
        // error.
        std::snprintf(hex, sizeof hex, "%04X", c.sum ? c.sum : 1);
        Device(hex);
        ASSERT_TRUE(Upload(c.file));
        EXPECT_EQ(host_.Success, c.sum != 0);
        EXPECT_EQ(host_.ResultMessage, c.sum ? "" : "Checksum error");
        // Start command and query, plus every file line, including lines after the end-of-file
        // record.
        EXPECT_EQ(link_->Sent().size(), 2u + c.lines);
    }
}

TEST_F(BootExtTest, RefusalsAreCountedOverTransferAndChecksumQuery) {
    struct Case {
        int inTransfer, inQuery; // refusals the device gives in each phase
        bool success, error;
        std::string message;
        int lines, queries; // transmissions in each phase
    };
    // The limit is 300 refusals shared by both phases. 200+100 passes with 203 line sends and 101
    // queries. One more refusal in the query declines the run (Success and Error both false). 301
    // refusals in the transfer end it as an error before any query.
    const std::vector<Case> cases = {
        {0, 0, true, false, "", 3, 1},
        {200, 100, true, false, "", 203, 101},
        {0, 300, true, false, "", 3, 301},
        // The 301st refusal: a decline in the checksum query, an error in the transfer.
        {200, 101, false, false, kTooMany, 203, 101},
        {301, 0, false, true, kTooMany, 301, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.inTransfer) + "+" + std::to_string(c.inQuery));
        // Per-case copies of the budgets; the lambda captures them by reference, and
        // post-decrement gives exactly that many ".0" replies.
        int transfer = c.inTransfer, query = c.inQuery;
        int lines = 0, queries = 0;
        link_->Responder = [&](const std::string& sent) -> std::string {
            if (sent == kUpload)
                return ".1\r";
            if (sent == kQuery) {
                ++queries;
                return query-- > 0 ? ".0\r" : SumReply("870E");
            }
            ++lines;
            return transfer-- > 0 ? ".0\r" : ".1\r";
        };
        ASSERT_TRUE(Upload(kLoader));
        EXPECT_EQ(host_.Success, c.success);
        EXPECT_EQ(host_.Error, c.error);
        EXPECT_EQ(host_.ResultMessage, c.message);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(queries, c.queries);
    }
}

// A toolchain's HEX file: the build machine's objcopy writes the entry point as a
// start-address record, which holds no memory data and must not spoil the sum.
TEST_F(BootExtTest, ToolchainFileWithStartAddressVerifies) {
    std::string bytes;
    // The window holds 0x7500 bytes: 0x100 from the file (0 to 255, which sum to 32640) and the
    // rest 0xFF.
    std::uint32_t sum = (0x7500 - 0x100) * 0xFF;
    for (int i = 0; i < 0x100; ++i) {
        bytes += static_cast<char>(i);
        sum += static_cast<std::uint32_t>(i);
    }
    Write("boot.bin", bytes);
    const std::string command = "objcopy -I binary -O ihex --change-addresses 0x40000000 "
                                "--set-start 0x100 '" +
                                (dir_ / "boot.bin").string() + "' '" + (dir_ / "ext.hex").string() +
                                "' 2>/dev/null";
    // Without objcopy the file cannot be made, so the test is skipped rather than failed.
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "objcopy of binutils is not installed";
    std::ifstream in(dir_ / "ext.hex", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The test only covers its point if objcopy really wrote a type-03 or type-05 start record.
    ASSERT_TRUE(file.find(":04000003") != std::string::npos ||
                file.find(":04000005") != std::string::npos)
        << file;
    // The device reports the expected sum as four hex digits of its low 16 bits.
    Device(IntToHex(sum & 0xFFFF, 4));
    link_->ClearSent();
    ASSERT_TRUE(host_.RunLine("Le", "ext.hex"));
    EXPECT_TRUE(host_.Success) << host_.ResultMessage;
}

TEST_F(BootExtTest, UploadFailures) {
    struct Case {
        const char* name;
        const char* file; // nullptr: no file
        std::string startReply, lineReply;
        bool error;
        std::string message; // "%p": the file path
        std::size_t sent;
    };
    // A junk line is found before anything is sent. An empty file is found only after the start
    // command, and it declines the run rather than raising an error.
    const std::vector<Case> cases = {
        {"missing file", nullptr, ".1\r", ".1\r", true, "Unable to load %p !", 0},
        // Checked before the upload starts: nothing reaches the device.
        {"junk line", ":0100000041BE\r\nhello\r\n", ".1\r", ".1\r", true,
         "Invalid HEX file %p (line 2).", 0},
        {"start refused", ":0100000041BE\r\n", ".0\r", ".1\r", true, "Unknown command.", 1},
        {"start answered otherwise", ":0100000041BE\r\n", ":00000013ED\r", ".1\r", true,
         "Invalid response", 1},
        {"empty file after start", "", ".1\r", ".1\r", false, "File %p is empty !", 1},
        {"unknown command in transfer", ":0100000041BE\r\n:0100010042BC\r\n", ".1\r",
         ":00000013ED\r", true, "Unknown command.", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed each time, so a file left by an earlier case cannot satisfy the missing-file
        // case.
        fs::remove(dir_ / "ext.hex");
        if (c.file)
            Write("ext.hex", c.file);
        link_->Responder = [&](const std::string& sent) {
            return sent == kUpload ? c.startReply : c.lineReply;
        };
        link_->ClearSent();
        ASSERT_TRUE(host_.RunLine("Le", "ext.hex"));
        std::string message = c.message;
        // The engine reports the full path, built as the script folder plus the file name.
        if (auto p = message.find("%p"); p != std::string::npos)
            message.replace(p, 2, dir_.string() + "/ext.hex");
        EXPECT_FALSE(host_.Success);
        EXPECT_EQ(host_.Error, c.error);
        EXPECT_EQ(host_.ResultMessage, message);
        EXPECT_EQ(link_->Sent().size(), c.sent);
    }
}

TEST_F(BootExtTest, StrayRepliesDuringTheTransferAreIgnored) {
    link_->Responder = [](const std::string& sent) -> std::string {
        if (sent == kQuery)
            return SumReply("870E");
        if (sent == kUpload)
            return ".1\r";
        // Each data line first draws junk and a checksum-like record; the engine skips them up to
        // the ".1" acknowledgement, so no line is resent (5 sends: start, 3 lines, query).
        return "junk\r" + SumReply("1234") + ".1\r";
    };
    ASSERT_TRUE(Upload(kLoader));
    EXPECT_TRUE(host_.Success);
    EXPECT_EQ(link_->Sent().size(), 5u);
}

TEST_F(BootExtTest, EraseByReply) {
    struct Case {
        std::string reply;
        bool success, error;
        const char* message;
    };
    // "Lu" sends only the erase command, whatever file name follows, and judges the run by that
    // single reply.
    for (const Case& c : std::vector<Case>{{".1\r", true, false, ""},
                                           {".0\r", false, true, "Unknown command."},
                                           {SumReply("870E"), false, true, "Invalid response"}}) {
        SCOPED_TRACE(c.reply);
        link_->Responder = [&](const std::string&) { return c.reply; };
        link_->ClearSent();
        host_.VerboseLines.clear();
        ASSERT_TRUE(host_.RunLine("Lu", "ignored.hex"));
        EXPECT_EQ(link_->Sent(), Lines{kErase});
        EXPECT_EQ(host_.VerboseLines, Lines{"Erase Extended Boot"});
        EXPECT_EQ(host_.Success, c.success);
        EXPECT_EQ(host_.Error, c.error);
        EXPECT_EQ(host_.ResultMessage, c.message);
    }
}

TEST_F(BootExtTest, ClaimsItsTwoModifiersOnly) {
    // None of these keys is "Le" or "Lu", so Step must leave the line unclaimed; Claimed is reset
    // for each key.
    for (const char* key : {"Lm", "L", "L1", "le", "Te"}) {
        SCOPED_TRACE(key);
        host_.Claimed = false;
        host_.SetLine(key, "ext.hex");
        engine_->Step();
        EXPECT_FALSE(host_.Claimed);
    }
}

} // namespace
} // namespace zentrel
