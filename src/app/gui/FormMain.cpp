#include "app/gui/FormMain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "app/CommandLine.h"
#include "app/FrontEndCommon.h"
#include "app/InstallFolder.h"
#include "app/gui/FormAbout.h"
#include "app/gui/FormComSetup.h"
#include "app/gui/FormCompSelect.h"
#include "app/gui/FormSelectDevice.h"
#include "app/gui/GuiSupport.h"
#include "app/gui/InstallFolderChoice.h"
#include "comms/ComDriverZentrel.h"
#include "comms/QtGuiDispatcher.h"
#include "control/ZentrelControl.h"
#include "formats/PathResolve.h"
#include "formats/Text.h"
#include "formats/Utils.h"
#include "sequencer/Sequenceur.h"

namespace zentrel {

namespace {

constexpr int kTickMs = 100;
// How long a run stopped by closing the window gets to close its link.
constexpr int kStopGraceMs = 5000;
constexpr int kCloseRetryMs = 20;
constexpr int kClientWidth = 528;
constexpr int kClientHeight = 245;
constexpr int kStatusBarHeight = 20;
// What one status line or one message may show; the whole text stays in the trace,
// the verbose output and the reports to a controlling program.
constexpr int kMemoLineChars = 1000;
constexpr int kMemoLines = 50;
constexpr int kMessageLineChars = 400;
constexpr int kMessageLines = 40;
constexpr int kTitleChars = 200;
// Message boxes wrap at blanks only: longer runs get break chances.
constexpr int kMessageRun = 60;

QPushButton* MakeButton(QWidget* parent, const QString& text, int x, int y, int w, int h) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(x, y, w, h);
    // Enter presses the button that has the focus, as on any dialog.
    button->setAutoDefault(true);
    return button;
}

QProgressBar* MakeBar(QWidget* parent, int x, int y, int w, int h) {
    auto* bar = new QProgressBar(parent);
    bar->setGeometry(x, y, w, h);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setFormat(QStringLiteral("%p%"));
    bar->setAlignment(Qt::AlignCenter);
    bar->setTextVisible(true);
    // The bars are thin: a font that fits their height.
    QFont font = bar->font();
    font.setPixelSize(std::max(h - 1, 6));
    bar->setFont(font);
    return bar;
}

// Counts the modal loops the window has open while one runs.
class TModalScope {
public:
    explicit TModalScope(int& depth) : depth_(depth) { ++depth_; }
    ~TModalScope() { --depth_; }
    TModalScope(const TModalScope&) = delete;
    TModalScope& operator=(const TModalScope&) = delete;

private:
    int& depth_;
};

std::uint32_t PortValue(std::int32_t port) {
    return static_cast<std::uint32_t>(std::max<std::int32_t>(port, 0));
}

} // namespace

std::string ConnectionText(TConnectionType type, const std::string& comPort,
                           const std::string& remoteIP, std::int32_t remotePort,
                           std::int32_t localPort) {
    switch (type) {
    case TConnectionType::ctNONE: return "Not connected.";
    case TConnectionType::ctRS232: return comPort;
    case TConnectionType::ctUDP:
        return FormatText("UDP (%s:%d / Local port : %d)",
                          {remoteIP, ToDec(remotePort), ToDec(localPort)});
    case TConnectionType::ctTCP: return FormatText("TCP (%s:%d)", {remoteIP, ToDec(remotePort)});
    }
    // Only an edited settings file holds another value; say so rather than guess.
    return FormatText("Unknown connection type (%d)", {ToDec(static_cast<int>(type))});
}

