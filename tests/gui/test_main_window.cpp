// The main window against the demo installation and the device simulator: runs
// started by clicking, what the operator sees while they run and when they end,
// stopping, the unattended modes and closing.
#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include <QLineEdit>
#include <QSpinBox>

#include "app/gui/FormComSetup.h"
#include "app/gui/FormCompSelect.h"
#include "app/gui/FormMain.h"
#include "app/gui/FormSelectDevice.h"
#include "sequencer/Sequenceur.h"

namespace zentrel {
namespace {

using test::PumpFor;
using test::PumpUntil;
using test::TMessageRecorder;
using test::TStation;

// TCP settings to a loopback port nobody listens on: good enough for runs that
// never open the link.
const std::string kIdleTcp = "[Config]\r\nCOMPort=COM1\r\nConType=3\r\nRemoteIP=127.0.0."
                             "1\r\nRemotePort=9\r\nLocalPort=0\r\n";

bool MemoHas(const TMain& w, const QString& text) {
    return w.MemoStatus->toPlainText().contains(text);
}

bool ControlsEnabled(const TMain& w) {
    return w.MenuPort->menuAction()->isEnabled() && w.MenuMode->menuAction()->isEnabled() &&
           w.BtnQuit->isEnabled() && w.BtnReadID->isEnabled();
}

TEST(MainWindow, ClickedRunShowsItsProgressAndItsResult) {
    TStation station;
    station.StartSim();
    TMessageRecorder boxes;
    TMain w({station.SettingsArg()}, station.Work.string(), "zentrel");
    ASSERT_FALSE(w.StartupExit());
    w.show();
    EXPECT_EQ(w.windowTitle(), "Zentrel Demo Controller");
    EXPECT_EQ(w.MenuAboutZentrel->text(), "About Zentrel Demo Controller");
    EXPECT_EQ(w.BtnStart->text(), "&Start");
    EXPECT_FALSE(w.BtnReadID->isHidden());
    ASSERT_TRUE(
        PumpUntil([&] { return MemoHas(w, "Click on button START to begin program operation"); }));
    ASSERT_TRUE(PumpUntil([&] { return w.PanelText(0) != ""; }));
    EXPECT_EQ(w.PanelText(0).toStdString(), "Communication : TCP (127.0.0.1:" + station.Port + ")");
    EXPECT_TRUE(ControlsEnabled(w));

    QTest::mouseClick(w.BtnStart, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return w.BtnStart->text() == "&STOP"; }));
    EXPECT_FALSE(w.MenuPort->menuAction()->isEnabled());
    EXPECT_FALSE(w.MenuMode->menuAction()->isEnabled());
    EXPECT_FALSE(w.BtnQuit->isEnabled());
    EXPECT_FALSE(w.BtnReadID->isEnabled());
    // The run clears the display first, so the idle greeting is gone.
    EXPECT_FALSE(MemoHas(w, "Click on button START"));

    ASSERT_TRUE(PumpUntil([&] { return !boxes.Messages.empty(); }, 90000))
        << w.MemoStatus->toPlainText().toStdString();
    ASSERT_EQ(boxes.Messages.size(), 1u);
    EXPECT_EQ(boxes.Messages[0].Icon, QMessageBox::Information);
    EXPECT_EQ(boxes.Messages[0].Text, "Program operation completed");
    EXPECT_EQ(boxes.Messages[0].Title, "Zentrel Demo Controller");
    EXPECT_TRUE(MemoHas(w, "Demo complete: restarting the application"));
    EXPECT_EQ(w.BtnStart->text(), "&START");
    EXPECT_TRUE(ControlsEnabled(w));
    EXPECT_EQ(w.ProgressBarTransfer->value(), 0);
    EXPECT_EQ(w.ProgressBarComponent->value(), 0);
    EXPECT_TRUE(QRegularExpression("^Device ID : [0-9A-F]{16}$").match(w.PanelText(1)).hasMatch())
        << w.PanelText(1).toStdString();
    EXPECT_EQ(ProcessExitStatus(), 0);
    w.close();
    EXPECT_TRUE(w.isHidden());
}

