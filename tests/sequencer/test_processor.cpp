// The script interpreter against a plain host and one scripted engine that claims
// the letter Y: modifier s succeeds, d declines, e fails, h never lets go.
#include <gtest/gtest.h>

#include "SeqTestUtil.h"
#include "sequencer/Processor.h"
#include "support/FakeHost.h"
#include "support/FakeLink.h"

namespace zentrel {
namespace {

using test::FakeHost;
using test::FakeLink;
using test::TempDir;
using test::WriteFile;

// A two-phase engine: one Step claims a Y instruction and logs it, and a later Step acts on the
// modifier and releases the claim. Both phases read the host's current instruction, so they rely
// on the processor keeping the claimed line current until the claim is dropped.
class ScriptedEngine : public TGestProg {
public:
    using TGestProg::TGestProg;
    // Each claimed instruction as key=value, for example "Ys1=1", in the order claimed; tests
    // compare the whole list so that order and skips both show.
    std::vector<std::string> Log;
    // Counts every call, including those that do nothing, so a test can prove the processor never
    // stepped the engine.
    int Steps = 0;

    void Step() override {
        ++Steps;
        if (working_) {
            const std::string value = Host.OnGetInstructionValue();
            switch (Host.OnGetInstructionModifier()) {
            // 'h' returns before clearing the claim or working_, so every later Step lands here
            // again and the run never finishes.
            case 'h': return;
            case 'd': Decline(value); break;
            case 'e': Fail(value); break;
            default: Succeed(); break;
            }
            // Dropping the claim lets the processor move to the next line; clearing working_ makes
            // the next Step look for a new Y line.
            Host.OnSetClaimed(false);
            working_ = false;
            return;
        }
        // A line already claimed, or any letter but Y (X lines, for example), is left alone.
        if (Host.OnGetClaimed() || Host.OnGetInstructionLetter() != 'Y')
            return;
        Host.OnSetClaimed(true);
        Log.push_back(Host.OnGetInstructionKey() + "=" + Host.OnGetInstructionValue());
        working_ = true;
    }

private:
    // True from the Step that claims a line until the Step that reports its outcome.
    bool working_ = false;
};

// The processor and engine share one buffer over a fake link and one fake host; members are built
// in declaration order, so the folder exists before any script is written and the engine exists
// before SetUp lists it.
class ProcessorTest : public ::testing::Test {
protected:
    // The host lists only this engine.
    void SetUp() override { host.Engines = {&engine}; }

    // Runs the main script to its end.
    void Run(const std::string& mainScript) {
        // Each call rewrites the same script.ini and restarts the same processor, so looped cases
        // reuse both.
        WriteFile(dir / "script.ini", mainScript);
        proc.Start(dir / "script.ini", "MAIN");
        // Capped at 10000 steps, so a run that never ends fails the assertion instead of hanging.
        for (int i = 0; i < 10000 && !proc.IsDone(); ++i)
            proc.Step();
        ASSERT_TRUE(proc.IsDone());
        EXPECT_EQ(proc.State(), TProcessor::TState::Idle);
    }