TMain::TMain(const std::vector<std::string>& args, const std::string& cwd,
             const std::string& programPath, QWidget* parent)
    : QMainWindow(parent) {
    SetProcessExitStatus(0);
    BuildWidgets();
    AboutBox = new TAboutBox(this);
    CompSelect = new TCompSelect(this);
    ComSetup = new TComSetup(this);
    SelectDevice = new TSelectDevice(this);

    // The command line names the installation, so it is read before the sequencer
    // that loads the installation is made.
    TCommandLine options;
    if (!ParseCommandLine(args, cwd, programPath, options))
        return;
    const std::optional<std::string> home = FindInstallation(options.Home);
    if (!home) {
        startupExit_ = kExitBadInstallation;
        return;
    }
    dispatcher_ = std::make_unique<TQtGuiDispatcher>();
    auto driver = std::make_unique<TComDriverZentrel>();
    driver->OnLinkState = [this](const TLinkReport& report) { LinkState(report); };
    seq_ = std::make_unique<TSequenceur>(std::move(driver), *dispatcher_, *home);
    seq_->SetOnStatusLine([this](const std::string& text) { AddStatusLine(text); });
    seq_->SetOnClearStatus([this] { ClearStatusLines(); });
    if (!options.ScriptFile.empty())
        seq_->SetScriptFile(options.ScriptFile);
    if (!options.ConfigFile.empty())
        seq_->SetConfigFile(options.ConfigFile);
    if (!seq_->LoadConfiguration()) {
        NotifyOperator(seq_->TakeResultMessage(), TNotifyKind::Error, QMessageBox::Ok);
        startupExit_ = kExitBadInstallation;
        return;
    }
    settingsLoaded_ = true;
    SelectDevice->SetMachineList(&seq_->MachineList());
    seq_->SetOnAskDeviceType([this] { return AskDeviceType(); });

    // A script of the command line is the whole job: Read ID would run another one.
    const bool readID = seq_->ScriptFile().empty() && FileExists(seq_->ReadIDScriptPath());
    BtnReadID->setHidden(!readID);
    title_ = seq_->ProductName();
    setWindowTitle(DisplayCut(title_, kTitleChars, 1));
    MenuAboutZentrel->setText(
        EscapeAccelerators(DisplayCut(FormatText("About %s", {title_}), kTitleChars, 1)));
    Timer->start();

    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - frameGeometry().center() + pos());
}

TMain::~TMain() {
    if (!closed_) {
        Timer->stop();
        closing_ = true;
        if (seq_ && seq_->IsRunning())
            seq_->Stop();
        ShutDownSequencer();
    }
    control_.reset();
    seq_.reset();
    dispatcher_.reset();
}

void TMain::BuildWidgets() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    auto* client = new QWidget(this);
    // The designed size is the smallest; a larger window gives the log the room.
    client->setMinimumSize(kClientWidth, kClientHeight);
    setCentralWidget(client);

    MemoStatus = new QPlainTextEdit(client);
    MemoStatus->setGeometry(22, 8, 484, 121);
    MemoStatus->setReadOnly(true);
    MemoStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ProgressBarTransfer = MakeBar(client, 24, 136, 481, 9);
    ProgressBarComponent = MakeBar(client, 24, 152, 481, 8);

    BtnReadID = MakeButton(client, "&Read ID", 22, 173, 137, 41);
    BtnStart = MakeButton(client, "&Start", 180, 173, 169, 41);
    BtnStart->setDefault(true);
    BtnQuit = MakeButton(client, "&Quit", 369, 173, 137, 41);
    connect(BtnReadID, &QPushButton::clicked, this, &TMain::BtnReadIDClick);
    connect(BtnStart, &QPushButton::clicked, this, &TMain::BtnStartClick);
    connect(BtnQuit, &QPushButton::clicked, this, &TMain::BtnQuitClick);

    StatusBar = new QStatusBar(client);
    StatusBar->setSizeGripEnabled(false);
    // Status bar text is smaller than the rest, so a whole device ID fits panel 1.
    QFont small = StatusBar->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    StatusBar->setFont(small);
    StatusBar->setGeometry(0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);
    panels_[0] = new QLabel(StatusBar);
    panels_[0]->setFixedWidth(330);
    panels_[1] = new QLabel(StatusBar);
    panels_[1]->setMinimumWidth(50);
    StatusBar->addWidget(panels_[0]);
    StatusBar->addWidget(panels_[1], 1);

    MenuPort = menuBar()->addMenu("&Port");
    MenuComSetup = MenuPort->addAction("Setup...");
    MenuInstallFolder = MenuPort->addAction("&Installation folder...");
    MenuMode = menuBar()->addMenu("&Mode");
    auto* modes = new QActionGroup(this);
    MenuAuto = MenuMode->addAction("&Auto");
    MenuManual = MenuMode->addAction("&Manual...");
    for (QAction* mode : {MenuAuto, MenuManual}) {
        mode->setCheckable(true);
        modes->addAction(mode);
    }
    MenuAuto->setChecked(true);
    MenuAbout = menuBar()->addMenu("&About");
    MenuAboutZentrel = MenuAbout->addAction("&About Zentrel...");
    connect(MenuComSetup, &QAction::triggered, this, &TMain::MenuComSetupClick);
    connect(MenuInstallFolder, &QAction::triggered, this, &TMain::MenuInstallFolderClick);
    connect(MenuAuto, &QAction::triggered, this, &TMain::MenuAutoClick);
    connect(MenuManual, &QAction::triggered, this, &TMain::MenuManualClick);
    connect(MenuAboutZentrel, &QAction::triggered, this, &TMain::MenuAboutZentrelClick);

    Timer = new QTimer(this);
    Timer->setInterval(kTickMs);
    connect(Timer, &QTimer::timeout, this, &TMain::TimerTimer);

    client->installEventFilter(this);
    // Starts at the designed size: the menu bar over the client area.
    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
}