TEST(MainWindow, StoppedRunShowsNoDialog) {
    TStation station;
    station.StartSim({"--delay", "30"});
    TMessageRecorder boxes;
    TMain w({station.SettingsArg()}, station.Work.string(), "zentrel");
    w.show();
    w.BtnStartClick();
    ASSERT_TRUE(PumpUntil([&] { return w.BtnStart->text() == "&STOP"; }));
    QTest::mouseClick(w.BtnStart, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return w.BtnStart->text() == "&START"; }));
    EXPECT_TRUE(MemoHas(w, "Process aborted by user."));
    PumpFor(300);
    EXPECT_TRUE(boxes.Messages.empty());
    // Nothing was programmed: the process must not report success.
    EXPECT_EQ(ProcessExitStatus(), 1);
}

// Unattended runs end by themselves: the window closes after the result and the
// process status tells the caller how the run went.
TEST(MainWindow, AutoStartClosesWithTheRunsStatus) {
    struct Case {
        const char* name;
        bool sim;
        std::string settings; // empty: the simulator's
        std::string script;   // empty: the installation's main script
        int status;
        QMessageBox::Icon icon; // NoIcon: no dialog at all
        QString text;           // in the dialog, or else in the status display
    };
    const std::vector<Case> cases = {
        {"programmed", true, "", "", 0, QMessageBox::Information, "Program operation completed"},
        {"failed", false, kIdleTcp, "[MAIN]\r\nQ=1\r\n", 1, QMessageBox::Critical,
         "Invalid instruction (Q=1)"},
        {"not started", false, "[Config]\r\nCOMPort=COM1\r\nConType=0\r\nRemoteIP=127.0.0.1\r\n",
         "", 1, QMessageBox::Critical, "Please check communication settings."},
        // The device never answers the boot loader's call: the first retry stops it.
        {"no device", true, "", "[MAIN]\r\n%f=p\r\n%p=\r\n", 1, QMessageBox::NoIcon,
         "Process aborted by user."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStation station;
        if (c.sim)
            station.StartSim();
        else
            station.WriteSettings(c.settings);
        std::vector<std::string> args{station.SettingsArg(), "-x"};
        if (!c.script.empty())
            args.push_back(station.WriteScript("job.ini", c.script));
        TMessageRecorder boxes;
        TMain w(args, station.Work.string(), "zentrel");
        ASSERT_FALSE(w.StartupExit());
        w.show();
        ASSERT_TRUE(PumpUntil([&] { return w.isHidden(); }, 90000))
            << w.MemoStatus->toPlainText().toStdString();
        EXPECT_EQ(ProcessExitStatus(), c.status);
        if (c.icon == QMessageBox::NoIcon) {
            EXPECT_TRUE(boxes.Messages.empty());
            EXPECT_TRUE(MemoHas(w, c.text)) << w.MemoStatus->toPlainText().toStdString();
        } else {
            ASSERT_EQ(boxes.Messages.size(), 1u);
            EXPECT_EQ(boxes.Messages[0].Icon, c.icon);
            EXPECT_EQ(boxes.Messages[0].Text, c.text);
        }
    }
}

TEST(MainWindow, SilentRunShowsNothingAndStartsMinimised) {
    TStation station;
    station.StartSim();
    TMessageRecorder boxes;
    TMain w({"-s", station.SettingsArg(), "-x"}, station.Work.string(), "zentrel");
    w.show();
    EXPECT_TRUE(w.windowState() & Qt::WindowMinimized);
    ASSERT_TRUE(PumpUntil([&] { return w.isHidden(); }, 90000));
    EXPECT_TRUE(MemoHas(w, "Program operation completed"));
    EXPECT_TRUE(boxes.Messages.empty());
    EXPECT_EQ(ProcessExitStatus(), 0);
}

TEST(MainWindow, ClosingDuringARunAsksThenStopsIt) {
    TStation station;
    station.StartSim({"--delay", "30"});
    TMessageRecorder boxes;
    TMain w({station.SettingsArg()}, station.Work.string(), "zentrel");
    w.show();
    w.BtnStartClick();
    ASSERT_TRUE(PumpUntil([&] { return w.Sequencer().IsRunning(); }));
    // No: the run goes on and the window stays.
    boxes.Answer = QMessageBox::No;
    EXPECT_FALSE(w.close());
    ASSERT_EQ(boxes.Messages.size(), 1u);
    EXPECT_EQ(boxes.Messages[0].Text, "A run is in progress. Stop it and quit?");
    EXPECT_EQ(boxes.Messages[0].Icon, QMessageBox::Question);
    EXPECT_TRUE(w.Sequencer().IsRunning());
    // Yes: the run is stopped and no result dialog follows.
    boxes.Answer = QMessageBox::Yes;
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.Sequencer().IsRunning());
    EXPECT_EQ(boxes.Messages.size(), 2u);
}

