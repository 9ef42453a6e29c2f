// The debug switch of the computer (system-wide settings of "Corvane"/"Zentrel"):
// a sky-blue window and the script lines in the status display.
#include <QPlainTextEdit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "app/gui/FormMain.h"

namespace zentrel {
namespace {

using test::PumpUntil;
using test::TMessageRecorder;
using test::TStation;

TEST(DebugSwitch, PresentValueTurnsOnTheDiagnosticDisplay) {
    // This program's own system settings folder; its content is what counts.
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    ASSERT_NE(dirs, nullptr);
    const std::filesystem::path folder = std::filesystem::path(dirs) / "Corvane";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Zentrel.conf") << "[General]\nDebug=\n";

    TStation station;
    station.WriteSettings(
        "[Config]\r\nConType=3\r\nRemoteIP=127.0.0.1\r\nRemotePort=9\r\nLocalPort=0\r\n");
    const std::string script = station.WriteScript("flags.ini", "[MAIN]\r\nFs=0001\r\n");
    TMessageRecorder boxes;
    TMain w({station.SettingsArg(), script}, station.Work.string(), "zentrel");
    w.show();
    EXPECT_TRUE(w.DebugMode());
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(166, 202, 240));
    w.BtnStartClick();
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Messages.empty(); }));
    EXPECT_TRUE(w.MemoStatus->toPlainText().contains("Fs=0001"))
        << w.MemoStatus->toPlainText().toStdString();
    std::filesystem::remove(folder / "Zentrel.conf");
}

} // namespace
} // namespace zentrel
