/*
 * Checks TGestInstCourante against a fake host and a fake link whose device answers each
 * transmission with Reply, or with the matching entry of Replies. Each test runs lines through
 * host.RunLine and compares the exact records sent with the host's Success, Error and
 * ResultMessage. It also checks the host fields the engine writes, such as device type, options,
 * flags, status word and identifiers. Case tables cover acknowledgements, value replies, local
 * instructions that send nothing, operands refused before any request, and lines left unclaimed.
 * Single tests cover delays across the tick wrap, board revision folders and the ISP start pair.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "engines/GestProgInstCourante.h"
#include "formats/Text.h"
#include "formats/Tick.h"
#include "support/FakeHost.h"
#include "support/FakeLink.h"

namespace zentrel {
namespace {

using test::FakeHost;
using test::FakeLink;
using test::NewLink;

// Built from kDelayLetter, so the delay tests follow whatever letter the engine uses.
const std::string kDelayKey(1, kDelayLetter);
// The identifier the reply in DeviceIdentifierAgainstTheList carries; the ID tests expect it both
// on the printed line and in host.DeviceID.
const std::string kValidId = "28FF641E0F000034";

// One engine behind a real buffer; the fake device answers every transmission
// with Reply (or with the entry of Replies for that exact text).
class InstTest : public ::testing::Test {
protected:
    // NewLink fills link while buffer is built. The responder prefers an exact match in Replies
    // and falls back to Reply, which starts empty, so a test that sets neither gets silence.
    InstTest() : buffer(NewLink(link)), engine(buffer, host) {
        host.Engines = {&engine};
        host.KnownDeviceTypes = {5};
        link->Responder = [this](const std::string& sent) {
            for (auto& [request, answer] : Replies)
                if (request == sent)
                    return answer;
            return Reply;
        };
    }

    // Runs one line; true when the engine released its claim within maxSteps.
    bool Run(const std::string& key, const std::string& value, int maxSteps = 50) {
        // The default of 50 steps is small, so a line whose answer never comes returns false
        // instead of hanging the test.
        return host.RunLine(key, value, maxSteps);
    }

    // Steps return while the device stays silent; tests may install a manual clock.
    test::TSteppingClock stepping;
    // Declared before buffer and engine, so the clock scope is in place before they are built and
    // outlives both of them.
    TScopedClock steppingScope{stepping};
    FakeLink* link = nullptr;
    TCombuffer buffer;
    FakeHost host;
    TGestInstCourante engine;
    std::string Reply;
    std::vector<std::pair<std::string, std::string>> Replies;
};

// One instruction, the single record expected on the link, the scripted reply and the outcome the
// host should show.
struct Exchange {
    std::string key, value;
    std::string sent;  // the request line, carriage return included
    std::string reply; // what the device answers
    bool success, error;
    std::string message;
};

TEST_F(InstTest, RequestsAndAcknowledgements) {
    // Every case expects exactly one transmission and an empty receive text afterwards. The same
    // ".0" reply maps to a different message per instruction: "Unknown command." for #u and Hd,
    // "Error while writing DEV !" for Ds, and "Invalid response" for E and Zh. Z1 sends the same
    // record as Z.
    const Exchange cases[] = {
        {"#c", "", ":00000031CF\r", ".1\r", true, false, ""},
        {"#u", "", ":00000032CE\r", ".0\r", false, true, "Unknown command."},
        {"#l", "1;2;OK", ":020102304F4B31\r", ".1\r", true, false, ""},
        {"Bc", "5", ":0100051F00DB\r", ".1\r", true, false, ""},
        {"Bo", "5", ":0100051F01DA\r", ":0000002AD6\r", false, true, "Invalid response"},
        {"Ds", "300", ":02000015012CBC\r", ".1\r", true, false, ""},
        {"Ds", "300", ":02000015012CBC\r", ".0\r", false, true, "Error while writing DEV !"},
        {"E", "", ":0000007F81\r", ".1\r", true, false, ""},
        {"E", "", ":0000007F81\r", ".0\r", false, true, "Invalid response"},
        {"Gb", "", ":00000027D9\r", ".1\r", true, false, ""},
        {"Gn", "", ":0000002ED2\r", ".1\r", true, false, ""},
        {"Hu", "3", ":0100032901D2\r", ".1\r", true, false, ""},
        {"Hd", "3", ":0100032900D3\r", ".0\r", false, true, "Unknown command."},
        {"Ks", "a1B2", ":02000017A1B294\r", ".1\r", true, false, ""},
        {"Pd", "2", ":010002216478\r", ".1\r", true, false, ""},
        {"Pp", "2", ":01000221706C\r", ".1\r", true, false, ""},
        {"Sb", "255", ":0100001BFFE5\r", ".1\r", true, false, ""},
        {"Sc", "16", ":0100001C10D3\r", ".1\r", true, false, ""},
        {"V", "", ":0000001EE2\r", ".1\r", true, false, ""},
        {"Z", "", ":00000020E0\r", ".1\r", true, false, ""},
        {"Z1", "", ":00000020E0\r", ".1\r", true, false, ""},
        {"Zh", "", ":0000002CD4\r", ".0\r", false, true, "Invalid response"},
        // Device lines and progress records never reach the engine.
        {"V", "", ":0000001EE2\r", "noise\r:02000025012CAC\r.1\r", true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + "=" + c.value + " <- " + c.reply);
        link->ClearSent();
        Reply = c.reply;
        ASSERT_TRUE(Run(c.key, c.value));
        EXPECT_EQ(link->Sent(), std::vector<std::string>{c.sent});
        EXPECT_EQ(host.Success, c.success);
        EXPECT_EQ(host.Error, c.error);
        EXPECT_EQ(host.ResultMessage, c.message);
        EXPECT_TRUE(buffer.GetText().empty());
    }
}

// With no operand, Os, Us and Ds take their word from host.Options, host.ProductVersion and
// host.DeviceType in turn.
TEST_F(InstTest, WordsFromTheHostAreWrittenAsFourHexDigits) {
    Reply = ".1\r";
    host.Options = 0x1234;
    host.ProductVersion = 0x8102;
    host.DeviceType = 5;
    ASSERT_TRUE(Run("Os", ""));
    ASSERT_TRUE(Run("Us", ""));
    ASSERT_TRUE(Run("Ds", ""));
    EXPECT_EQ(link->Sent(), (std::vector<std::string>{":02000022123496\r", ":0200001A810261\r",
                                                      ":020000150005E4\r"}));
}

TEST_F(InstTest, FireAndForgetRequests) {
    // Reply stays empty, yet both lines finish successfully, so neither waits for an answer; Bg
    // sends a single 0x17 byte rather than a record.
    ASSERT_TRUE(Run("N", ""));
    ASSERT_TRUE(Run("Bg", ""));
    EXPECT_EQ(link->Sent(), (std::vector<std::string>{":00000010F0\r", std::string(1, 0x17)}));
    EXPECT_TRUE(host.Success);
}

struct ValueCase {
    std::string key, value, reply;
    bool success, error;
    std::string message;
};

TEST_F(InstTest, ValueReplies) {
    // The trailing letter decides the outcome for the same reply. d succeeds when the value
    // differs from the operand or the type is known, and e when it matches. Kf with a mismatch
    // fails with "Update failed.", and g only reads. Og fails because its one reply is the record
    // StoredReplies pairs with the Qg request.
    const ValueCase cases[] = {
        // Device type: known -> "Dd" false, "De" true.
        {"Dd", "", ":020000150005E4\r", false, false, ""},
        {"De", "", ":020000150005E4\r", true, false, ""},
        {"De", "", ":020000150007E2\r", false, true, "Machine not supported by this software"},
        {"Dd", "", ".0\r", false, true, "Unknown command."},
        {"Dd", "", ".1\r", false, true, "Invalid response"},
        // A reply too short for the word it should carry.
        {"De", "", ":0100001505E5\r", false, true, "Invalid response"},
        // Checksum 0x1234 against the operand.
        {"Kd", "1234", ":020000171234A1\r", false, false, ""},
        {"Kd", "1235", ":020000171234A1\r", true, false, ""},
        {"Ke", "1234", ":020000171234A1\r", true, false, ""},
        {"Ke", "11234", ":020000171234A1\r", false, true, "Update failed."},
        {"Kf", "1235", ":020000171234A1\r", false, true, "Update failed."},
        {"Kg", "", ":020000171234A1\r", true, false, ""},
        {"Kg", "", ".1\r", false, true, "Invalid response"},
        // Version word 0x0102 against the operand.
        {"Ud", "102", ":0200001A0102E1\r", false, false, ""},
        {"Ud", "103", ":0200001A0102E1\r", true, false, ""},
        {"Ue", "0102", ":0200001A0102E1\r", true, false, ""},
        {"Ue", "10102", ":0200001A0102E1\r", false, false, ""},
        {"Ug", "", ":0200001A0102E1\r", true, false, ""},
        {"Ug", "", ":020000171234A1\r", false, true, "Invalid response"},
        // Device line: the low byte of the reply value.
        {"Hi", "5", ":0200052A0001CE\r", true, false, ""},
        {"Hi", "5", ":0200052A0100CE\r", false, false, ""},
        {"Hi", "5", ".0\r", false, true, "Unknown command."},
        {"Hi", "5", ":0100052A01CF\r", false, true, "Invalid response"},
        // Probe: a refusal only ends the section.
        {"Pd", "2", ".0\r", false, false, ""},
        {"Og", "", ":0200002B800152\r", false, true, "Invalid response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + "=" + c.value + " <- " + c.reply);
        Reply = c.reply;
        ASSERT_TRUE(Run(c.key, c.value));
        EXPECT_EQ(host.Success, c.success);
        EXPECT_EQ(host.Error, c.error);
        EXPECT_EQ(host.ResultMessage, c.message);
    }
}

TEST_F(InstTest, StoredReplies) {
    // Each request record has its own reply, so Dd, Og and Qg each read their own answer, and the
    // host stores the device type, options and status word.
    Replies = {{":00000015EB\r", ":020000150005E4\r"},
               {":00000022DE\r", ":0200002200AB31\r"},
               {":0000002BD5\r", ":0200002B800152\r"}};
    ASSERT_TRUE(Run("Dd", ""));
    ASSERT_TRUE(Run("Og", ""));
    EXPECT_TRUE(host.Success);
    ASSERT_TRUE(Run("Qg", ""));
    EXPECT_TRUE(host.Success);
    EXPECT_EQ(host.DeviceType, 5);
    EXPECT_EQ(host.Options, 0x00AB);
    EXPECT_EQ(host.StatusWord, 0x8001);

    // Kg prints the checksum it reads as a host line in four hex digits.
    Reply = ":020000171234A1\r";
    ASSERT_TRUE(Run("Kg", ""));
    EXPECT_EQ(host.Lines.back(), "Checksum : 1234");
}

TEST_F(InstTest, ProbeReportsDetectionOnTheVerboseLine) {
    // The verbose line follows the reply, not the letter: ".1" reports detection and ".0" reports
    // none.
    Reply = ".1\r";
    ASSERT_TRUE(Run("Pp", "7"));
    Reply = ".0\r";
    ASSERT_TRUE(Run("Pd", "7"));
    EXPECT_EQ(host.VerboseLines,
              (std::vector<std::string>{"Component detected", "Component not detected"}));
}

TEST_F(InstTest, FlagWord) {
    struct Case {
        Word flags;
        std::string key, value;
        bool success;
        Word after;
    };
    // Ft succeeds when host.Flags and the operand share a bit, and Fz when they share none, so
    // operand 0 makes Ft fail and Fz succeed. Fs ORs the operand in (0x0001 | 0x8100 = 0x8101),
    // and Fc clears its bits (0x8101 & ~0x8001 = 0x0100). "zz" or "10000" leaves the flags alone,
    // though Fs still reports success.
    const Case cases[] = {
        {0xFFFF, "Ft", "0", false, 0xFFFF},   {0x0000, "Fz", "0", true, 0x0000},
        {0x0100, "Ft", "0100", true, 0x0100}, {0x0100, "Fz", "0300", false, 0x0100},
        {0x0001, "Fs", "zz", true, 0x0001},   {0x0001, "Fs", "8100", true, 0x8101},
        {0x8101, "Fc", "8001", true, 0x0100}, {0x0001, "Ft", "10000", false, 0x0001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + "=" + c.value);
        host.Flags = c.flags;
        ASSERT_TRUE(Run(c.key, c.value));
        EXPECT_EQ(host.Success, c.success);
        EXPECT_FALSE(host.Error);
        EXPECT_EQ(host.Flags, c.after);
    }
    EXPECT_TRUE(link->Sent().empty());
}

TEST_F(InstTest, StatusWordTests) {
    // Qi succeeds when the operand shares a bit with 0x0012 (0x0010 does), and Qn when it shares
    // none (0x0100 & 0x0012 is 0).
    host.StatusWord = 0x0012;
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"Qi", "0010", true}, {"Qi", "0001", false}, {"Qn", "0010", false}, {"Qn", "0100", true}};
    for (const auto& [key, value, success] : cases) {
        SCOPED_TRACE(testing::Message() << key << "=" << value);
        ASSERT_TRUE(Run(key, value));
        EXPECT_EQ(host.Success, success);
    }
}

TEST_F(InstTest, SerialControlAndStatusLines) {
    // Hs and Hc raise and drop DTR or RTS on the link. Ht and Hz test an input, and DCD is read
    // from the link's RLSD flag.
    ASSERT_TRUE(Run("Hs", "DTR"));
    ASSERT_TRUE(Run("Hs", "RTS"));
    EXPECT_TRUE(link->DTR && link->RTS);
    ASSERT_TRUE(Run("Hc", "DTR"));
    EXPECT_FALSE(link->DTR);
    EXPECT_TRUE(link->RTS);

    link->DSR = true;
    link->RLSD = true;
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"Ht", "DSR", true}, {"Hz", "DSR", false}, {"Ht", "CTS", false}, {"Hz", "CTS", true},
        {"Ht", "DCD", true}, {"Ht", "RI", false},  {"Hz", "RI", true},
    };
    for (const auto& [key, value, success] : cases) {
        SCOPED_TRACE(testing::Message() << key << "=" << value);
        ASSERT_TRUE(Run(key, value));
        EXPECT_EQ(host.Success, success);
        EXPECT_FALSE(host.Error);
    }
    EXPECT_TRUE(link->Sent().empty());
}

TEST_F(InstTest, InvalidOperandsFailWithoutARequest) {
    // Each operand is refused before anything is sent: lowercase line names, an input given to Hc,
    // values past byte or word range, non-numeric text, a bad #l field, Ks text of odd length or
    // with non-hex digits, and a delay that is not a number.
    const std::pair<std::string, std::string> cases[] = {
        {"Hs", "dtr"},     {"Hc", "DSR"},   {"Ht", "XYZ"},   {"Hz", "dsr"},       {"Hu", "x"},
        {"Hd", "-1"},      {"Hi", "65536"}, {"Bc", "abc"},   {"Bo", "70000"},     {"Pd", ""},
        {"Sb", "256"},     {"Sc", "-1"},    {"Ds", "65536"}, {"Ds", "5x"},        {"#l", "1;x;OK"},
        {"#l", "256;0;A"}, {"Ks", "ABC"},   {"Ks", "GG"},    {kDelayKey, "soon"},
    };
    Reply = ".1\r";
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(testing::Message() << key << "=" << value);
        ASSERT_TRUE(Run(key, value));
        EXPECT_TRUE(host.Error);
        EXPECT_EQ(host.ResultMessage, FormatText("Invalid operand (%s=%s)", {key, value}));
    }
    EXPECT_TRUE(link->Sent().empty());
}

TEST_F(InstTest, LongLabelTextIsRefusedRatherThanCut) {
    Reply = ".1\r";
    // 255 label characters still go out as one request; 256 are refused with an error instead of
    // being cut, so only one record is sent.
    ASSERT_TRUE(Run("#l", "0;1;" + std::string(255, 'A')));
    EXPECT_TRUE(host.Success);
    ASSERT_TRUE(Run("#l", "0;1;" + std::string(256, 'A')));
    EXPECT_TRUE(host.Error);
    EXPECT_EQ(link->Sent().size(), 1u);
}

TEST_F(InstTest, LinesThatAreNotClaimed) {
    // Unknown letters in families the engine handles, #l with other than three fields, keys such
    // as %o, Lm and Th, and an empty key are all left unclaimed, with no error and nothing sent.
    const std::pair<std::string, std::string> cases[] = {
        {"#x", ""},  {"#l", "1;2"}, {"#l", "1;2;3;4"}, {"Bx", "1"}, {"Kx", ""}, {"Ox", ""},
        {"Px", "1"}, {"Q", ""},     {"Sx", "1"},       {"Ux", ""},  {"A", ""},  {"X", ""},
        {"%o", ""},  {"Lm", ""},    {"Th", ""},        {"", ""},
    };
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(testing::Message() << key << "=" << value);
        EXPECT_FALSE(Run(key, value));
        EXPECT_FALSE(host.Error);
        EXPECT_EQ(engine.State, TGestInstCourante::TState::Idle);
    }
    EXPECT_TRUE(link->Sent().empty());
}

TEST_F(InstTest, UnknownModifiersThatFail) {
    // "G" and "H" fail without claiming, "D" and "F" claim first; the message is the same.
    const std::pair<std::string, bool> cases[] = {{"Gx", false}, {"G", false}, {"Hx", false},
                                                  {"Dx", true},  {"Fx", true}, {"F2", true}};
    for (const auto& [key, claims] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(Run(key, "v"), claims);
        EXPECT_TRUE(host.Error);
        EXPECT_EQ(host.ResultMessage, "Invalid instruction (" + key + "=v)");
        EXPECT_EQ(engine.State, TGestInstCourante::TState::Idle);
    }
    EXPECT_TRUE(link->Sent().empty());
}

TEST_F(InstTest, LocalInstructions) {
    // ; and #p put their text on the host lines unformatted, keeping "%s" as is. Dp copies
    // AskedDeviceType into the device type, Di succeeds with updates still barred, and Ii allows
    // them, all without a request.
    ASSERT_TRUE(Run(";", "first"));
    ASSERT_TRUE(Run("#p", "second %s"));
    EXPECT_EQ(host.Lines, (std::vector<std::string>{"first", "second %s"}));
    host.AskedDeviceType = 9;
    ASSERT_TRUE(Run("Dp", ""));
    EXPECT_EQ(host.DeviceType, 9);
    ASSERT_TRUE(Run("Di", ""));
    EXPECT_TRUE(host.Success);
    EXPECT_FALSE(host.UpdateAllowed);
    ASSERT_TRUE(Run("Ii", ""));
    EXPECT_TRUE(host.UpdateAllowed);
    EXPECT_TRUE(link->Sent().empty());
}

TEST_F(InstTest, DeviceIdentifierAgainstTheList) {
    struct Case {
        std::string key;
        bool locked;
        bool success;
    };
    // The reply always carries kValidId, and the lock flag decides the outcome: Id succeeds only
    // when locked, Ie only when unlocked, and Ig and Iq either way. A failing run reports "Invalid
    // ID (2)" but still stores and prints the identifier.
    const Case cases[] = {{"Id", true, true},  {"Id", false, false}, {"Ie", true, false},
                          {"Ie", false, true}, {"Ig", true, true},   {"Ig", false, true},
                          {"Iq", false, true}};
    Reply = ":0800001628FF641E0F000034F6\r";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + (c.locked ? " locked" : " unlocked"));
        host.DeviceID.clear();
        host.Lines.clear();
        host.DeviceIDLocked = c.locked;
        // Preset to the opposite of the expected value, so the check proves the engine writes
        // UpdateAllowed to the inverse of the lock.
        host.UpdateAllowed = c.locked;
        ASSERT_TRUE(Run(c.key, ""));
        EXPECT_EQ(host.Lines.front(), "Device ID : " + kValidId);
        EXPECT_EQ(host.DeviceID, kValidId);
        EXPECT_EQ(host.UpdateAllowed, !c.locked);
        EXPECT_EQ(host.Success, c.success);
        EXPECT_EQ(host.ResultMessage, c.success ? "" : "Invalid ID (2)");
    }
    EXPECT_EQ(link->Sent().front(), ":00000016EA\r");
}

TEST_F(InstTest, InvalidIdentifierReplies) {
    // An identifier of zeros, or one differing from kValidId in its last digits, gives "Invalid ID
    // (1)". A short or foreign record gives "Invalid response". Nothing is stored either way, and
    // updates stay barred.
    const std::pair<std::string, std::string> cases[] = {
        {":080000160000000000000000E2\r", "Invalid ID (1)"},
        {":0800001628FF641E0F000030FA\r", "Invalid ID (1)"},
        {":0700001628FF641E0F00002B\r", "Invalid response"},
        {":020000171234A1\r", "Invalid response"},
    };
    for (const auto& [reply, message] : cases) {
        SCOPED_TRACE(reply);
        Reply = reply;
        ASSERT_TRUE(Run("Ig", ""));
        EXPECT_TRUE(host.Error);
        EXPECT_EQ(host.ResultMessage, message);
        EXPECT_TRUE(host.DeviceID.empty());
        EXPECT_FALSE(host.UpdateAllowed);
    }
}

TEST_F(InstTest, JtagIdentifier) {
    // Bytes are printed in groups of four taken from the end of the data, each group reversed and
    // the last group first. Leftover leading bytes are dropped, so three bytes print nothing and
    // nine bytes lose their first byte.
    const std::pair<std::string, std::string> cases[] = {
        {":0400001601020304DC\r", "JTAG ID : [04030201]"},
        {":03000016010203E1\r", "JTAG ID : "},
        {":00000016EA\r", "JTAG ID : "},
        {":080000160102030405060708BE\r", "JTAG ID : [08070605][04030201]"},
        {":09000016010203040506070809B4\r", "JTAG ID : [09080706][05040302]"},
    };
    for (const auto& [reply, line] : cases) {
        SCOPED_TRACE(reply);
        host.Lines.clear();
        Reply = reply;
        ASSERT_TRUE(Run("Ij", ""));
        EXPECT_TRUE(host.Success);
        EXPECT_EQ(host.Lines, std::vector<std::string>{line});
    }
    EXPECT_TRUE(host.DeviceID.empty());
}

TEST_F(InstTest, BoardRevisionNeedsItsFolder) {
    namespace fs = std::filesystem;
    // Builds a fresh folder in the working directory holding Rev3 and rev5. Revisions 3 and 5 are
    // found though ScriptDir lacks a trailing separator, while 4 fails with a message naming it
    // and still sets BoardRevision. A reply with no data byte is an invalid response.
    fs::path dir = fs::absolute("rev_scripts");
    fs::remove_all(dir);
    fs::create_directories(dir / "Rev3");
    fs::create_directories(dir / "rev5");
    host.ScriptDir = dir.string(); // without trailing separator
    const std::pair<std::string, bool> cases[] = {
        {":0100002603D6\r", true}, {":0100002605D4\r", true}, {":0100002604D5\r", false}};
    for (const auto& [reply, success] : cases) {
        SCOPED_TRACE(reply);
        Reply = reply;
        ASSERT_TRUE(Run("R", ""));
        EXPECT_EQ(host.Success, success);
    }
    EXPECT_EQ(host.BoardRevision, 4);
    EXPECT_EQ(host.ResultMessage,
              "Board revision (4) not supported by this version.\r\nPlease download new "
              "version or contact your distributor.");
    Reply = ":00000026DA\r";
    ASSERT_TRUE(Run("R", ""));
    EXPECT_EQ(host.ResultMessage, "Invalid response");
    EXPECT_EQ(link->Sent().front(), ":00000026DA\r");
    fs::remove_all(dir);
}

TEST_F(InstTest, WaitsWithoutLimitForAnAnswer) {
    // A silent device leaves the claim held and the engine in WaitAck after 20 steps; once ".1"
    // arrives, two more steps end the line with success.
    EXPECT_FALSE(Run("V", "", 20));
    EXPECT_EQ(engine.State, TGestInstCourante::TState::WaitAck);
    link->Receive(".1\r");
    host.OnStepEngines();
    host.OnStepEngines();
    EXPECT_FALSE(host.Claimed);
    EXPECT_TRUE(host.Success);
}

TEST_F(InstTest, ResetReturnsToIdleWithoutTouchingTheClaim) {
    // Reset only returns the engine to Idle; the host claim set by the first step stays.
    EXPECT_FALSE(Run("V", "", 2));
    engine.Reset();
    EXPECT_EQ(engine.State, TGestInstCourante::TState::Idle);
    EXPECT_TRUE(host.Claimed);
}

TEST_F(InstTest, DelayEndsOnceTheTickCountHasPassedItsDeadline) {
    // Starts just below the tick wrap so a plain comparison would end at once.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {1000, 0}, {1000, 250}, {0xFFFFFFF0u, 100}};
    for (const auto& [start, ms] : cases) {
        SCOPED_TRACE(ms);
        TManualClock clock(start);
        TScopedClock scoped(clock);
        ASSERT_TRUE(Run(kDelayKey, std::to_string(ms), 100000));
        EXPECT_TRUE(host.Success);
        // Each delay lasts one millisecond past its length: from 1000, 250 ms ends at 1251. From
        // 0xFFFFFFF0, the unsigned difference still comes to 101 across the wrap.
        EXPECT_EQ(clock.Now() - start, ms + 1);
    }
}

TEST_F(InstTest, IspStart) {
    // Ga reads its operand as hex and writes it in decimal, so 40000040 goes out as 1073741888. An
    // answer other than 0 to the first request is an invalid response. A nonzero answer to the
    // second only leaves the line unsuccessful, without error.
    Replies = {{"O 71278\r", "\r\n0\r\n"}, {"G 1073741888 T\r", "0\r\n"}};
    ASSERT_TRUE(Run("Ga", "40000040"));
    EXPECT_TRUE(host.Success);
    EXPECT_EQ(link->Sent(), (std::vector<std::string>{"O 71278\r", "G 1073741888 T\r"}));

    Replies = {{"O 71278\r", "19\r\n"}};
    ASSERT_TRUE(Run("Ga", "0"));
    EXPECT_EQ(host.ResultMessage, "Invalid response");
    EXPECT_TRUE(host.Error);

    Replies = {{"O 71278\r", "0\r\n"}, {"G 0 T\r", "4\r\n"}};
    ASSERT_TRUE(Run("Ga", "0"));
    EXPECT_FALSE(host.Success);
    EXPECT_FALSE(host.Error);
    EXPECT_EQ(host.ResultMessage, "");
}

} // namespace
} // namespace zentrel