TEST(MainWindow, ClosingASilentRunAsksNobody) {
    TStation station;
    station.StartSim({"--delay", "30"});
    TMessageRecorder boxes;
    TMain w({station.SettingsArg(), "-s"}, station.Work.string(), "zentrel");
    w.show();
    w.BtnStartClick();
    ASSERT_TRUE(PumpUntil([&] { return w.Sequencer().IsRunning(); }));
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.Sequencer().IsRunning());
    EXPECT_TRUE(boxes.Messages.empty());
}

// Runs action once the widget shows up. The device question runs in a nested event
// loop of its own, so the test must act from a timer inside it.
void WhenShown(QTimer& poll, QWidget* widget, std::function<void()> action) {
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&poll, widget, action = std::move(action)] {
        if (widget->isVisible()) {
            poll.stop();
            action();
        }
    });
    poll.start();
}

// The sequencer waits for the device-type question on the window's thread: closing
// the window then must neither deadlock nor leave the question open.
TEST(MainWindow, DeviceQuestionAnsweredOrClosedWithTheWindow) {
    TStation station;
    station.WriteSettings(kIdleTcp);
    const std::string script = station.WriteScript("ask.ini", "[MAIN]\r\nDp=\r\n");
    {
        TMessageRecorder boxes;
        TMain w({station.SettingsArg(), script}, station.Work.string(), "zentrel");
        w.show();
        EXPECT_TRUE(w.BtnReadID->isHidden()); // a script of its own replaces Read ID
        QTimer poll;
        std::size_t buttons = 0;
        WhenShown(poll, w.SelectDevice, [&] {
            buttons = w.SelectDevice->Buttons().size();
            if (buttons == 2)
                w.SelectDevice->Buttons()[1]->click();
        });
        w.BtnStartClick();
        ASSERT_TRUE(PumpUntil([&] { return !boxes.Messages.empty() || buttons != 0; }));
        ASSERT_EQ(buttons, 2u);
        ASSERT_TRUE(PumpUntil([&] { return !boxes.Messages.empty(); }));
        EXPECT_TRUE(MemoHas(w, "Device : Demo I/O board (12)"))
            << w.MemoStatus->toPlainText().toStdString();
    }
    {
        TMessageRecorder boxes;
        TMain w({station.SettingsArg(), script}, station.Work.string(), "zentrel");
        w.show();
        QTimer poll;
        WhenShown(poll, w.SelectDevice, [&] { w.close(); });
        w.BtnStartClick();
        ASSERT_TRUE(PumpUntil([&] { return w.isHidden(); }));
        EXPECT_FALSE(w.SelectDevice->isVisible());
        EXPECT_FALSE(w.Sequencer().IsRunning());
        // Only the question whether to stop the run (answered OK).
        ASSERT_EQ(boxes.Messages.size(), 1u);
        EXPECT_EQ(boxes.Messages[0].Text, "A run is in progress. Stop it and quit?");
    }
}

