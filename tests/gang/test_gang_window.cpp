// The gang window offscreen: stations entered and remembered, Start all runs them
// against simulated devices and the tiles show the verdicts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "e2e/support_e2e.h"
#include "gang/GangWindow.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;

// Makes one QApplication for the whole test program once the offscreen platform is chosen. An
// existing QT_QPA_PLATFORM is kept, since it is set with overwrite 0.
class WindowEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("ZENTREL_LOOPBACK_ONLY", "1", 1);
        // These are static because QApplication keeps using argc and argv for as long as it
        // exists.
        static int argc = 1;
        static char name[] = "zentrel-gang-window-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    // The application is destroyed after the last test, not at static destruction.
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

// Registering at static initialisation makes gtest call SetUp before the first test; gtest owns
// the environment object.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

const fs::path kDemo = fs::path(ZENTREL_BUILD_DIR) / "demo";

class GangWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh folder. HOME and XDG_CONFIG_HOME point into it, which is where
        // the saved stations land (checked at the end of the first test).
        dir_ = e2e::FreshTestFolder();
        // The user's settings live in the test folder, never in the real home.
        ::setenv("HOME", dir_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        // A copy of the demo installation serves as Home for every station the window runs.
        fs::copy(kDemo, dir_ / "home", fs::copy_options::recursive);
        config_.CliProgram = QString::fromStdString(e2e::kCliProgram);
        config_.Home = QString::fromStdString((dir_ / "home").string());
        // These arguments are passed to each station's CLI run.
        config_.CliArgs = {"-s", "-x", "--timeout=120"};
        config_.WorkDir = QString::fromStdString((dir_ / "work").string());
    }
    fs::path dir_;
    TGangConfig config_;
};

TEST_F(GangWindowTest, StartAllRunsTheStationsAndTheTilesShowTheVerdicts) {
    e2e::TSim good({});
    // A device of a type the installation does not know.
    e2e::WriteText(dir_ / "unknown.ini", "[Device]\nType=99\n");
    e2e::TSim unknown({"--profile", (dir_ / "unknown.ini").string()});
    // A port above 0 means the simulator was started and is listening.
    ASSERT_GT(good.Port, 0);
    ASSERT_GT(unknown.Port, 0);

    TGangWindow window(config_, {});
    window.resize(1000, 520);
    window.show();
    EXPECT_TRUE(window.Tiles().empty());
    // With no stations, Start all stays disabled.
    EXPECT_FALSE(window.BtnStartAll->isEnabled());

    // Two stations named "left" are refused by Apply: a message says so and no tiles are made.
    window.EdtStations->setPlainText(QString("left=tcp:127.0.0.1:%1\nleft=COM1\n").arg(good.Port));
    QTest::mouseClick(window.BtnApplyStations, Qt::LeftButton);
    EXPECT_TRUE(window.LblMessage->text().contains("given twice"))
        << window.LblMessage->text().toStdString();
    EXPECT_TRUE(window.Tiles().empty());

    window.EdtStations->setPlainText(QString("left=tcp:127.0.0.1:%1\nright=tcp:127.0.0.1:%2\n")
                                         .arg(good.Port)
                                         .arg(unknown.Port));
    QTest::mouseClick(window.BtnApplyStations, Qt::LeftButton);
    ASSERT_EQ(window.Tiles().size(), 2u) << window.LblMessage->text().toStdString();
    EXPECT_EQ(window.Tiles()[0]->LblVerdict->text(), "idle");

    // Start all returns at once. The stations run while qWaitFor pumps the event loop, for up to
    // 180 s.
    QTest::mouseClick(window.BtnStartAll, Qt::LeftButton);
    EXPECT_TRUE(window.Runner().IsRunning());
    EXPECT_TRUE(window.BtnStopAll->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Runner().IsRunning(); }, 180000));

    EXPECT_EQ(window.Tiles()[0]->LblVerdict->text(), "PASS");
    EXPECT_TRUE(
        window.Tiles()[0]->LblDevice->text().contains(QString::fromStdString(e2e::DeviceId())));
    EXPECT_EQ(window.Tiles()[1]->LblVerdict->text(), "FAIL");
    EXPECT_EQ(window.Tiles()[1]->LblStatus->text(), "Device not supported !");
    // The summary counts the stations that passed, and a failure enables Repeat failed.
    EXPECT_TRUE(window.LblMessage->text().contains("1 of 2 stations passed"));
    EXPECT_TRUE(window.BtnRepeatFailed->isEnabled());
    if (const char* shots = std::getenv("ZENTREL_SCREENSHOT_DIR"))
        window.grab().save(QString(shots) + "/gang-window.png");

    // The stations are the user's: a new window starts with them.
    TGangWindow again(config_, {});
    // A window built without stations reads back the ones the first window saved.
    ASSERT_EQ(again.Tiles().size(), 2u);
    EXPECT_EQ(again.Tiles()[1]->LblName->text(), "right");
    EXPECT_TRUE(fs::exists(dir_ / "config" / "Corvane" / "ZentrelGang.ini"));
}

TEST_F(GangWindowTest, StopAllAbortsEveryStation) {
    // The delay option keeps the runs going past the 2.5 s wait, so Stop all lands mid-run and
    // every station must end as aborted.
    e2e::TSim a({"--delay", "30"});
    e2e::TSim b({"--delay", "30"});
    std::string error;
    // The window also takes parsed stations directly; these texts are valid, so the dereference is
    // sound.
    TGangWindow window(config_,
                       {*ParseStation("a=tcp:127.0.0.1:" + std::to_string(a.Port), 1, error),
                        *ParseStation("b=tcp:127.0.0.1:" + std::to_string(b.Port), 2, error)});
    QTest::mouseClick(window.BtnStartAll, Qt::LeftButton);
    QTest::qWait(2500);
    QTest::mouseClick(window.BtnStopAll, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Runner().IsRunning(); }, 60000));
    for (const TStationState& s : window.Runner().States()) {
        EXPECT_EQ(s.Verdict, TVerdict::Failed);
        EXPECT_EQ(s.Result, "Process aborted by user.");
    }
}

TEST_F(GangWindowTest, AStationWhoseProgramCannotStartFailsAndTheRoundEnds) {
    // The CLI program does not exist, so the station must fail with "could not be started" and the
    // round must end within 10 s.
    config_.CliProgram = QString::fromStdString((dir_ / "missing" / "zentrel-cli").string());
    std::string error;
    TGangWindow window(config_, {*ParseStation("a=tcp:127.0.0.1:9", 1, error)});
    QTest::mouseClick(window.BtnStartAll, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Runner().IsRunning(); }, 10000));
    const TStationState& s = window.Runner().States()[0];
    EXPECT_EQ(s.Verdict, TVerdict::Failed);
    EXPECT_NE(s.Result.find("could not be started"), std::string::npos) << s.Result;
}

} // namespace
} // namespace zentrel