bool TMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == centralWidget() && event->type() == QEvent::Resize)
        PlaceWidgets();
    return QMainWindow::eventFilter(watched, event);
}

void TMain::PlaceWidgets() {
    // Every extra pixel goes to the log; the rows below it keep their heights and
    // follow the bottom edge.
    const QSize size = centralWidget()->size();
    const int dw = std::max(size.width() - kClientWidth, 0);
    const int dh = std::max(size.height() - kClientHeight, 0);
    MemoStatus->setGeometry(22, 8, 484 + dw, 121 + dh);
    ProgressBarTransfer->setGeometry(24, 136 + dh, 481 + dw, 9);
    ProgressBarComponent->setGeometry(24, 152 + dh, 481 + dw, 8);
    BtnReadID->setGeometry(22, 173 + dh, 137, 41);
    BtnStart->setGeometry(180 + dw / 2, 173 + dh, 169, 41);
    BtnQuit->setGeometry(369 + dw, 173 + dh, 137, 41);
    StatusBar->setGeometry(0, size.height() - kStatusBarHeight, size.width(), kStatusBarHeight);
}

bool TMain::ParseCommandLine(const std::vector<std::string>& args, const std::string& cwd,
                             const std::string& programPath, TCommandLine& options) {
    const TParseResult parsed =
        ::zentrel::ParseCommandLine(args, cwd, [this](const std::string& arg) {
            return TakeTimeoutOption(arg, timeoutSeconds_);
        });
    options = parsed.Options;
    silent_ = options.Silent;
    autoStart_ = options.AutoStart;
    if (options.RemoteIndex) {
        std::string error;
        control_ = OpenToolControlLink(*options.RemoteIndex, error);
        if (!control_) {
            // No window to show it in yet, and no controlling program to hear it.
            std::fprintf(stderr, "%s\n", error.c_str());
            startupExit_ = kExitNoControlLink;
            return false;
        }
        control_->OnCommand = [this](TZentrelControl&, std::uint8_t type, std::uint16_t,
                                     const std::array<std::uint8_t, 255>&,
                                     std::uint8_t) { RemoteCommand(type); };
        remoteMode_ = true;
    }
    if (parsed.Bad) {
        const std::string text = BadCommandLineText(parsed, programPath);
        // Also on stderr, where a script that started the program can read it.
        std::fprintf(stderr, "%s\n", DisplayText(text).toLocal8Bit().constData());
        NotifyOperator(text, TNotifyKind::Error, QMessageBox::Ok);
        startupExit_ = kExitBadCommandLine;
        return false;
    }
    return true;
}

std::optional<std::string> TMain::FindInstallation(const std::string& homeOption) {
    const TInstallFolder found = FindInstallFolder(homeOption);
    if (found.Source != TInstallSource::None)
        return found.Path;
    // Started from the desktop menu: the folder this user chose before, else ask once.
    // Nobody answers a question in the unattended modes.
    const std::string remembered = RememberedInstallFolder();
    if (!remembered.empty() && HoldsInstallation(remembered))
        return remembered;
    if (silent_ || remoteMode_) {
        const std::string text = NoInstallationMessage(ProgramFolder());
        // Also on stderr: in silent mode without a controller nobody else hears it.
        std::fprintf(stderr, "%s\n", DisplayText(text).toLocal8Bit().constData());
        NotifyOperator(text, TNotifyKind::Error, QMessageBox::Ok);
        return std::nullopt;
    }
    const TModalScope modal(modalDepth_);
    std::optional<std::string> chosen =
        ChooseInstallFolder(this, remembered.empty() ? QDir::homePath().toStdString() : remembered);
    if (chosen)
        RememberInstallFolder(*chosen);
    return chosen;
}

