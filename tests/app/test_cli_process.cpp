// zentrel-cli as a process: the exit statuses of a bad command line and of a control
// channel that cannot be created, and what a controlling program sees of them.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "control/MailSlot.h"
#include "control/ZentrelControl.h"
#include "formats/IntelHex.h"

using namespace zentrel;

namespace {

// Outcome of one run: status stays -1 when the process did not finish in time, and is -2 when it
// did not exit normally.
struct TRun {
    int status = -1;
    std::string out;
    std::string err;
};

class CliProcessTest : public ::testing::Test {
protected:
    // Runs before each test, so every child process inherits variables that point at these
    // temporary folders.
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        // Control endpoints of these tests live in a folder of their own.
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        // The empty home gives the child no installation, so a run that gets past its arguments
        // and channels ends with status 2.
        qputenv("ZENTREL_HOME", home_.path().toLocal8Bit());
        qputenv("ZENTREL_LOOPBACK_ONLY", "1");
    }

    // Starts the built binary in its own working folder and waits up to 20 seconds; a hung child
    // is killed and its output is dropped.
    TRun Run(const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(work_.path());
        p.start(QString(ZENTREL_BIN_DIR) + "/zentrel-cli", args);
        TRun r;
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }

    QTemporaryDir runtime_;
    QTemporaryDir home_; // empty: no installation
    QTemporaryDir work_;
};

// On stderr the usage uses plain line feeds and follows the single line that names the argument.
const std::string kUsage = "\nBad command line.\nUsage :\n  zentrel-cli [ScriptFile] "
                           "[-c=ConfigFile] [-r=RemoteIndex] [-s] [-x]\n";

TEST_F(CliProcessTest, BadCommandLineNamesTheArgumentThenTheUsageAndEndsWithStatus3) {
    const struct {
        QStringList args;
        std::string firstLine;
    } cases[] = {
        {{"-S"}, "error: Argument '-S': not an option"},
        {{"-r=256"}, "error: Argument '-r=256': the remote index must be a decimal number"},
        {{"-r=1", "-r=2"}, "error: Argument '-r=2': only one -r= may be given"},
        {{"--nope"}, "error: Argument '--nope': unknown option"},
        {{"--timeout=abc"}, "error: Argument '--timeout=abc': a number of seconds"},
        {{"-c", "x.ini"}, "error: Argument '-c': the option takes its value after \"=\""},
        {{"-c=missing.ini"}, "error: Argument '-c=missing.ini': the settings file "},
        {{"-x", "-s", "missing.ini"}, "error: Argument 'missing.ini': the script file "},
    };
    // For each row: status 3, a first line naming the argument, the usage starting right after
    // that line's end, and nothing on stdout.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const TRun r = Run(c.args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err.rfind(c.firstLine, 0), 0u) << r.err;
        const std::size_t eol = r.err.find('\n');
        EXPECT_EQ(r.err.find(kUsage), eol) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CliProcessTest, HelpAndVersion) {
    TRun r = Run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "zentrel-cli 25.2.0.2274\n");
    // -h prints the usage to stdout with status 0 and leaves stderr empty.
    r = Run({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: zentrel-cli ", 0), 0u);
    EXPECT_EQ(r.err, "");
    // Help answers even after an argument that would be bad.
    r = Run({"-S", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--device-type=N"), std::string::npos);
    EXPECT_NE(r.out.find("dialout"), std::string::npos);
}

TEST_F(CliProcessTest, ControlChannelInUseEndsWithStatus4AndSaysWhy) {
    TMailSlot other; // another instance holding control channel 7
    other.SetReadName("ZentrelControl7");
    ASSERT_TRUE(other.OpenRead()) << other.OpenReadError();
    // Because the read side of channel 7 is held, the child's own open fails; it reports status 4
    // and the full endpoint path under XDG_RUNTIME_DIR.
    const TRun r = Run({"-r=7"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "error: Cannot open control channel 7 (" + runtime_.path().toStdString() +
                         "/zentrel/ZentrelControl7): in use by another process. Choose another "
                         "-r= index, or end the program that uses this one.\n");
    EXPECT_EQ(r.out, "");
    // The channel was the only reason: index 8 gets past it (to the missing installation).
    EXPECT_EQ(Run({"-r=8"}).status, 2);
}

TEST_F(CliProcessTest, ControllerReceivesTheUsageAfterAnEarlierRemoteOption) {
    // The test plays the controller and holds the read side of status slot 9 before the child
    // starts.
    TMailSlot controller;
    controller.SetReadName("ZentrelStatus9");
    ASSERT_TRUE(controller.OpenRead());
    // -r=9 stands before the bad argument, so the child already knows where to send its report.
    const TRun r = Run({"-r=9", "-S"});
    EXPECT_EQ(r.status, 3);

    TTextJoiner joiner;
    std::optional<std::string> text;
    std::string message;
    // Polls up to 50 times with 20 ms pauses, about one second. Each message is one record up to
    // its CR, and the loop ends as soon as the joiner returns a text.
    for (int i = 0; i < 50 && !text; ++i) {
        if (!controller.Read(message)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        THexRecord rec;
        ASSERT_TRUE(ParseRecord(message.substr(0, message.find('\r')), rec)) << message;
        ASSERT_EQ(rec.RecType, kCtlText);
        text = joiner.Add(rec.Address, rec.Data.data(), rec.Count);
    }
    ASSERT_TRUE(text);
    // Unlike stderr, the controller's text has no "error:" prefix and uses CRLF line ends.
    EXPECT_EQ(text->rfind("Argument '-S': ", 0), 0u) << *text;
    EXPECT_NE(text->find("\r\nBad command line.\r\nUsage :\r\n  zentrel-cli [ScriptFile]"),
              std::string::npos);
    EXPECT_NE(text->find("x : means AutoStart mode"), std::string::npos);
}

} // namespace