    TempDir dir;
    TCombuffer buffer{std::make_unique<FakeLink>()};
    FakeHost host;
    ScriptedEngine engine{buffer, host};
    TProcessor proc{buffer, host};
};

// Xs1 calls a section and Xf1 a file named with a backslash relative to the script folder; Xz1 and
// the blank key are passed over. The log shows each call finishing before the next MAIN line runs.
TEST_F(ProcessorTest, CallsRunInOrderAndReturnToTheCaller) {
    WriteFile(dir / "sub/other.ini", "[MAIN]\nYs1=b\n");
    Run("[MAIN]\nYs1=1\nXs1=SUB\nYs2=2\nXf1=sub\\other.ini\nYs3=3\nXz1=ignored\n=blank\n"
        "[SUB]\nYs1=a\n");
    EXPECT_EQ(engine.Log, (std::vector<std::string>{"Ys1=1", "Ys1=a", "Ys2=2", "Ys1=b", "Ys3=3"}));
    EXPECT_TRUE(host.Success);
    EXPECT_FALSE(host.Error);
    EXPECT_EQ(host.ResultMessage, "");
    // The folder of the file opened last stays after returning from it.
    EXPECT_EQ(host.ScriptDir, dir / "sub/");
    // Back to the bottom frame once every call has returned.
    EXPECT_EQ(proc.Stack().Depth(), 1);
    EXPECT_EQ(host.VerboseLines.front(), "Ys1=1");
}

// Xd opens Dev followed by the host's device type and Xu opens Rev followed by its board revision,
// so type 7 gives Dev7/script.ini.
TEST_F(ProcessorTest, DeviceAndRevisionCallsOpenTheirFolders) {
    host.DeviceType = 7;
    host.BoardRevision = 3;
    WriteFile(dir / "Dev7/script.ini", "[MAIN]\nYs1=dev\n");
    WriteFile(dir / "Rev3/script.ini", "[MAIN]\nYs1=rev\n");
    Run("[MAIN]\nXd1=\nXu1=\n");
    EXPECT_EQ(engine.Log, (std::vector<std::string>{"Ys1=dev", "Ys1=rev"}));
    EXPECT_EQ(host.ScriptDir, dir / "Rev3/");
}

TEST_F(ProcessorTest, BlankKeysStepNoEngine) {
    Run("[MAIN]\n=one\n=two\n");
    EXPECT_EQ(engine.Steps, 0);
}

// A declined instruction skips the rest of its section unless the operator forced
// the component; an unchecked component is not called at all in Manual mode.
TEST_F(ProcessorTest, DeclineSkipsTheSectionUnlessForced) {
    // Operator mode, whether COMP is checked, the claims expected and where the component bar
    // should end.
    struct Case {
        bool manual;
        bool checked;
        std::vector<std::string> log;
        int componentBar;
    };
    // Third case: Yd1 declines, but COMP was forced, so Ys2 still runs. Fourth: COMP is unchecked
    // in Manual mode and never entered, so the bar stays at 0. Otherwise the bar reaches 1, the
    // index of COMP after "#Group".
    const Case cases[] = {
        {false, false, {"Yd1=no", "Ys1=after"}, 1},
        {false, true, {"Yd1=no", "Ys1=after"}, 1},
        {true, true, {"Yd1=no", "Ys2=forced", "Ys1=after"}, 1},
        {true, false, {"Ys1=after"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual " << c.manual << " checked " << c.checked);
        engine.Log.clear();
        // Reset so a bar at 1 can only come from this case.
        host.Position[1] = 0;
        host.ManualMode = c.manual;
        host.Components = {"#Group", "COMP"};
        host.Checked = {{"COMP", c.checked}};
        Run("[MAIN]\nXs1=COMP\nYs1=after\n[COMP]\nYd1=no\nYs2=forced\n");
        EXPECT_EQ(engine.Log, c.log);
        EXPECT_EQ(host.Position[1], c.componentBar);
        EXPECT_TRUE(host.Success);
    }
}

// Lines the processor completes itself do not turn a successful run into a failed one.
TEST_F(ProcessorTest, TrailingProcessorLinesKeepSuccess) {
    host.ManualMode = true;
    host.Checked = {{"OFF", false}};
    // Each line follows a successful Ys1: a blank key, an unknown X modifier, a call of a section
    // unchecked in Manual mode and a call of a section that does not exist.
    for (const std::string line : {"=blank", "Xz1=unknown", "Xs1=OFF", "Xs1=NOSUCHSECTION"}) {
        SCOPED_TRACE(line);
        Run("[MAIN]\nYs1=ok\n" + line + "\n[OFF]\nYe1=never\n");
        EXPECT_TRUE(host.Success);
        EXPECT_FALSE(host.Error);
    }
}

// A decline as the last engine result leaves both flags false, with the declined value as the
// message.
TEST_F(ProcessorTest, FinalDeclineLeavesNeitherFlag) {
    Run("[MAIN]\nYs1=ok\nXs1=SUB\n[SUB]\nYd1=declined\n");
    EXPECT_FALSE(host.Success);
    EXPECT_FALSE(host.Error);
    EXPECT_EQ(host.ResultMessage, "declined");
}

// "#Group" is a header entry in the component list, so entering its section leaves the bar where
// it was.
TEST_F(ProcessorTest, HeaderSectionDoesNotMoveTheComponentBar) {
    host.Components = {"#Group", "COMP"};
    host.Position[1] = 5;
    Run("[MAIN]\nXs1=Group\n[Group]\nYs1=x\n");
    EXPECT_EQ(host.Position[1], 5);
}

// The error in DEEP ends every frame: no later line at any level is claimed, and the stack is back
// to one frame.
TEST_F(ProcessorTest, ErrorUnwindsToTheBottomFrame) {
    Run("[MAIN]\nXs1=SUB\nYs1=never\n[SUB]\nXs1=DEEP\nYs2=never\n[DEEP]\nYe1=boom\nYs3=never\n");
    EXPECT_EQ(engine.Log, std::vector<std::string>{"Ye1=boom"});
    EXPECT_TRUE(host.Error);
    EXPECT_EQ(host.ResultMessage, "boom");
    EXPECT_EQ(proc.Stack().Depth(), 1);
}

// Each line ends the run before Ys1 is reached, with Error left false. The host's device type
// starts at 0 here, so Xd1 looks for Dev0.
TEST_F(ProcessorTest, LinesThatEndTheRun) {
    struct Case {
        std::string line;
        std::string message;
        bool error;
    };
    const Case cases[] = {
        {"Qq1=1", "Invalid instruction (Qq1=1)", false},
        // Device and script text is never read as a format.
        {"Qq1=%s%d", "Invalid instruction (Qq1=%s%d)", false},
        {"Xf1=missing.ini", "Unable to load " + (dir / "missing.ini") + " !", false},
        {"Xd1=", "Unable to load " + (dir / "Dev0/script.ini") + " !", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        engine.Log.clear();
        Run("[MAIN]\n" + c.line + "\nYs1=never\n");
        EXPECT_TRUE(engine.Log.empty());
        EXPECT_EQ(host.ResultMessage, c.message);
        EXPECT_EQ(host.Error, c.error);
        EXPECT_FALSE(host.Success);
    }
}

// LOOP calls itself until the depth limit turns into an error, after which the stack still unwinds
// to one frame.
TEST_F(ProcessorTest, ScriptCallingItselfStopsAtTheDepthLimit) {
    Run("[MAIN]\nXs1=LOOP\nYs1=never\n[LOOP]\nXs1=LOOP\n");
    EXPECT_TRUE(engine.Log.empty());
    EXPECT_TRUE(host.Error);
    EXPECT_NE(host.ResultMessage.find("nested more than 64 levels"), std::string::npos)
        << host.ResultMessage;
    EXPECT_EQ(proc.Stack().Depth(), 1);
}

// Run is not used, because a held claim never lets the run finish; after 1000 steps the processor
// is still executing and Ys1 was never claimed.
TEST_F(ProcessorTest, HeldClaimKeepsExecuting) {
    WriteFile(dir / "script.ini", "[MAIN]\nYh1=hold\nYs1=never\n");
    proc.Start(dir / "script.ini", "MAIN");
    for (int i = 0; i < 1000; ++i)
        proc.Step();
    EXPECT_FALSE(proc.IsDone());
    EXPECT_EQ(proc.State(), TProcessor::TState::Executing);
    EXPECT_EQ(engine.Log, std::vector<std::string>{"Yh1=hold"});
}

// A start file that cannot be opened ends the run within 10 steps, before the engine is ever
// stepped.
TEST_F(ProcessorTest, MissingStartFileEndsAtOnce) {
    proc.Start(dir / "nothing.ini", "MAIN");
    for (int i = 0; i < 10 && !proc.IsDone(); ++i)
        proc.Step();
    EXPECT_TRUE(proc.IsDone());
    EXPECT_EQ(engine.Steps, 0);
}

} // namespace
} // namespace zentrel