TEST(MainWindow, FirstShowingBuildsTheComponentList) {
    TStation station;
    station.WriteSettings(kIdleTcp);
    TMain w({station.SettingsArg()}, station.Work.string(), "zentrel");
    w.show();
    const auto items = w.CompSelect->LstComponents->Items();
    std::vector<std::pair<std::string, bool>> seen;
    seen.reserve(items.size());
    for (const TComponentItem& item : items)
        seen.emplace_back(item.Name, item.Header);
    const std::vector<std::pair<std::string, bool>> expected = {{"Firmware", true},
                                                                {"Boot", false},
                                                                {"Application", false},
                                                                {"Logic", true},
                                                                {"CPLD", false}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(w.MenuAuto->isChecked());
    EXPECT_FALSE(w.DebugMode());
}

// The setup dialog gets the sequencer's settings and gives them back on OK only;
// they are saved in the installation's Zentrel.ini, never in the -c= file.
TEST(MainWindow, SetupDialogChangesTheSavedSettings) {
    TStation station;
    const std::string original =
        "[Config]\r\nCOMPort=COM77\r\nConType=3\r\nRemoteIP=127.0.0.1\r\nRemotePort=2000\r\n"
        "LocalPort=0\r\n";
    station.WriteSettings(original);
    TMain w({station.SettingsArg()}, station.Work.string(), "zentrel");
    w.show();
    QTimer poll;
    WhenShown(poll, w.ComSetup, [&] {
        w.ComSetup->EdtRemotePort->setValue(2001);
        w.ComSetup->BtnCancel->click();
    });
    w.MenuComSetupClick();
    EXPECT_EQ(w.Sequencer().RemotePort(), 2000);
    QTimer again;
    WhenShown(again, w.ComSetup, [&] {
        EXPECT_EQ(w.ComSetup->EdtRemotePort->value(), 2000); // reloaded, not the edit
        w.ComSetup->EdtRemoteAddr->setText("127.0.0.2");
        w.ComSetup->EdtRemotePort->setValue(2002);
        w.ComSetup->BtnOK->click();
    });
    w.MenuComSetupClick();
    EXPECT_EQ(w.Sequencer().ConType(), TConnectionType::ctTCP);
    EXPECT_EQ(w.Sequencer().RemoteIP(), "127.0.0.2");
    EXPECT_EQ(w.Sequencer().RemotePort(), 2002);
    // No such port on this computer: the dialog names none, the saved name stays.
    EXPECT_EQ(w.Sequencer().COMPort(), "COM77");
    w.close();
    const std::string saved = test::ReadFile(station.Home / "Zentrel.ini");
    EXPECT_NE(saved.find("RemotePort=2002"), std::string::npos) << saved;
    EXPECT_NE(saved.find("COMPort=COM77"), std::string::npos) << saved;
    EXPECT_EQ(test::ReadFile(station.Dir / "station.ini"), original);
}

// A serial station whose saved port the system does not list (the adapter is
// unplugged): the dialog shows that port and OK unchanged keeps it.
TEST(MainWindow, SetupDialogKeepsASavedPortTheSystemDoesNotList) {
    TStation station;
    station.WriteSettings("[Config]\r\nCOMPort=COM77\r\nConType=1\r\n");
    TMessageRecorder boxes;
    TMain w({station.SettingsArg()}, station.Work.string(), "zentrel");
    w.show();
    QTimer poll;
    QString shown;
    WhenShown(poll, w.ComSetup, [&] {
        shown = w.ComSetup->CboCOMPort->currentText();
        w.ComSetup->BtnOK->click();
    });
    w.MenuComSetupClick();
    EXPECT_EQ(shown, "COM77");
    EXPECT_TRUE(boxes.Messages.empty()); // no "COM Port is invalid"
    EXPECT_EQ(w.Sequencer().ConType(), TConnectionType::ctRS232);
    EXPECT_EQ(w.Sequencer().COMPort(), "COM77");
    EXPECT_FALSE(w.ComSetup->isVisible());
}

TEST(MainWindow, ManualShowsTheComponentsEachTime) {
    TStation station;
    station.WriteSettings(kIdleTcp);
    TMain w({station.SettingsArg()}, station.Work.string(), "zentrel");
    w.show();
    int shown = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (w.CompSelect->isVisible()) {
            ++shown;
            w.CompSelect->LstComponents->SetChecked(1, true);
            w.CompSelect->BtnClose->click();
        }
    });
    poll.start();
    w.MenuManual->trigger();
    w.MenuManual->trigger();
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(w.MenuManual->isChecked());
    w.MenuAuto->trigger();
    EXPECT_TRUE(w.MenuAuto->isChecked());
    EXPECT_TRUE(w.CompSelect->LstComponents->IsChecked(1)); // kept for later
}

