#pragma once
// The headless front end: the same start-up, run handling and exit statuses as
// the main window, with the terminal (or a controlling program) in place of
// dialogs.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/CliOptions.h"
#include "app/CliOutput.h"
#include "sequencer/FrontEnd.h"

namespace zentrel {

class TSequenceur;
class TQtGuiDispatcher;
class TZentrelControl;
class TSignalWatcher;
struct TLinkReport;

class TCliFrontEnd : public QObject {
    Q_OBJECT
public:
    TCliFrontEnd(TCliArguments args, std::string programPath);
    ~TCliFrontEnd() override;

    // Start-up, event loop and shut-down; returns the process exit status.
    int Run();

private:
    bool OpenControlLink(std::uint8_t index);
    bool ApplyManualSelection();
    void OverrideLink(const TLinkOverride& link);
    void RequestRun();
    void RunRejected(const std::string& text);
    void TimerTick();
    void HandleFinished();
    void RemoteCommand(int code);
    void Interrupt();
    void Quit(int status);
    void StatusLine(const std::string& text);
    // A change of the link's state: a status line (a repeated one in verbose mode
    // only); unattended, a failed or lost link ends the run with its text.
    void LinkState(const TLinkReport& report);
    // Stops the run for a reason of our own, whose text becomes the result.
    void StopFor(TRunReason reason, const std::string& text);
    std::uint16_t AskDeviceType();
    void ShutDown();
    bool QuitWhenRunEnds() const;

    TCliArguments args_;
    std::string programPath_;
    TCliOutput output_;
    TPlainComponentList components_;
    std::unique_ptr<TQtGuiDispatcher> dispatcher_;
    std::unique_ptr<TSequenceur> seq_;
    std::unique_ptr<TZentrelControl> control_;
    std::unique_ptr<TSignalWatcher> signals_;
    QTimer timer_;
    QElapsedTimer runClock_;
    bool remote_ = false;
    bool verbose_ = false;
    // Why the front end stopped the current run (time-out, link), with the result text.
    std::optional<std::pair<TRunReason, std::string>> stopReason_;
    bool inRequest_ = false;
    std::optional<std::string> rejectedLine_;
    bool requestPending_ = false;
    int pendingTicks_ = 0;
    bool stopSent_ = false;
    bool quitAfterRun_ = false;
    bool quitting_ = false;
    int interrupts_ = 0;
    int exitStatus_ = 0;
};

} // namespace zentrel
