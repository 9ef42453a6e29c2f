// The sequencer thread with the real engines behind a scripted link; the test thread
// plays the GUI thread (status lines, link settings and the device-type question
// arrive there while the sequencer waits).
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "SeqTestUtil.h"
#include "engines/DS2431.h"
#include "engines/GestProg.h"
#include "formats/IntelHex.h"
#include "formats/Tick.h"
#include "sequencer/MachineList.h"
#include "sequencer/Sequenceur.h"
#include "sequencer/SequenceurUtils.h"
#include "support/FakeLink.h"

namespace zentrel {
namespace {

using namespace std::chrono_literals;
using test::FakeLink;
using test::QueueDispatcher;
using test::TempDir;
using test::WriteFile;

const std::string kClickStart = "Click on button START to begin program operation";
const std::string kCompleted = "Program operation completed";
const std::string kAborted = "Process aborted by user.";
const std::string kClear = "<clear>";
// A delay that outlasts every test: the run stays in it until stopped.
const std::string kLongDelay = "\xA3"
                               "1=600000\n";

// The cases pin down the rounding. A maximum of zero or below gives 0. A position past the maximum
// is not clamped, so 5 of 2 gives 250. Halves go to the even neighbour: 1 of 8 is 12.5 and gives
// 12, while 3 of 8 is 37.5 and gives 38.
TEST(SequencerRules, RoundedPercent) {
    struct Case {
        std::int32_t position, maximum;
        int percent;
    };
    const Case cases[] = {
        {0, 0, 0},
        {5, 0, 0},
        {5, -1, 0},
        {1, 3, 33},
        {1, 2, 50},
        {5, 2, 250},
        {1, 8, 12},
        {3, 8, 38},
        {2, 3, 67},
        {7, 7, 100},
        // The product needs more than 32 bits.
        {2000000000, 2000000000, 100},
        {30000000, 60000000, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundedPercent(c.position, c.maximum), c.percent)
            << c.position << "/" << c.maximum;
}

// Each row maps the link type and the three flags to the raw mode and baud rate that are expected.
// The same flags can give different rates per type: fast and medium with raw-slow off give 19200
// on RS232 but 115200 on TCP.
TEST(SequencerRules, ReopenVariants) {
    using T = TConnectionType;
    struct Case {
        T type;
        bool fast, medium, rawSlow;
        bool raw;
        int baud;
    };
    const Case cases[] = {
        {T::ctRS232, true, true, false, true, 19200}, {T::ctRS232, true, false, true, true, 115200},
        {T::ctRS232, false, true, true, true, 9600},  {T::ctRS232, false, true, false, false, 9600},
        {T::ctUDP, true, true, true, true, 19200},    {T::ctTCP, false, false, false, false, 9600},
        {T::ctTCP, false, false, true, true, 115200}, {T::ctTCP, true, true, false, true, 115200},
    };
    for (const Case& c : cases) {
        const TReopenVariant v = ChooseReopenVariant(c.type, c.fast, c.medium, c.rawSlow);
        // The link type and the flags are streamed into the message so that a failing row can be
        // found.
        EXPECT_EQ(v.RawMode, c.raw) << static_cast<int>(c.type) << c.fast << c.medium << c.rawSlow;
        EXPECT_EQ(v.BaudRate, c.baud)
            << static_cast<int>(c.type) << c.fast << c.medium << c.rawSlow;
    }
}

// The first byte is the letter and the second is the modifier, unless that is a digit: "F2" has no
// modifier. An empty key gives a blank for both. The delay key is taken in either its single-byte
// or its two-byte form, and the modifier is read after whichever form was used.
TEST(SequencerRules, LetterAndModifier) {
    struct Case {
        std::string key;
        char letter, modifier;
    };
    const Case cases[] = {
        {"", ' ', ' '},
        {"F", 'F', ' '},
        {"F2", 'F', ' '},
        {"Xs1", 'X', 's'},
        {"\xA3", kDelayLetter, ' '},
        {"\xA3"
         "5",
         kDelayLetter, ' '},
        // A script saved as UTF-8.
        {"\xC2\xA3", kDelayLetter, ' '},
        {"\xC2\xA3"
         "1",
         kDelayLetter, ' '},
        {"\xC2\xA3x", kDelayLetter, 'x'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InstructionLetter(c.key), c.letter) << c.key;
        EXPECT_EQ(InstructionModifier(c.key), c.modifier) << c.key;
    }
}

class SequencerTest : public ::testing::Test {
protected:
    // The exit status is process-wide, so it is reset for each test. The raw link pointer is kept
    // before ownership moves into the sequencer, and it stays valid only while seq lives. The
    // callbacks are delivered through the queued dispatcher, so they run only while the test pumps
    // it.
    void SetUp() override {
        SetProcessExitStatus(0);
        test::WriteInstallation(dir.Path(), "[MAIN]\n");
        auto fake = std::make_unique<FakeLink>();
        link = fake.get();
        seq = std::make_unique<TSequenceur>(std::move(fake), gui, dir.Path());
        seq->SetOnStatusLine([this](const std::string& line) { lines.push_back(line); });
        seq->SetOnClearStatus([this] { lines.push_back(kClear); });
        seq->SetOnAskDeviceType([this] { return askedType; });
    }
    // A run left going is stopped and pumped to its end before the dispatcher shuts down.
    // Otherwise its queued callbacks could reach a fixture being destroyed.
    void TearDown() override {
        if (seq && seq->IsRunning()) {
            seq->Stop();
            gui.PumpUntil([this] { return !seq->IsRunning(); });
        }
        gui.Shutdown();
        seq.reset();
    }

    // This writes the script that Start runs unless SetScriptFile names another one.
    void Script(const std::string& text) { WriteFile(dir / "script.ini", text); }

    // Starts the main script and plays the GUI thread until the run is over.
    std::string RunMain() {
        seq->Start();
        // PumpUntil returns false when it times out. TakeResultMessage consumes the result, so
        // IsFinished is false afterwards.
        EXPECT_TRUE(gui.PumpUntil([this] { return seq->IsFinished(); }));
        return seq->TakeResultMessage();
    }
    bool Shown(const std::string& line) const {
        return std::count(lines.begin(), lines.end(), line) > 0;
    }
    std::vector<std::string> LinesOfLastRun() const {
        auto clear = std::find(lines.rbegin(), lines.rend(), kClear);
        return std::vector<std::string>(clear.base(), lines.end());
    }

    TempDir dir;
    QueueDispatcher gui;
    FakeLink* link = nullptr;
    std::unique_ptr<TSequenceur> seq;
    std::vector<std::string> lines; // GUI thread only
    // This is the answer to the device-type question; 12 is listed as "Widget" in the
    // installation's device list.
    std::uint16_t askedType = 12;
};

TEST_F(SequencerTest, LoadsTheInstallation) {
    // All expected values come from the files that WriteInstallation wrote in SetUp.
    ASSERT_TRUE(seq->LoadConfiguration());
    EXPECT_EQ(seq->CompanyName(), "Acme Works");
    EXPECT_EQ(seq->ProductName(), "Gizmo");
    EXPECT_EQ(seq->ProductVersion(), 0x0205);
    EXPECT_EQ(seq->IDListVersion(), 3);
    EXPECT_EQ(seq->MachineList().Count(), 2);
    EXPECT_EQ(seq->ReadIDScriptPath(), dir / "ReadID.ini");

    TPlainComponentList list;
    seq->BuildComponentList(list);
    std::vector<std::pair<std::string, bool>> items;
    for (const auto& item : list.Items())
        items.emplace_back(item.Name, item.Header);
    // Keys of all sections merged case-insensitively and sorted; components listed once.
    const std::vector<std::pair<std::string, bool>> expected = {{"Boards", true}, {"CompA", false},
                                                                {"CompB", false}, {"CompC", false},
                                                                {"Logic", true},  {"Cpld", false}};
    EXPECT_EQ(items, expected);
    // The six items include two headers, and only the four components are counted. The percent for
    // a component is 0 before any run.
    EXPECT_EQ(seq->ComponentCount(), 4);
    EXPECT_EQ(seq->ProgressPercent(2), 0);
}

TEST_F(SequencerTest, StartUpFailures) {
    struct Case {
        std::string name;
        std::function<void()> breakIt;
        // An empty message means only the names part is checked.
        std::string message; // empty: any message naming the file
        std::string names;
    };
    // Each case breaks exactly one installation file; the expected text gives the fixed opening
    // and a fragment that names the file or the reason.
    const Case cases[] = {
        {"no product file", [&] { std::filesystem::remove(dir / "Product.ini"); },
         "Invalid installation.\r\nPlease reinstall the software and try again.\r\n"
         "No Product.ini in " +
             dir.Path() + ".",
         "ZENTREL_HOME"},
        {"bad version", [&] { WriteFile(dir / "Product.ini", "[INFO]\nVersion=25\n"); }, "", "25"},
        {"device list not scrambled", [&] { WriteFile(dir / "Dev.lst", "12,a,b\r\n"); },
         "Incorrect device list file.\r\nFile '" + (dir / "Dev.lst") + "' is corrupt", ""},
        {"device list line malformed",
         [&] {
             test::WriteScrambled(dir / "Dev.lst", {"12,a,b", "x,c,d"});
         },
         "Incorrect device list file.\r\n" + (dir / "Dev.lst") + ": ",
         "line 2: device type 0..65535 expected"},
        {"no revision list", [&] { std::filesystem::remove(dir / "Rev.lst"); }, "", "Rev.lst"},
        {"corrupt revision list", [&] { WriteFile(dir / "Rev.lst", "garbage"); }, "", "Rev.lst"},
        {"identifier list malformed",
         [&] {
             test::WriteScrambled(dir / "ID.lst", {"ABC,1", "3"});
         },
         "Incorrect device ID file.\r\n" + (dir / "ID.lst") + ": ", "line 1:"},
        {"RAM map not a number",
         [&] { WriteFile(dir / "RamMapping.ini", "[INFO]\nMAP_BOOTEXT_END=zz\n"); }, "",
         "MAP_BOOTEXT_END"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The installation is rewritten and any RamMapping.ini from an earlier case removed, so
        // each case starts from a working state.
        test::WriteInstallation(dir.Path(), "[MAIN]\n");
        std::filesystem::remove(dir / "RamMapping.ini");
        c.breakIt();
        EXPECT_FALSE(seq->LoadConfiguration());
        const std::string message = seq->TakeResultMessage();
        // The fixed text first, then the file and the reason.
        if (!c.message.empty()) {
            // An rfind from position 0 can only match at the start, so this checks that the
            // message begins with the fixed text.
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        }
        EXPECT_NE(message.find(c.names), std::string::npos) << message;
    }
}

TEST_F(SequencerTest, StartRunsTheScriptToCompletion) {
    ASSERT_TRUE(seq->LoadConfiguration());
    // The "%s" is expected to appear unchanged. Xs1 runs the CompB section, whose line appears
    // between the device line and the completion.
    Script("[MAIN]\n#p1=Hello %s\nFs1=0004\nDp1=\nDp2=\nXs1=CompB\nFt1=0004\n[CompB]\n#p1=in "
           "component\n");
    EXPECT_EQ(RunMain(), kCompleted);
    // The start prompt comes from loading, and the run begins with a clear.
    EXPECT_EQ(lines,
              (std::vector<std::string>{kClickStart, kClear, "Hello %s", "Device : Widget (12)",
                                        "in component", kCompleted}));
    EXPECT_TRUE(seq->Success());
    EXPECT_FALSE(seq->Aborted());
    EXPECT_FALSE(seq->IsRunning());
    EXPECT_FALSE(seq->IsFinished()); // taken
    EXPECT_EQ(ProcessExitStatus(), 0);
    // The settings went to the link, which is closed again.
    EXPECT_EQ(link->ComPort, "COM1");
    EXPECT_EQ(link->ConType, TConnectionType::ctRS232);
    EXPECT_FALSE(link->Opened);
}

// With askedType 7, which is not in the device list, both runs are expected to print "Unknown
// (7)".
TEST_F(SequencerTest, FlagsSurviveRunsWhileTheRestStartsEmpty) {
    ASSERT_TRUE(seq->LoadConfiguration());
    askedType = 7;
    Script("[MAIN]\nFs1=0004\nDp1=\n");
    EXPECT_EQ(RunMain(), kCompleted);
    // Device type 7 is not listed; a second run starts again from type 0.
    Script("[MAIN]\nFt1=0004\nDp1=\n");
    EXPECT_EQ(RunMain(), kCompleted);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Device : Unknown (7)"), 2);
}

TEST_F(SequencerTest, VerboseShowsScriptLines) {
    ASSERT_TRUE(seq->LoadConfiguration());
    Script("[MAIN]\nFs1=0004\n");
    EXPECT_EQ(RunMain(), kCompleted);
    EXPECT_FALSE(Shown("Fs1=0004"));
    // When verbose, each script line is also shown as a status line.
    seq->SetVerbose(true);
    EXPECT_EQ(RunMain(), kCompleted);
    EXPECT_TRUE(Shown("Fs1=0004"));
}

// The identifier read from the device is looked up in the identifier list: its lock
// flag and its option word (which replaces the word the device reported).
TEST_F(SequencerTest, IdentifierListDecidesLockAndOptions) {
    // The identifier is eight bytes whose last byte is the CRC-8 of the first seven, written as
    // uppercase hex with the high nibble first, so a first byte of 0x28 starts the string with
    // "28".
    const auto makeId = [](std::uint8_t first) {
        std::uint8_t bytes[8] = {first, 1, 2, 3, 4, 5, 6, 0};
        bytes[7] = Crc8(bytes, 7);
        std::string hex;
        for (std::uint8_t b : bytes)
            for (int shift : {4, 0})
                hex += "0123456789ABCDEF"[(b >> shift) & 15];
        return hex;
    };
    const std::string listed = makeId(0x28), unlisted = makeId(0x29);
    test::WriteScrambled(dir / "ID.lst", {listed + ",7,1", "4"});
    ASSERT_TRUE(seq->LoadConfiguration());
    std::string deviceId;
    // The scripted link answers by the two characters at offset 7 of each sent record. A 0x16
    // record gets the current identifier. A 0x22 record gets "1234" only when characters 1 and 2
    // are "00". Anything else gets ".0".
    link->Responder = [&](const std::string& sent) -> std::string {
        const std::string type = sent.substr(7, 2);
        if (type == "16")
            return MakeRecord(0x16, 0, deviceId) + "\r";
        if (type == "22")
            return sent.substr(1, 2) == "00" ? MakeRecord(0x22, 0, "1234") + "\r" : ".1\r";
        return ".0\r";
    };
    struct Case {
        std::string id, script, optionsSent;
    };
    const Case cases[] = {
        {listed, "Id1=\nOg1=\nOs1=\n", MakeRecord(0x22, 0, "0007") + "\r"},
        {unlisted, "Ie1=\nOg1=\nOs1=\n", MakeRecord(0x22, 0, "0000") + "\r"},
    };
    // The last record sent is the option write. The listed identifier gets 0007 from its list
    // entry, and the unlisted one gets 0000 instead of the 1234 the device reported.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        deviceId = c.id;
        link->ClearSent();
        Script("[MAIN]\n" + c.script);
        EXPECT_EQ(RunMain(), kCompleted);
        EXPECT_EQ(seq->DeviceID(), c.id);
        EXPECT_EQ(link->Sent().back(), c.optionsSent);
    }
}

TEST_F(SequencerTest, RunsThatDoNotSucceedSetTheExitStatus) {
    ASSERT_TRUE(seq->LoadConfiguration());
    struct Case {
        std::string script;
        std::string message;
    };
    // Each script ends without success. An empty message means the run ends with no result text.
    const Case cases[] = {
        {"Qq1=1", "Invalid instruction (Qq1=1)"},
        {"F21=1", "Invalid instruction (F21=1)"}, // an engine fails it
        {"Ft1=0", ""},                            // a final decline
        {"Xf1=none.ini", "Unable to load " + (dir / "none.ini") + " !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The status is reset per case to show that each case sets it.
        SetProcessExitStatus(0);
        Script("[MAIN]\n" + c.script + "\n");
        EXPECT_EQ(RunMain(), c.message);
        EXPECT_FALSE(seq->Success());
        EXPECT_EQ(ProcessExitStatus(), 1);
        // A later success does not clear it.
        Script("[MAIN]\nFs1=1\n");
        EXPECT_EQ(RunMain(), kCompleted);
        EXPECT_EQ(ProcessExitStatus(), 1);
    }
}

TEST_F(SequencerTest, StopAbandonsARun) {
    ASSERT_TRUE(seq->LoadConfiguration());
    // The delay written as a UTF-8 script would write it.
    Script("[MAIN]\n\xC2\xA3"
           "1=600000\n#p1=never\n");
    seq->Start();
    // Pumping for a fixed time with a condition that is never true just keeps delivering GUI
    // callbacks.
    ASSERT_TRUE(gui.PumpUntil([this] { return seq->IsRunning(); }));
    // Still running a while later: the delay line was taken, not refused.
    gui.PumpUntil([] { return false; }, 200ms);
    ASSERT_TRUE(seq->IsRunning());
    seq->Stop();
    ASSERT_TRUE(gui.PumpUntil([this] { return seq->IsFinished(); }));
    EXPECT_EQ(seq->TakeResultMessage(), kAborted);
    EXPECT_TRUE(seq->Aborted());
    EXPECT_FALSE(Shown("never"));
    EXPECT_EQ(ProcessExitStatus(), 1);

    // The next run starts from scratch.
    Script("[MAIN]\n#p1=again\n");
    EXPECT_EQ(RunMain(), kCompleted);
    EXPECT_FALSE(seq->Aborted());
}

// A run that waits (for a device that never answers, for a long delay, for a
// break-in the boot loader never answers) blocks until a request comes, and a Stop
// or the end of the program ends it at once. Bounds are generous: the machine may
// be busy; a wait that were not woken would last the whole test time-out.
TEST_F(SequencerTest, RequestsEndWaitsAtOnce) {
    ASSERT_TRUE(seq->LoadConfiguration());
    // Each script blocks the sequencer thread in a different wait. The 100 ms pump makes sure the
    // run is inside the wait before Stop is timed.
    const std::pair<std::string, std::string> waits[] = {
        {"silent device", "[MAIN]\nIg1=\n"},
        {"long delay", "[MAIN]\n" + kLongDelay},
        {"break-in", "[MAIN]\n%a1=\n"},
    };
    for (const auto& [name, script] : waits) {
        SCOPED_TRACE(name);
        Script(script);
        seq->Start();
        ASSERT_TRUE(gui.PumpUntil([this] { return seq->IsRunning(); }));
        gui.PumpUntil([] { return false; }, 100ms);
        const auto stopped = std::chrono::steady_clock::now();
        seq->Stop();
        ASSERT_TRUE(gui.PumpUntil([this] { return seq->IsFinished(); }));
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
        EXPECT_EQ(seq->TakeResultMessage(), kAborted);
    }

    Script("[MAIN]\nIg1=\n");
    seq->Start();
    ASSERT_TRUE(gui.PumpUntil([this] { return seq->IsRunning(); }));
    gui.PumpUntil([] { return false; }, 100ms);
    const auto closing = std::chrono::steady_clock::now();
    // Terminate is called from another thread while this one keeps pumping, because the sequencer
    // may still need GUI callbacks delivered to finish. Only readiness of the future ends the
    // pumping.
    auto closed = std::async(std::launch::async, [this] { seq->Terminate(); });
    ASSERT_TRUE(
        gui.PumpUntil([&] { return closed.wait_for(0s) == std::future_status::ready; }, 20s));
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 2s);
    // The sequencer is released here, after Terminate, rather than left to TearDown.
    seq.reset();
}

TEST_F(SequencerTest, ReadIDAndRefusedRequests) {
    ASSERT_TRUE(seq->LoadConfiguration());
    WriteFile(dir / "ReadID.ini", "[MAIN]\n#p1=reading\n");
    seq->ReadID();
    ASSERT_TRUE(gui.PumpUntil([this] { return seq->IsFinished(); }));
    EXPECT_EQ(seq->TakeResultMessage(), kCompleted);
    EXPECT_TRUE(Shown("reading"));

    // A refused request starts no run and shows exactly its one status line; the pump gives that
    // line time to arrive.
    const auto refused = [&](const std::function<void()>& request, const std::string& line) {
        lines.clear();
        request();
        gui.PumpUntil([] { return false; }, 100ms);
        EXPECT_FALSE(seq->IsRunning());
        EXPECT_EQ(lines, std::vector<std::string>{line});
    };
    // ctNONE is refused for both Start and ReadID. A UDP link with local port 0 is refused too,
    // while 2000 passes, so the later refusals come from the missing scripts.
    seq->SetConType(TConnectionType::ctNONE);
    refused([&] { seq->Start(); }, "Please check communication settings.");
    refused([&] { seq->ReadID(); }, "Please check communication settings.");
    seq->SetConType(TConnectionType::ctUDP);
    seq->SetRemoteIP("127.0.0.1");
    seq->SetLocalPort(0);
    refused([&] { seq->Start(); }, "Please check communication settings.");
    seq->SetLocalPort(2000);
    std::filesystem::remove(dir / "script.ini");
    refused([&] { seq->Start(); }, "Unable to load " + (dir / "script.ini") + " !");
    std::filesystem::remove(dir / "ReadID.ini");
    refused([&] { seq->ReadID(); }, "Unable to load " + (dir / "ReadID.ini") + " !");
}

TEST_F(SequencerTest, ScriptGivenOnTheCommandLine) {
    ASSERT_TRUE(seq->LoadConfiguration());
    WriteFile(dir / "other/run.ini", "[MAIN]\n#p1=from the command line\n");
    seq->SetScriptFile(dir / "other/run.ini");
    EXPECT_EQ(RunMain(), kCompleted);
    EXPECT_TRUE(Shown("from the command line"));
}

// Manual mode: the selection is copied when the run is requested; the component
// bar moves to the index of the component that ended last.
TEST_F(SequencerTest, ManualSelectionAndComponentBar) {
    ASSERT_TRUE(seq->LoadConfiguration());
    TPlainComponentList list;
    seq->BuildComponentList(list);
    // This changes the Checked flag in the test's own list, which the sequencer reads when Start
    // is called.
    auto check = [&](const std::string& name, bool on) {
        for (auto& item : list.MutableItems())
            if (item.Name == name)
                item.Checked = on;
    };
    check("CompA", true);
    seq->SetManualMode(true);
    // The long delay keeps the run alive after CompA, so the component bar can be checked while it
    // runs.
    Script("[MAIN]\nXs1=CompA\nXs2=CompB\n" + kLongDelay +
           "[CompA]\n#p1=ran A\n[CompB]\n#p1=ran B\n");
    seq->Start();
    check("CompA", false); // too late for this run
    check("CompB", true);
    // CompA is item 1 of 4 components (the header counts in the index).
    ASSERT_TRUE(gui.PumpUntil([this] { return seq->ProgressPercent(1) == 25; }));
    EXPECT_TRUE(Shown("ran A"));
    EXPECT_FALSE(Shown("ran B"));
    seq->Stop();
    ASSERT_TRUE(gui.PumpUntil([this] { return seq->IsFinished(); }));
    // Once the run has ended, the bar is back to 0.
    EXPECT_EQ(seq->ProgressPercent(1), 0);
}

TEST_F(SequencerTest, ReopenAppliesTheVariantOnTheGuiThread) {
    // With the manual clock, the pause after a reopen costs no real time.
    TManualClock clock; // the 500 ms pause after a reopen
    TScopedClock scoped(clock);
    ASSERT_TRUE(seq->LoadConfiguration());
    Script("[MAIN]\n%o1=\n");
    EXPECT_EQ(RunMain(), kCompleted);
    // On the default RS232 settings, a reopen uses raw mode at 19200.
    EXPECT_TRUE(link->RawMode);
    EXPECT_EQ(link->BaudRate, 19200);
    EXPECT_EQ(link->OpenCount, 1);

    seq->SetConType(TConnectionType::ctTCP);
    seq->SetRemoteIP("127.0.0.1");
    // The baud rate is set to a marker value to show that a reopen on TCP leaves it untouched.
    link->BaudRate = 1234;
    EXPECT_EQ(RunMain(), kCompleted);
    EXPECT_EQ(link->BaudRate, 1234); // no baud rate on a network link
    EXPECT_EQ(link->RemoteIP, "127.0.0.1");
    EXPECT_EQ(link->OpenCount, 2);

    // Link mode "g" leaves the link alone and reports the last open.
    link->OpenResult = false;
    Script("[MAIN]\n%f1=g\n%o1=\n");
    EXPECT_EQ(RunMain(), kCompleted);
    EXPECT_EQ(link->OpenCount, 2);
}

// Unattended mode stops the run at the first handshake retry.
TEST_F(SequencerTest, SyncRetryReachesTheFrontEnd) {
    ASSERT_TRUE(seq->LoadConfiguration());
    int retries = 0;
    // The callback runs through the dispatcher on the pumping thread and stops the run itself. The
    // first thing the link is expected to send is "?".
    seq->SetOnSyncRetry([&] {
        ++retries;
        seq->Stop();
    });
    Script("[MAIN]\n%f1=p\n%p1=14746\n");
    seq->Start();
    ASSERT_TRUE(gui.PumpUntil([this] { return seq->IsFinished(); }));
    EXPECT_EQ(seq->TakeResultMessage(), kAborted);
    EXPECT_GE(retries, 1);
    EXPECT_EQ(link->Sent().front(), "?");
}

TEST_F(SequencerTest, ClosingDuringARunDoesNotHang) {
    ASSERT_TRUE(seq->LoadConfiguration());
    Script("[MAIN]\n" + kLongDelay);
    seq->Start();
    ASSERT_TRUE(gui.PumpUntil([this] { return seq->IsRunning(); }));
    // Nobody plays the GUI thread any more, as when the window has gone.
    gui.Shutdown();
    seq->Stop();
    // The sequencer is destroyed on another thread so that a hang can be detected. _Exit ends the
    // process because a hung destructor would keep the test binary from finishing.
    auto closed = std::async(std::launch::async, [this] { seq.reset(); });
    if (closed.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "closing hangs";
        std::_Exit(1);
    }
    // The stopped run counts as aborted, which sets the exit status to 1.
    EXPECT_EQ(ProcessExitStatus(), 1);
}

} // namespace
} // namespace zentrel
