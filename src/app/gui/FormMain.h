#pragma once
// The main window: turns the operator's buttons and menus into requests to the
// sequencer, shows its state every 100 ms and the result of each run, and in the
// unattended modes reports to a controlling program instead of asking anyone.
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comms/ComLink.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;

namespace zentrel {

class TAboutBox;
class TCompSelect;
class TComSetup;
class TQtGuiDispatcher;
class TSelectDevice;
class TSequenceur;
class TZentrelControl;
struct TCommandLine;
struct TLinkReport;

enum class TNotifyKind { Warning, Error, Information, Confirmation, Custom };

// What the status bar says about the link, for "Communication : %s".
std::string ConnectionText(TConnectionType type, const std::string& comPort,
                           const std::string& remoteIP, std::int32_t remotePort,
                           std::int32_t localPort);

class TMain : public QMainWindow {
    Q_OBJECT
public:
    // Runs the start-up sequence with the program's arguments (argv[1..]), the
    // folder relative arguments are looked up in and the program's path (for the
    // usage message). When StartupExit() is set the process must end with it.
    TMain(const std::vector<std::string>& args, const std::string& cwd,
          const std::string& programPath, QWidget* parent = nullptr);
    ~TMain() override;
    std::optional<int> StartupExit() const { return startupExit_; }

    void AddStatusLine(const std::string& text);
    void ClearStatusLines();
    QMessageBox::StandardButton NotifyOperator(const std::string& text, TNotifyKind kind,
                                               QMessageBox::StandardButtons buttons);
    void RemoteCommand(int code);
    void LoadSetupDialog();
    void StoreSetupDialog();

    // Handlers of the widgets (also what the control link and the start-up use).
    void BtnStartClick();
    void BtnReadIDClick();
    void BtnQuitClick();
    void MenuComSetupClick();
    void MenuInstallFolderClick();
    void MenuAutoClick();
    void MenuManualClick();
    void MenuAboutZentrelClick();
    void TimerTimer();

    bool Silent() const { return silent_; }
    bool AutoStart() const { return autoStart_; }
    bool RemoteMode() const { return remoteMode_; }
    bool DebugMode() const { return debugMode_; }
    // --timeout=SECONDS: a longer run is stopped.
    std::optional<int> TimeoutSeconds() const { return timeoutSeconds_; }
    TSequenceur& Sequencer() { return *seq_; }
    // Text of status bar panel 0 or 1.
    QString PanelText(int panel) const;

    QPlainTextEdit* MemoStatus;
    QProgressBar* ProgressBarTransfer;
    QProgressBar* ProgressBarComponent;
    QPushButton* BtnReadID;
    QPushButton* BtnStart;
    QPushButton* BtnQuit;
    QStatusBar* StatusBar;
    QTimer* Timer;
    QMenu* MenuPort;
    QAction* MenuComSetup;
    QAction* MenuInstallFolder;
    QMenu* MenuMode;
    QAction* MenuAuto;
    QAction* MenuManual;
    QMenu* MenuAbout;
    QAction* MenuAboutZentrel;

    TAboutBox* AboutBox;
    TCompSelect* CompSelect;
    TComSetup* ComSetup;
    TSelectDevice* SelectDevice;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWidgets();
    void PlaceWidgets();
    bool ParseCommandLine(const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& programPath, TCommandLine& options);
    std::optional<std::string> FindInstallation(const std::string& homeOption);
    void FirstShow();
    std::uint16_t AskDeviceType();
    void RunFinished();
    // A change of the link's state: a status line (a repeated one in debug mode
    // only); with -x a failed or lost link stops the run.
    void LinkState(const TLinkReport& report);
    // Stops the run for a reason of our own, already said in a status line.
    void StopRun();
    bool CloseModalDialogs();
    void ShutDownSequencer();

    std::unique_ptr<TQtGuiDispatcher> dispatcher_;
    std::unique_ptr<TSequenceur> seq_;
    std::unique_ptr<TZentrelControl> control_;
    QLabel* panels_[2] = {nullptr, nullptr};
    std::optional<int> startupExit_;
    std::string title_;
    bool firstShow_ = true;
    bool silent_ = false;
    bool autoStart_ = false;
    bool remoteMode_ = false;
    bool debugMode_ = false;
    bool settingsLoaded_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool closeConfirmed_ = false;
    // Modal loops of the window's own dialogs and message boxes now running.
    int modalDepth_ = 0;
    // While a start request is being made, a status line means it was refused.
    bool inStart_ = false;
    std::optional<std::string> startRefusal_;
    std::optional<int> timeoutSeconds_;
    QElapsedTimer runClock_;
    bool stoppedByUs_ = false;
};

} // namespace zentrel