void TMain::AddStatusLine(const std::string& text) {
    if (inStart_)
        startRefusal_ = text;
    MemoStatus->appendPlainText(DisplayCut(text, kMemoLineChars, kMemoLines));
    if (remoteMode_)
        control_->SendText(text);
}

void TMain::ClearStatusLines() {
    MemoStatus->clear();
}

QMessageBox::StandardButton TMain::NotifyOperator(const std::string& text, TNotifyKind kind,
                                                  QMessageBox::StandardButtons buttons) {
    if (silent_) {
        if (remoteMode_)
            control_->SendText(text);
        return QMessageBox::Ok;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (kind) {
    case TNotifyKind::Warning: icon = QMessageBox::Warning; break;
    case TNotifyKind::Error: icon = QMessageBox::Critical; break;
    case TNotifyKind::Information: icon = QMessageBox::Information; break;
    case TNotifyKind::Confirmation: icon = QMessageBox::Question; break;
    case TNotifyKind::Custom: icon = QMessageBox::NoIcon; break;
    }
    // The toolkit offers one system sound for every kind.
    QApplication::beep();
    const QString title = title_.empty() ? QCoreApplication::applicationName()
                                         : DisplayCut(title_, kMessageLineChars, 1);
    const TModalScope modal(modalDepth_);
    return ShowMessage(
        this, icon, title,
        BreakLongWords(DisplayCut(text, kMessageLineChars, kMessageLines), kMessageRun), buttons);
}

void TMain::RemoteCommand(int code) {
    if (code == kCtlStart || code == kCtlStop)
        BtnStartClick();
    else if (code == kCtlQuit)
        BtnQuitClick();
}

void TMain::LoadSetupDialog() {
    ComSetup->SetComPort(seq_->COMPort());
    ComSetup->SetConType(seq_->ConType());
    ComSetup->SetRemoteIPAddress(seq_->RemoteIP());
    ComSetup->SetLocalIPPort(PortValue(seq_->LocalPort()));
    ComSetup->SetRemoteIPPort(PortValue(seq_->RemotePort()));
}

void TMain::StoreSetupDialog() {
    // The dialog names no port when the saved one is not in its list (a LAN
    // station, another computer): keep the saved name rather than wipe it.
    if (!ComSetup->ComPort().empty())
        seq_->SetCOMPort(ComSetup->ComPort());
    seq_->SetConType(ComSetup->ConType());
    seq_->SetRemoteIP(ComSetup->RemoteIPAddress());
    seq_->SetLocalPort(static_cast<std::int32_t>(ComSetup->LocalIPPort()));
    seq_->SetRemotePort(static_cast<std::int32_t>(ComSetup->RemoteIPPort()));
}

void TMain::BtnStartClick() {
    if (closing_)
        return;
    if (seq_->IsRunning()) {
        seq_->Stop();
        return;
    }
    startRefusal_.reset();
    inStart_ = true;
    seq_->Start();
    inStart_ = false;
    if (startRefusal_ && autoStart_) {
        // Unattended, a start that cannot begin a run must not leave the tool
        // waiting for an operator who is not there.
        SetProcessExitStatus(1);
        NotifyOperator(*startRefusal_, TNotifyKind::Error, QMessageBox::Ok);
        close();
    }
}

void TMain::BtnReadIDClick() {
    if (!closing_ && !seq_->IsRunning())
        seq_->ReadID();
}

void TMain::BtnQuitClick() {
    close();
}

void TMain::MenuComSetupClick() {
    LoadSetupDialog();
    int result = QDialog::Rejected;
    {
        const TModalScope modal(modalDepth_);
        result = ComSetup->exec();
    }
    if (result == QDialog::Accepted && !closing_)
        StoreSetupDialog();
}

void TMain::MenuInstallFolderClick() {
    std::optional<std::string> chosen;
    {
        const TModalScope modal(modalDepth_);
        chosen = ChooseInstallFolder(this, seq_->ExeDir());
    }
    if (!chosen || closing_)
        return;
    RememberInstallFolder(*chosen);
    NotifyOperator(FormatText("The installation in %s is used from the next start.\r\n"
                              "The option --home, the environment variable ZENTREL_HOME and "
                              "an installation in the program's own folder come before it.",
                              {*chosen}),
                   TNotifyKind::Information, QMessageBox::Ok);
}

void TMain::MenuAutoClick() {
    MenuAuto->setChecked(true);
    seq_->SetManualMode(false);
}

void TMain::MenuManualClick() {
    MenuManual->setChecked(true);
    seq_->SetManualMode(true);
    const TModalScope modal(modalDepth_);
    CompSelect->exec();
}

void TMain::MenuAboutZentrelClick() {
    const TModalScope modal(modalDepth_);
    AboutBox->exec();
}

void TMain::LinkState(const TLinkReport& report) {
    if (!report.Repeated || debugMode_)
        AddStatusLine(report.Text);
    if (report.Fault != TLinkFault::None && autoStart_)
        StopRun();
}

void TMain::StopRun() {
    if (closing_ || stoppedByUs_ || !seq_->IsRunning())
        return;
    stoppedByUs_ = true;
    seq_->Stop();
}

void TMain::TimerTimer() {
    if (closing_)
        return;
    const bool running = seq_->IsRunning();
    if (running && !runClock_.isValid())
        runClock_.start();
    if (timeoutSeconds_ && running && !stoppedByUs_ &&
        runClock_.elapsed() >= static_cast<qint64>(*timeoutSeconds_) * 1000) {
        const std::string text = FormatText("Time-out of %d s reached.", {ToDec(*timeoutSeconds_)});
        AddStatusLine(text);
        StopRun();
    }
    MenuPort->menuAction()->setEnabled(!running);
    MenuMode->menuAction()->setEnabled(!running);
    BtnQuit->setEnabled(!running);
    BtnReadID->setEnabled(!running);
    if (running) {
        BtnStart->setText("&STOP");
    } else {
        BtnStart->setText("&START");
        if (seq_->IsFinished()) {
            RunFinished();
            if (closing_)
                return;
        }
    }

    // Percentages above 100 occur (the component bar); the bars show them as full.
    const int transfer = std::clamp(seq_->ProgressPercent(0), 0, 100);
    const int components = std::clamp(seq_->ProgressPercent(1), 0, 100);
    ProgressBarTransfer->setValue(transfer);
    ProgressBarComponent->setValue(components);
    if (remoteMode_) {
        control_->SendProgress(0, transfer);
        control_->SendProgress(1, components);
    }

    const std::string link = ConnectionText(seq_->ConType(), seq_->COMPort(), seq_->RemoteIP(),
                                            seq_->RemotePort(), seq_->LocalPort());
    panels_[0]->setText(DisplayCut(FormatText("Communication : %s", {link}), kTitleChars, 1));
    panels_[1]->setText(
        DisplayCut(FormatText("Device ID : %s", {seq_->DeviceID()}), kTitleChars, 1));
}

void TMain::RunFinished() {
    if (remoteMode_)
        control_->SendCode(kCtlFinished);
    runClock_.invalidate();
    stoppedByUs_ = false;
    std::string message = seq_->TakeResultMessage();
    const bool aborted = seq_->Aborted();
    const bool success = seq_->Success() && !aborted;
    if (!success && message.empty())
        message = kNoResultMessage;
    // Only a run that succeeded may leave the process status at 0: a stopped run
    // (an unattended one finding no device, for instance) has not programmed anything.
    if (!success)
        SetProcessExitStatus(1);
    // The result follows the finished report, except after a stop: the finished
    // report is then the last word (a time-out or a lost link was a status line).
    if (remoteMode_ && !aborted)
        control_->SendText(message);
    if (!aborted) {
        const TNotifyKind kind = success ? TNotifyKind::Information : TNotifyKind::Error;
        if (!silent_)
            NotifyOperator(message, kind, QMessageBox::Ok);
    }
    if (autoStart_)
        BtnQuitClick();
}

std::uint16_t TMain::AskDeviceType() {
    if (silent_ || closing_)
        return 0;
    SelectDevice->SetSelection(0);
    const TModalScope modal(modalDepth_);
    SelectDevice->exec();
    return SelectDevice->Selection();
}

QString TMain::PanelText(int panel) const {
    return panel >= 0 && panel < 2 ? panels_[panel]->text() : QString();
}

void TMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (firstShow_)
        FirstShow();
    LoadSetupDialog();
}

