// zentrel-ctl against a tool end living in the test.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "control/ChannelFolder.h"
#include "control/ZentrelControl.h"

namespace zentrel {
namespace {

using test::ChannelFolderTest;

// Runs the real zentrel-ctl binary as a child process while the test itself plays the tool end, so
// both sides of one channel index meet in this test's channel folder.
class CtlTest : public ChannelFolderTest {
protected:
    void Launch(const QStringList& args) {
        process_.setProgram(QStringLiteral(ZENTREL_BIN_DIR "/zentrel-ctl"));
        process_.setArguments(args);
        // The child inherits the environment as SetUp left it, so its XDG_RUNTIME_DIR points at
        // the test's temporary folder rather than the user's.
        process_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        process_.start();
        ASSERT_TRUE(process_.waitForStarted(10000));
    }
    // Runs the event loop (the tool end handles commands there) until zentrel-ctl ends.
    int Finish() {
        // WaitFor spins this process's event loop, which the in-test tool end needs in order to
        // receive and answer zentrel-ctl's command while the child is still running.
        EXPECT_TRUE(WaitFor([&] { return process_.state() == QProcess::NotRunning; }, 30000));
        // Standard output is appended, so a test that launches several times must clear out_
        // itself; standard error is replaced on each run.
        out_ += process_.readAllStandardOutput().toStdString();
        err_ = process_.readAllStandardError().toStdString();
        // A crash or kill yields -1, which no expected exit status can match.
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    int Run(const QStringList& args) {
        Launch(args);
        return Finish();
    }
    std::vector<std::string> OutLines() const {
        std::vector<std::string> lines;
        std::size_t start = 0;
        // Only lines ending in a newline are collected; a trailing piece without one is left out.
        for (std::size_t nl; (nl = out_.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(out_.substr(start, nl - start));
        return lines;
    }
    // The tool end of index n, once zentrel-ctl has created its status channel.
    void StartTool(TZentrelControl& tool, std::uint8_t n) {
        std::string status = Folder() + "/ZentrelStatus" + std::to_string(n);
        // zentrel-ctl creates its status inbox first, and the tool's OpenOutbox can only succeed
        // once that socket exists, so the wait must come before it.
        ASSERT_TRUE(WaitFor([&] { return ::access(status.c_str(), F_OK) == 0; }));
        tool.SetInstance(n);
        tool.SetRole(true);
        ASSERT_TRUE(tool.OpenOutbox());
        ASSERT_TRUE(tool.Start());
    }

    QProcess process_;
    std::string out_, err_;
};

TEST_F(CtlTest, BadCommandLinesGiveUsageAndStatus2) {
    // Each case has a missing or out-of-range index (256 does not fit the one-byte index), a
    // repeated option, two commands, an unknown command, a zero or non-numeric time-out, or an
    // unknown option; every one must print the usage line and exit with 2.
    const std::vector<QStringList> cases = {
        {},
        {"start"},
        {"-r=256"},
        {"-r=x"},
        {"-r=-1"},
        {"-r=1", "-r=2"},
        {"-r=1", "start", "stop"},
        {"-r=1", "go"},
        {"-r=1", "--timeout=0"},
        {"-r=1", "--timeout=ten"},
        {"-r=1", "--verbose"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        EXPECT_EQ(Run(args), 2);
        EXPECT_NE(err_.find("Usage: zentrel-ctl -r=N"), std::string::npos) << err_;
    }
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(out_.find("Exit status"), std::string::npos);
}

TEST_F(CtlTest, NoToolOrNoRunEndsWithStatus1) {
    // Nothing holds index 20, so watch waits out its 1 s time-out and start finds no control
    // channel to write to; both end with 1.
    EXPECT_EQ(Run({"-r=20", "watch", "--timeout=1"}), 1);
    EXPECT_NE(err_.find("no end of run"), std::string::npos) << err_;
    EXPECT_EQ(Run({"-r=20", "start", "--timeout=1"}), 1);
    EXPECT_NE(err_.find("no tool is listening on remote index 20"), std::string::npos) << err_;

    // A live inbox already bound to ZentrelStatus20 makes the name zentrel-ctl needs for its own
    // status channel refused.
    TMailSlot otherController;
    otherController.SetReadName("ZentrelStatus20");
    ASSERT_TRUE(otherController.OpenRead());
    EXPECT_EQ(Run({"-r=20", "watch"}), 1);
    EXPECT_NE(err_.find("cannot create the status channel"), std::string::npos) << err_;
}

TEST_F(CtlTest, StartFollowsTheRunToItsResult) {
    // 600 bytes is more than one record's 255 data bytes, so this text must be split by the tool
    // end and joined whole again by zentrel-ctl.
    std::string longText(600, 'L');
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        out_.clear();
        QStringList args = {"-r=21", "start", "--timeout=30"};
        if (json)
            args << "--json";
        Launch(args);
        TZentrelControl tool;
        std::vector<int> commands;
        // The handler answers the single command with a whole run's reports, sent from inside the
        // event loop.
        tool.OnCommand = [&](TZentrelControl& self, std::uint8_t type, std::uint16_t,
                             const std::array<std::uint8_t, 255>&, std::uint8_t) {
            commands.push_back(type);
            self.SendText("Run\r\nstarted");
            self.SendProgress(0, 57);
            self.SendProgress(0, 57); // unchanged: printed once
            self.SendProgress(1, 100);
            self.SendText(longText);
            self.SendCode(kCtlFinished);
            self.SendText("Program operation completed");
        };
        StartTool(tool, 21);
        ASSERT_EQ(Finish(), 0) << err_;
        EXPECT_EQ(commands, std::vector<int>{kCtlStart});
        if (!json) {
            // In text mode the CR LF inside a text is printed escaped, which keeps exactly one
            // report per output line.
            EXPECT_EQ(OutLines(),
                      (std::vector<std::string>{"text Run\\r\\nstarted", "progress 0 57",
                                                "progress 1 100", "text " + longText, "finished",
                                                "text Program operation completed"}));
            continue;
        }
        // In JSON mode the same six reports come as one object per line, and the text field
        // carries the raw CR LF.
        std::vector<std::string> lines = OutLines();
        ASSERT_EQ(lines.size(), 6u) << out_;
        std::vector<QJsonObject> reports;
        reports.reserve(lines.size());
        for (const auto& line : lines)
            reports.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
        EXPECT_EQ(reports[0]["type"].toString(), "text");
        EXPECT_EQ(reports[0]["text"].toString(), "Run\r\nstarted");
        EXPECT_EQ(reports[1]["type"].toString(), "progress");
        EXPECT_EQ(reports[1]["bar"].toInt(), 0);
        EXPECT_EQ(reports[1]["position"].toInt(), 57);
        EXPECT_EQ(reports[2]["bar"].toInt(), 1);
        EXPECT_EQ(reports[3]["text"].toString().toStdString(), longText);
        EXPECT_EQ(reports[4]["type"].toString(), "finished");
        EXPECT_EQ(reports[5]["text"].toString(), "Program operation completed");
    }
}

TEST_F(CtlTest, QuitIsDeliveredAndStatus0) {
    Launch({"-r=22", "quit", "--timeout=30"});
    TZentrelControl tool;
    std::vector<int> commands;
    tool.OnCommand = [&](TZentrelControl&, std::uint8_t type, std::uint16_t,
                         const std::array<std::uint8_t, 255>&,
                         std::uint8_t) { commands.push_back(type); };
    StartTool(tool, 22);
    EXPECT_EQ(Finish(), 0) << err_;
    // zentrel-ctl may end as soon as its command is sent, before the tool's event loop has handled
    // it, so delivery is awaited on its own.
    ASSERT_TRUE(WaitFor([&] { return !commands.empty(); }));
    EXPECT_EQ(commands, std::vector<int>{kCtlQuit});
}

} // namespace
} // namespace zentrel