TEST(MainWindow, LayoutAsDesigned) {
    TStation station;
    station.WriteSettings(kIdleTcp);
    TMain w({station.SettingsArg()}, station.Work.string(), "zentrel");
    w.show();
    EXPECT_EQ(w.centralWidget()->size(), QSize(528, 245));
    EXPECT_EQ(w.centralWidget()->minimumSize(), QSize(528, 245)); // never smaller
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    const std::vector<std::pair<QWidget*, QRect>> places = {
        {w.MemoStatus, QRect(22, 8, 484, 121)},
        {w.ProgressBarTransfer, QRect(24, 136, 481, 9)},
        {w.ProgressBarComponent, QRect(24, 152, 481, 8)},
        {w.BtnReadID, QRect(22, 173, 137, 41)},
        {w.BtnStart, QRect(180, 173, 169, 41)},
        {w.BtnQuit, QRect(369, 173, 137, 41)},
    };
    for (const auto& [widget, rect] : places)
        EXPECT_EQ(widget->geometry(), rect) << widget->metaObject()->className();
    EXPECT_TRUE(w.MemoStatus->isReadOnly());
    EXPECT_TRUE(w.BtnStart->isDefault());
    const std::vector<std::pair<QString, QString>> captions = {
        {w.BtnReadID->text(), "&Read ID"},    {w.BtnQuit->text(), "&Quit"},
        {w.MenuPort->title(), "&Port"},       {w.MenuComSetup->text(), "Setup..."},
        {w.MenuMode->title(), "&Mode"},       {w.MenuAuto->text(), "&Auto"},
        {w.MenuManual->text(), "&Manual..."}, {w.MenuAbout->title(), "&About"},
    };
    for (const auto& [shown, expected] : captions)
        EXPECT_EQ(shown, expected);
    EXPECT_EQ(w.ProgressBarTransfer->maximum(), 100);
    EXPECT_TRUE(w.ProgressBarTransfer->isTextVisible());
    EXPECT_EQ(w.ProgressBarComponent->text(), "0%");

    // Enlarged: the log takes the room, the rows below follow the bottom edge.
    w.resize(w.width() + 100, w.height() + 80);
    ASSERT_TRUE(PumpUntil([&] { return w.centralWidget()->width() == 628; }));
    EXPECT_EQ(w.MemoStatus->geometry(), QRect(22, 8, 584, 201));
    EXPECT_EQ(w.ProgressBarTransfer->geometry(), QRect(24, 216, 581, 9));
    EXPECT_EQ(w.BtnQuit->geometry(), QRect(469, 253, 137, 41));
    EXPECT_EQ(w.BtnStart->geometry(), QRect(230, 253, 169, 41));
}

