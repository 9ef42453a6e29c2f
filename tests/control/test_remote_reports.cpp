// Both front ends in remote mode, seen by a controlling program of its own: one
// that starts after the tool gets the reports from then on, a stopped run ends with
// the finished report and no result text, and an index in use is said on stderr.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ChannelFolder.h"
#include "control/MailSlot.h"
#include "control/ZentrelControl.h"
#include "formats/IntelHex.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;

struct TReport {
    std::uint8_t Type = 0;
    std::string Text; // type 1
};

// The controlling program: our status inbox and the tool's control inbox.
class TController {
public:
    explicit TController(int index) {
        status_.SetReadName("ZentrelStatus" + std::to_string(index));
        status_.SetWriteName("ZentrelControl" + std::to_string(index));
    }
    // Our inbox first; the tool's once it exists.
    bool OpenInbox() { return status_.OpenRead(); }
    bool OpenOutbox() { return status_.OpenWrite(); }
    void Send(std::uint8_t type) { status_.Write(MakeRecord(type, 0, "") + "\r\n"); }
    // Progress reports are skipped; texts are joined.
    std::optional<TReport> Next(int timeoutMs) {
        std::string message;
        const bool got = QTest::qWaitFor(
            [&] {
                while (status_.Read(message)) {
                    THexRecord rec;
                    if (!ParseRecord(message.substr(0, message.find('\r')), rec) ||
                        rec.RecType == kCtlProgress)
                        continue;
                    if (rec.RecType == kCtlText) {
                        if (auto text = joiner_.Add(rec.Address, rec.Data.data(), rec.Count)) {
                            last_ = TReport{kCtlText, *text};
                            return true;
                        }
                        continue;
                    }
                    last_ = TReport{rec.RecType, {}};
                    return true;
                }
                return false;
            },
            timeoutMs);
        if (!got)
            return std::nullopt;
        return last_;
    }

    // The texts up to the finished report and those that follow it within 1.5 s
    // (marked "after: "); false when no finished report came.
    std::pair<bool, std::vector<std::string>> UntilFinished() {
        std::vector<std::string> texts;
        bool finished = false;
        while (auto report = Next(finished ? 1500 : 30000)) {
            if (report->Type == kCtlFinished)
                finished = true;
            else if (report->Type == kCtlText)
                texts.push_back((finished ? "after: " : "") + report->Text);
        }
        return {finished, texts};
    }

private:
    TMailSlot status_;
    TTextJoiner joiner_;
    TReport last_;
};

class RemoteReportsTest : public test::ChannelFolderTest,
                          public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        ChannelFolderTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        home_ = fs::path(dir_.path().toStdString()) / "home";
        fs::copy(fs::path(ZENTREL_BUILD_DIR) / "demo", home_, fs::copy_options::recursive);
        // A device port where nothing listens (bound, read and let go): the hand-over
        // waits for ever.
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(probe, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &length), 0);
        port_ = ntohs(addr.sin_port);
        ::close(probe);
        std::ofstream(home_ / "station.ini")
            << "[Config]\r\nConType=3\r\nRemoteIP=127.0.0.1\r\nRemotePort=" << port_ << "\r\n";
        std::ofstream(home_ / "job.ini") << "[MAIN]\r\n%a=\r\n";
    }
    void TearDown() override {
        if (tool_.state() != QProcess::NotRunning) {
            tool_.kill();
            tool_.waitForFinished();
        }
        ChannelFolderTest::TearDown();
    }

    void StartTool(const std::vector<std::string>& extra) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(Root()));
        env.insert("ZENTREL_HOME", QString::fromStdString(home_.string()));
        env.insert("ZENTREL_LOOPBACK_ONLY", "1");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        tool_.setProcessEnvironment(env);
        tool_.setWorkingDirectory(dir_.path());
        QStringList args{QString::fromStdString("-c=" + (home_ / "station.ini").string()),
                         QString::fromStdString((home_ / "job.ini").string()), "-s"};
        for (const std::string& arg : extra)
            args << QString::fromStdString(arg);
        tool_.start(QString(ZENTREL_BIN_DIR) + "/" + GetParam(), args);
        ASSERT_TRUE(tool_.waitForStarted());
    }

    // The tool has ended (it may have done so while events were being processed).
    bool Ended() { return tool_.state() == QProcess::NotRunning || tool_.waitForFinished(20000); }

    QTemporaryDir dir_;
    fs::path home_;
    int port_ = 0;
    QProcess tool_;
};

