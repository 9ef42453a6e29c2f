/*
 * Drives the TGestSync engine through a fake host and a scripted fake link. The tests cover
 * opening the port, the ISP handshake, handing a running device over to its boot loader, and
 * testing that hand-over with variables or in raw text. Each test puts one line on the host and
 * steps the engines on a manual clock until the claim is released. The link's Responder answers
 * every transmission from the Isp table when that table is non-empty, and from the Device script
 * otherwise. SyncHost records each link opening, so the tests can compare the recorded sequence
 * against the four Reopen constants.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "engines/GestSync.h"
#include "formats/Tick.h"
#include "support/FakeHost.h"
#include "support/FakeLink.h"

namespace zentrel::test {
// Compares all three opening flags so EXPECT_EQ can compare vectors of recorded openings. It lives
// in the test namespace beside FakeHost so argument-dependent lookup finds it there.
bool operator==(const FakeHost::Reopen& a, const FakeHost::Reopen& b) {
    return a.Fast == b.Fast && a.Medium == b.Medium && a.RawSlow == b.RawSlow;
}
} // namespace zentrel::test

namespace zentrel {
namespace {

using test::FakeHost;
using test::FakeLink;
using test::NewLink;

const char* const kPortError = "Unable to open selected port.\r\nPlease check settings in the "
                               "Port/Setup menu, and that\r\nno other program is using the port.";
const char* const kCommError = "Communication error.";
const char* const kSyncError = "Cannot synchronize.";
// The record the default script returns for the "." that follows an answered break-in; tests swap
// in other records to make the hand-over answer differ.
const std::string kBootAnswer = ":00000011EF\r";

// A host whose link opening clears the receive text as the real one does, can fail
// at one chosen call, and can feed the device's first words once the link is open.
class SyncHost : public FakeHost {
public:
    // Must be set before any opening, because OnReopenLink clears it without checking it.
    TCombuffer* Buffer = nullptr;
    int FailReopenAt = -1; // 0-based index of the opening that fails
    // Runs only after an opening that succeeds, and after the buffer was cleared, so the text it
    // feeds is the first thing the engine reads on the new link.
    std::function<void()> OnOpened;

    bool OnReopenLink(bool fast, bool medium, bool rawSlow) override {
        // Recording first makes Reopens.size() - 1 this opening's 0-based index; with FailReopenAt
        // set to 1, the second opening fails.
        FakeHost::OnReopenLink(fast, medium, rawSlow);
        // Clearing before the failure check means even a failed opening leaves the receive text
        // empty.
        Buffer->Clear();
        if (static_cast<int>(Reopens.size()) - 1 == FailReopenAt)
            return false;
        if (OnOpened)
            OnOpened();
        return true;
    }
};

// The device side of the hand-over: its application (variables "DEV" and
// ZENTREL), the boot loader's break-in answer and the raw-text dialogue.
struct Device {
    Word Type = 5;           // 0: the application does not answer
    bool Asks = true;        // takes the hand-over request (ZENTREL 1)
    bool Goes = true;        // confirms the restart (ZENTREL 254)
    int AnswerBreakInAt = 0; // answers "." to this break-in (1-based), 0: never
    std::string BreakInAnswer = ".";
    // BootRecord and the two raw answers default to what a successful hand-over accepts; the
    // failure tests replace them case by case.
    std::string BootRecord = kBootAnswer;
    std::string RawAsk = "2yU\r\n", RawGo = "253yU\r\n";
    // Counts "%" transmissions so AnswerBreakInAt can pick which one gets BreakInAnswer; it goes
    // back to zero only when the whole Device is reassigned.
    int BreakIns = 0;
};

class SyncTest : public ::testing::Test {
protected:
    // Members initialise in declaration order, so scoped is built from clock before buffer and
    // engine exist, NewLink fills link while buffer is built, and host exists before engine takes
    // it.
    SyncTest() : scoped(clock), buffer(NewLink(link)), engine(buffer, host) {
        host.Engines = {&engine};
        host.Buffer = &buffer;
        host.KnownDeviceTypes = {5};
        // retries counts each OnRetry callback; the link-mode test expects one per unanswered "?".
        engine.OnRetry = [this] { ++retries; };
        link->Responder = [this](const std::string& sent) { return Answer(sent); };
    }

    // A non-empty Isp table overrides the device script: the exact sent text picks its answer, and
    // any other text gets silence. Otherwise the script writes the type into Vars[0] or the
    // hand-over answers into Vars[1], or it returns raw text for break-ins, the boot record and
    // the raw dialogue.
    std::string Answer(const std::string& sent) {
        if (!Isp.empty()) {
            for (auto& [request, answer] : Isp)
                if (request == sent)
                    return answer;
            return std::string();
        }
        if (sent == "?" && device.Type != 0)
            link->Vars[0] = device.Type;
        else if (sent == "1yU" && device.Asks)
            link->Vars[1] = 1;
        else if (sent == "254yU" && device.Goes)
            link->Vars[1] = 254;
        else if (sent == "%")
            return ++device.BreakIns == device.AnswerBreakInAt ? device.BreakInAnswer : "";
        else if (sent == ".")
            return device.BootRecord;
        else if (sent == "\ryU2\r")
            return device.RawAsk;
        else if (sent == "yU253\r")
            return device.RawGo;
        return std::string();
    }

    // Runs one line, moving the clock on by 10 ms a step; true when the claim was released.
    bool Run(const std::string& key, const std::string& value, int maxSteps = 5000) {
        host.SetLine(key, value);
        host.OnStepEngines();
        // 5000 steps of 10 ms allow 50 s of clock time before a run counts as stuck.
        for (int i = 0; i < maxSteps && host.Claimed; ++i) {
            clock.Advance(10);
            host.OnStepEngines();
        }
        // Both conditions must hold: a released claim with the engine left in another state still
        // counts as a failed run.
        return !host.Claimed && engine.State == TGestSync::TState::Idle;
    }

    // Keeps only the transmissions equal to text, so counts of "?" or "%" ignore every other
    // request.
    std::vector<std::string> Sent(const std::string& text) {
        std::vector<std::string> out;
        for (auto& s : link->Sent())
            if (s == text)
                out.push_back(s);
        return out;
    }

    TManualClock clock;
    TScopedClock scoped;
    FakeLink* link = nullptr;
    TCombuffer buffer;
    SyncHost host;
    TGestSync engine;
    Device device;
    // Exact request/answer pairs; leaving it empty hands answering back to the Device script.
    std::vector<std::pair<std::string, std::string>> Isp;
    int retries = 0;
};

// The opening flag sets the tests look for: the ISP handshake, the break-in, the variable dialogue
// and raw text.
const FakeHost::Reopen kIsp{true, true, false};
const FakeHost::Reopen kBootLoader{true, false, false};
const FakeHost::Reopen kVariables{false, false, false};
const FakeHost::Reopen kRawSlow{false, false, true};

// %o only opens the link and %f only records the link mode, so together they open once with the
// ISP flags and send nothing.
TEST_F(SyncTest, OpenAndLinkMode) {
    ASSERT_TRUE(Run("%o", ""));
    EXPECT_TRUE(host.Success);
    ASSERT_TRUE(Run("%f", "g"));
    EXPECT_EQ(host.LinkMode, "g");
    EXPECT_EQ(host.Reopens, std::vector<FakeHost::Reopen>{kIsp});
    EXPECT_TRUE(link->Sent().empty());
}

// An unknown % modifier fails at once without claiming the line; a following line the engine does
// not take leaves Error false.
TEST_F(SyncTest, UnknownModifierFailsWithoutClaiming) {
    host.SetLine("%x", "1");
    host.OnStepEngines();
    EXPECT_FALSE(host.Claimed);
    EXPECT_TRUE(host.Error);
    EXPECT_EQ(host.ResultMessage, "Invalid instruction (%x=1)");
    EXPECT_EQ(engine.State, TGestSync::TState::Idle);
    host.SetLine("Tj", "");
    host.OnStepEngines();
    EXPECT_FALSE(host.Claimed);
    EXPECT_FALSE(host.Error);
}

TEST_F(SyncTest, IspHandshake) {
    // Echo is on until "A 0": every answer starts with the echoed command.
    Isp = {{"?", "Synchronized\r\n"},
           {"Synchronized\r", "Synchronized\rOK\r\n"},
           {"12000\r", "12000\rOK\r\n"},
           {"A 0\r", "A 0\r0\r\n"}};
    ASSERT_TRUE(Run("%p", "12000"));
    EXPECT_TRUE(host.Success);
    EXPECT_EQ(link->Sent(), (std::vector<std::string>{"?", "Synchronized\r", "12000\r", "A 0\r"}));
    EXPECT_EQ(host.Reopens, std::vector<FakeHost::Reopen>{kIsp});
    EXPECT_TRUE(buffer.GetText().empty());
}

TEST_F(SyncTest, IspAnswersOtherThanExpectedAreCommunicationErrors) {
    const std::vector<std::pair<std::string, std::string>> good = {{"?", "Synchronized\r\n"},
                                                                   {"Synchronized\r", "OK\r\n"},
                                                                   {"12000\r", "OK\r\n"},
                                                                   {"A 0\r", "0\r\n"}};
    // Starting at 1 keeps the "?" answer right so the handshake begins, then corrupts each later
    // answer in turn.
    for (std::size_t wrong = 1; wrong < good.size(); ++wrong) {
        SCOPED_TRACE(good[wrong].first);
        Isp = good;
        Isp[wrong].second = "1\r\n";
        ASSERT_TRUE(Run("%p", "12000"));
        EXPECT_TRUE(host.Error);
        EXPECT_EQ(host.ResultMessage, kCommError);
    }
}

// With no answer to "?", %p is declined quietly: no success, no error and no retry, and only after
// more than 500 ms of clock time.
TEST_F(SyncTest, SilentDeviceDeclinesTheHandshakeWithoutLinkMode) {
    Isp = {{"never", ""}};
    std::uint32_t start = clock.Now();
    ASSERT_TRUE(Run("%p", "12000"));
    EXPECT_FALSE(host.Success);
    EXPECT_FALSE(host.Error);
    EXPECT_EQ(host.ResultMessage, "");
    EXPECT_EQ(link->Sent(), std::vector<std::string>{"?"});
    EXPECT_EQ(retries, 0);
    EXPECT_GT(clock.Now() - start, 500u);
}

TEST_F(SyncTest, LinkModesRepeatTheHandshakeUntilTheDeviceAnswers) {
    // Once %f sets a link mode, %p repeats the handshake: two silent "?" give two retries and
    // three openings, each with the ISP flags.
    for (const std::string mode : {"g", "p"}) {
        SCOPED_TRACE(mode);
        link->ClearSent();
        host.Reopens.clear();
        retries = 0;
        int asks = 0;
        Isp = {{"Synchronized\r", "OK\r\n"}, {"12000\r", "OK\r\n"}, {"A 0\r", "0\r\n"}};
        // The responder captures asks by reference and answers "?" only on its third call; all
        // other text goes to the Isp table.
        link->Responder = [&](const std::string& sent) {
            if (sent == "?")
                return ++asks == 3 ? std::string("Synchronized\r\n") : std::string();
            return Answer(sent);
        };
        ASSERT_TRUE(Run("%f", mode));
        ASSERT_TRUE(Run("%p", "12000"));
        EXPECT_TRUE(host.Success);
        EXPECT_EQ(retries, 2);
        EXPECT_EQ(Sent("?").size(), 3u);
        EXPECT_EQ(host.Reopens, std::vector<FakeHost::Reopen>(3, kIsp));
    }
}

TEST_F(SyncTest, HandOverAndBreakIn) {
    device.AnswerBreakInAt = 1;
    ASSERT_TRUE(Run("%a", ""));
    EXPECT_TRUE(host.Success);
    EXPECT_EQ(host.DeviceType, 5);
    EXPECT_TRUE(host.Synchronized);
    // Type read, hand-over asked, restart confirmed, one break-in answered, then "." fetches the
    // boot record; the link opens first for variables and then for the boot loader.
    EXPECT_EQ(link->Sent(), (std::vector<std::string>{"?", "1yU", "254yU", "%", "."}));
    EXPECT_EQ(host.Reopens, (std::vector<FakeHost::Reopen>{kVariables, kBootLoader}));
}

TEST_F(SyncTest, SilentApplicationGoesStraightToTheBreakIn) {
    // Type 0 leaves Vars[0] unset, so no hand-over request is sent and host.Synchronized stays
    // false.
    device.Type = 0;
    device.AnswerBreakInAt = 1;
    ASSERT_TRUE(Run("%a", ""));
    EXPECT_TRUE(host.Success);
    EXPECT_FALSE(host.Synchronized);
    EXPECT_EQ(link->Sent(), (std::vector<std::string>{"?", "%", "."}));
    EXPECT_EQ(host.Reopens, (std::vector<FakeHost::Reopen>{kVariables, kBootLoader}));
}

TEST_F(SyncTest, BreakInIsRepeatedUntilTheBootLoaderAnswers) {
    device.Type = 0;
    device.AnswerBreakInAt = 6;
    // Text without "." is no answer: it is dropped and the break-in repeated.
    host.OnOpened = [this] { link->Receive("x"); };
    ASSERT_TRUE(Run("%a", ""));
    EXPECT_TRUE(host.Success);
    EXPECT_EQ(Sent("%").size(), 6u);
    // Seven openings for six break-ins: the run needs one opening more than it sends "%".
    EXPECT_EQ(host.Reopens.size(), 7u);
}

TEST_F(SyncTest, HandOverFailures) {
    struct Case {
        const char* name;
        std::function<void(Device&)> setup;
        std::string message;
    };
    const Case cases[] = {
        {"unknown type", [](Device& d) { d.Type = 7; }, "Device not supported !"},
        {"no hand-over", [](Device& d) { d.Asks = false; }, kSyncError},
        {"no restart", [](Device& d) { d.Goes = false; }, kSyncError},
        {"other answer",
         [](Device& d) {
             d.AnswerBreakInAt = 1;
             // A boot record other than kBootAnswer ends the hand-over with the sync error.
             d.BootRecord = ".1\r";
         },
         kSyncError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a default Device, and Vars[1] is cleared because the link keeps
        // what the previous case wrote there.
        device = Device{};
        link->Vars[1] = 0;
        c.setup(device);
        ASSERT_TRUE(Run("%a", ""));
        EXPECT_TRUE(host.Error);
        EXPECT_EQ(host.ResultMessage, c.message);
    }
}

TEST_F(SyncTest, LinkThatDoesNotOpen) {
    struct Case {
        std::string key, value;
        int failAt;
        std::string message;
    };
    // failAt 0 fails the first opening and 1 fails the second, and each run stops there, so
    // Reopens holds failAt + 1 entries. Only %a turns a failed second opening into kSyncError
    // rather than kPortError.
    const Case cases[] = {
        {"%o", "", 0, kPortError},  {"%p", "1", 0, kPortError}, {"%a", "", 0, kPortError},
        {"%a", "", 1, kSyncError},  {"%t", "", 0, kPortError},  {"%t", "", 1, kPortError},
        {"%t", "r", 0, kPortError},
    };
    // A silent application sends %a and %t straight to the break-in, which fixes what opening
    // index 1 is.
    device.Type = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + "=" + c.value + " at " + std::to_string(c.failAt));
        host.Reopens.clear();
        host.FailReopenAt = c.failAt;
        ASSERT_TRUE(Run(c.key, c.value));
        EXPECT_TRUE(host.Error);
        EXPECT_EQ(host.ResultMessage, c.message);
        EXPECT_EQ(static_cast<int>(host.Reopens.size()), c.failAt + 1);
    }
}

TEST_F(SyncTest, HandOverTestWithVariables) {
    struct Case {
        const char* name;
        std::function<void(Device&)> setup;
        bool success;
        std::size_t breakIns;
    };
    // With variables, %t never raises an error. Success is false only when a break-in gets "."
    // followed by kBootAnswer. A silent boot loader gets five break-ins, while a silent
    // application gets one.
    const Case cases[] = {
        {"boot loader silent", [](Device&) {}, true, 5},
        {"application silent", [](Device& d) { d.Type = 0; }, true, 1},
        {"boot loader answers", [](Device& d) { d.AnswerBreakInAt = 2; }, false, 2},
        {"other record",
         [](Device& d) {
             d.AnswerBreakInAt = 1;
             d.BootRecord = ":020000171234A1\r";
         },
         true, 1},
        {"no record",
         [](Device& d) {
             d.AnswerBreakInAt = 1;
             d.BootRecord = "";
         },
         true, 1},
        {"answer without dot",
         [](Device& d) {
             d.AnswerBreakInAt = 1;
             d.BreakInAnswer = "?";
         },
         true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device = Device{};
        link->Vars[1] = 0;
        link->ClearSent();
        c.setup(device);
        ASSERT_TRUE(Run("%t", ""));
        EXPECT_EQ(host.Success, c.success);
        EXPECT_FALSE(host.Error);
        EXPECT_EQ(host.ResultMessage, "");
        EXPECT_EQ(Sent("%").size(), c.breakIns);
        // Every case must end on the boot loader opening with the receive text emptied.
        EXPECT_EQ(host.Reopens.back(), kBootLoader);
        EXPECT_TRUE(buffer.GetText().empty());
    }
}

TEST_F(SyncTest, HandOverTestInRawText) {
    // The "?" prompt arrives only on the raw opening. Both raw requests then get their default
    // echoes, and five break-ins go unanswered, which still ends in success with host.Synchronized
    // set.
    host.OnOpened = [this] {
        if (host.Reopens.back() == kRawSlow)
            link->Receive("?\r\n");
    };
    ASSERT_TRUE(Run("%t", "r"));
    EXPECT_TRUE(host.Success);
    EXPECT_TRUE(host.Synchronized);
    std::vector<std::string> expected = {"\ryU2\r", "yU253\r"};
    expected.insert(expected.end(), 5, "%");
    EXPECT_EQ(link->Sent(), expected);
    EXPECT_EQ(host.Reopens.front(), kRawSlow);
}

TEST_F(SyncTest, RawHandOverFailures) {
    struct Case {
        const char* name;
        std::string prompt;
        std::function<void(Device&)> setup;
        std::string message;
    };
    // Text without "?" after the raw opening is reported as the port error, while a wrong echo to
    // either raw request is the sync error.
    const Case cases[] = {
        {"no prompt", "hello\r\n", [](Device&) {}, kPortError},
        {"no ask echo", "?", [](Device& d) { d.RawAsk = "1yU\r\n"; }, kSyncError},
        {"no restart echo", "?", [](Device& d) { d.RawGo = "2yU\r\n"; }, kSyncError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device = Device{};
        c.setup(device);
        // The lambda holds c by reference and is replaced on every iteration, so it only ever
        // reads the current case.
        host.OnOpened = [&] {
            if (host.Reopens.back() == kRawSlow)
                link->Receive(c.prompt);
        };
        ASSERT_TRUE(Run("%t", "r"));
        EXPECT_TRUE(host.Error);
        EXPECT_EQ(host.ResultMessage, c.message);
    }
}

TEST_F(SyncTest, SilentApplicationInRawTextBreaksInOnce) {
    // A device type left over from an earlier hand-over must not be taken for an answer.
    link->Vars[0] = 5;
    device.Type = 0;
    ASSERT_TRUE(Run("%t", "r"));
    EXPECT_TRUE(host.Success);
    // With no text at all after the raw opening, no raw request goes out, and one unanswered
    // break-in still succeeds, unlike the wrong prompt in RawHandOverFailures.
    EXPECT_EQ(link->Sent(), std::vector<std::string>{"%"});
    EXPECT_FALSE(host.Synchronized);
}

} // namespace
} // namespace zentrel