void TMain::FirstShow() {
    debugMode_ = ReadDebugSwitch();
    seq_->SetVerbose(debugMode_);
    if (debugMode_) {
        QPalette sky = palette();
        sky.setColor(QPalette::Window, QColor(166, 202, 240));
        setPalette(sky);
        setAutoFillBackground(true);
    }
    firstShow_ = false;
    if (silent_)
        setWindowState(windowState() | Qt::WindowMinimized);
    seq_->BuildComponentList(*CompSelect->LstComponents);
    MenuAutoClick();
    AboutBox->SetCompanyName(seq_->CompanyName());
    AboutBox->SetProductName(seq_->ProductName());
    AboutBox->SetVersion(seq_->ProductVersion());
    AboutBox->SetIDVersion(seq_->IDListVersion());
    if (autoStart_) {
        // An unattended station fails fast instead of waiting for a device.
        TSequenceur* seq = seq_.get();
        seq_->SetOnSyncRetry([seq] { seq->Stop(); });
        // After the showing has finished, as if the operator had pressed Start.
        QTimer::singleShot(0, this, &TMain::BtnStartClick);
    }
}

bool TMain::CloseModalDialogs() {
    bool closed = false;
    for (int i = 0; i < 16; ++i) {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            break;
        dialog->reject();
        closed = true;
    }
    return closed;
}