// The tool comes first; the controller later. It still gets the run's reports, and
// after its Stop the finished report ends the run's texts.
TEST_P(RemoteReportsTest, LateControllerGetsTheReportsAndNoResultAfterAStop) {
    StartTool({"-r=31"});
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Folder() + "/ZentrelControl31"); }));
    TController controller(31);
    ASSERT_TRUE(controller.OpenInbox());
    ASSERT_TRUE(controller.OpenOutbox());
    // The tool opens our inbox when it sees it appear in the channel folder.
    QTest::qWait(500);
    controller.Send(kCtlStart);
    const std::string refused = "Cannot connect to 127.0.0.1:" + std::to_string(port_) +
                                ": connection refused; retrying every 10 s.";
    std::string seen;
    while (auto report = controller.Next(20000)) {
        if (report->Type == kCtlText)
            seen += report->Text + "\n";
        if (report->Type == kCtlText && report->Text == refused)
            break;
    }
    ASSERT_NE(seen.find(refused), std::string::npos)
        << seen << tool_.readAllStandardOutput().toStdString()
        << tool_.readAllStandardError().toStdString();
    controller.Send(kCtlStop);
    const auto [finished, texts] = controller.UntilFinished();
    ASSERT_TRUE(finished);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Process aborted by user.");
    controller.Send(kCtlQuit);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(tool_.exitCode(), 1);
}

// A time-out is a stop: its text is a status line before the finished report, and
// no result text follows.
TEST_P(RemoteReportsTest, TimeOutIsAStatusLineBeforeTheFinishedReport) {
    TController controller(32);
    ASSERT_TRUE(controller.OpenInbox());
    StartTool({"-r=32", "--timeout=2"});
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Folder() + "/ZentrelControl32"); }));
    ASSERT_TRUE(controller.OpenOutbox());
    controller.Send(kCtlStart);
    const auto [finished, texts] = controller.UntilFinished();
    ASSERT_TRUE(finished);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "Time-out of 2 s reached.");
    EXPECT_EQ(texts.back(), "Process aborted by user.");
    controller.Send(kCtlQuit);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(tool_.exitCode(), 1);
}

// Unattended, a connection that cannot be made ends the run at once (without -x the
// tool would retry for ever): the reason is a status line, then the stop.
TEST_P(RemoteReportsTest, UnattendedRunEndsWhenTheLinkCannotBeMade) {
    TController controller(34);
    ASSERT_TRUE(controller.OpenInbox());
    StartTool({"-r=34", "-x"});
    const auto [finished, texts] = controller.UntilFinished();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(tool_.exitCode(), 1);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "Cannot connect to 127.0.0.1:" + std::to_string(port_) +
                                           ": connection refused; retrying every 10 s.");
    EXPECT_EQ(texts.back(), "Process aborted by user.");
}

TEST_P(RemoteReportsTest, IndexInUseIsSaidOnStandardError) {
    TMailSlot other;
    other.SetReadName("ZentrelControl33");
    ASSERT_TRUE(other.OpenRead());
    StartTool({"-r=33"});
    ASSERT_TRUE(Ended());
    EXPECT_EQ(tool_.exitCode(), 4);
    const std::string err = tool_.readAllStandardError().toStdString();
    EXPECT_NE(err.find("Cannot open control channel 33 (" + Folder() +
                       "/ZentrelControl33): in use by another process."),
              std::string::npos)
        << err;
}

// The desktop program is left out of builds without the window (the sanitizer builds).
#if ZENTREL_HAVE_GUI
#define ZENTREL_FRONT_ENDS "zentrel-cli", "zentrel"
#else
#define ZENTREL_FRONT_ENDS "zentrel-cli"
#endif
INSTANTIATE_TEST_SUITE_P(FrontEnds, RemoteReportsTest, ::testing::Values(ZENTREL_FRONT_ENDS),
                         [](const auto& info) {
                             return std::string(info.param) == "zentrel" ? "Desktop" : "Cli";
                         });

} // namespace
} // namespace zentrel