TEST(MainWindow, AHugeStatusLineIsShownCutAndTheWindowStaysResponsive) {
    TStation station;
    station.WriteSettings(kIdleTcp);
    TMessageRecorder boxes;
    TMain w({station.SettingsArg()}, station.Work.string(), "zentrel");
    w.show();
    const std::string huge(1 << 20, 'x');
    QElapsedTimer clock;
    clock.start();
    w.AddStatusLine(huge);
    w.AddStatusLine("next");
    w.NotifyOperator(huge, TNotifyKind::Error, QMessageBox::Ok);
    // The event loop answers a timer at once afterwards.
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    EXPECT_TRUE(PumpUntil([&] { return fired; }, 100));
    const QString shown = w.MemoStatus->toPlainText();
    EXPECT_LT(shown.size(), 2000);
    EXPECT_TRUE(shown.contains(QString(QChar(0x2026)) + "\nnext")) << shown.toStdString();
    ASSERT_EQ(boxes.Messages.size(), 1u);
    EXPECT_LT(boxes.Messages[0].Text.size(), 500);
    EXPECT_TRUE(boxes.Messages[0].Text.endsWith(QChar(0x2026)));
    EXPECT_LT(clock.elapsed(), 20000); // not the minute an uncut line took
}

// What the status bar says about each kind of link, from the settings file. No run
// is started: the default device address is only ever a text here.
TEST(MainWindow, StatusBarNamesTheLink) {
    struct Case {
        const char* config;
        const char* panel;
    };
    const Case cases[] = {
        {"ConType=0\r\n", "Communication : Not connected."},
        {"ConType=1\r\nCOMPort=COM7\r\n", "Communication : COM7"},
        {"ConType=2\r\n", "Communication : UDP (192.168.0.10:10500 / Local port : 10500)"},
        {"ConType=3\r\nRemoteIP=127.0.0.1\r\nRemotePort=2000\r\n",
         "Communication : TCP (127.0.0.1:2000)"},
        {"ConType=9\r\n", "Communication : Unknown connection type (9)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        TStation station;
        station.WriteSettings(std::string("[Config]\r\n") + c.config);
        TMain w({station.SettingsArg()}, station.Work.string(), "zentrel");
        w.show();
        ASSERT_TRUE(PumpUntil([&] { return w.PanelText(0) != ""; }));
        EXPECT_EQ(w.PanelText(0), c.panel);
        EXPECT_EQ(w.PanelText(1), "Device ID : ");
    }
}

TEST(MainWindow, StartUpFailuresEndTheProcess) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool emptyHome;
        int status;
        const char* message; // dialog text start; nullptr: none
    };
    const std::vector<Case> cases = {
        {"bad option", {"-S"}, false, 3, "Argument '-S': not an option"},
        {"silent before the bad argument", {"-s", "missing.ini"}, false, 3, nullptr},
        {"no installation", {}, true, 2, "Invalid installation."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStation station;
        if (c.emptyHome)
            std::filesystem::remove_all(station.Home / "Product.ini");
        TMessageRecorder boxes;
        TMain w(c.args, station.Work.string(), "/opt/zentrel/zentrel.exe");
        EXPECT_EQ(w.StartupExit(), c.status);
        if (c.message) {
            ASSERT_EQ(boxes.Messages.size(), 1u);
            EXPECT_EQ(boxes.Messages[0].Icon, QMessageBox::Critical);
            EXPECT_TRUE(boxes.Messages[0].Text.startsWith(QString(c.message).replace("\r\n", "\n")))
                << boxes.Messages[0].Text.toStdString();
        } else {
            EXPECT_TRUE(boxes.Messages.empty());
        }
        // Nothing was loaded, so nothing is written back.
        EXPECT_FALSE(std::filesystem::exists(station.Home / "Zentrel.ini"));
    }
}

} // namespace
} // namespace zentrel