void TMain::closeEvent(QCloseEvent* event) {
    if (closed_) {
        event->accept();
        return;
    }
    if (closing_) {
        event->ignore(); // the close in progress finishes the job
        return;
    }
    // Closing by the window's close box or Alt+F4 in the middle of a run would throw
    // the run away: the operator confirms first (nobody is there to ask when silent
    // or remote-controlled).
    if (!closeConfirmed_ && seq_ && seq_->IsRunning() && !silent_ && !remoteMode_) {
        if (NotifyOperator("A run is in progress. Stop it and quit?", TNotifyKind::Confirmation,
                           QMessageBox::Yes | QMessageBox::No) == QMessageBox::No) {
            event->ignore();
            return;
        }
        closeConfirmed_ = true;
    }
    // A modal dialog may be the sequencer's question it is waiting for: its loop
    // must unwind before the thread can be joined, so close it and come back.
    if (CloseModalDialogs() || modalDepth_ > 0) {
        event->ignore();
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    closing_ = true;
    Timer->stop();
    if (seq_->IsRunning()) {
        // A run cut short by closing has not programmed anything.
        SetProcessExitStatus(1);
        seq_->Stop();
        // Let the run reach its clean-up (closing the link) while it still can. This
        // close may come from a posted event, inside which Qt does not deliver the
        // calls the sequencer posts meanwhile; the dispatcher runs them here itself.
        QElapsedTimer grace;
        grace.start();
        while (seq_->IsRunning() && grace.elapsed() < kStopGraceMs) {
            dispatcher_->RunPending(kCloseRetryMs);
            QApplication::processEvents(QEventLoop::AllEvents);
        }
    }
    ShutDownSequencer();
    // Saved here as well as by the sequencer on destruction, so that a write error
    // reaches the operator instead of passing unseen.
    if (settingsLoaded_ && !seq_->SaveSettings())
        NotifyOperator(seq_->TakeResultMessage(), TNotifyKind::Error, QMessageBox::Ok);
    closed_ = true;
    event->accept();
}

void TMain::ShutDownSequencer() {
    if (dispatcher_)
        dispatcher_->Shutdown();
    if (seq_)
        seq_->Terminate();
}

void TMain::keyPressEvent(QKeyEvent* event) {
    // Start is the window's default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        BtnStart->click();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

} // namespace zentrel
