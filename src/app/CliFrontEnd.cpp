#include "app/CliFrontEnd.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "app/FrontEndCommon.h"
#include "app/InstallFolder.h"
#include "app/SerialAdvice.h"
#include "app/SignalWatcher.h"
#include "comms/ComDriverZentrel.h"
#include "comms/QtGuiDispatcher.h"
#include "control/ZentrelControl.h"
#include "formats/Text.h"
#include "formats/Utils.h"
#include "sequencer/MachineList.h"
#include "sequencer/Sequenceur.h"

namespace zentrel {

namespace {

constexpr int kTickMs = 100;
// A request the sequencer has not taken after this many ticks was refused.
constexpr int kRequestTicks = 30;
// How long a stopped run gets to close the link before the program ends anyway.
constexpr int kStopGraceMs = 5000;

} // namespace

TCliFrontEnd::TCliFrontEnd(TCliArguments args, std::string programPath)
    : args_(std::move(args)), programPath_(std::move(programPath)),
      output_(stdout, stderr, args_.Cli.Json, ::isatty(STDERR_FILENO) == 1) {
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &TCliFrontEnd::TimerTick);
}

TCliFrontEnd::~TCliFrontEnd() {
    ShutDown();
}

bool TCliFrontEnd::QuitWhenRunEnds() const {
    return !remote_ || args_.Common.Options.AutoStart || quitAfterRun_;
}

int TCliFrontEnd::Run() {
    const TCommandLine& opt = args_.Common.Options;
    if (opt.RemoteIndex && !OpenControlLink(*opt.RemoteIndex))
        return kExitNoControlLink;
    if (args_.Common.Bad) {
        const std::string usage = BadCommandLineText(args_.Common, programPath_);
        output_.Result(false, usage);
        if (control_)
            control_->SendText(usage);
        output_.Outcome(TRunReason::Failed, usage, kExitBadCommandLine, 0);
        return kExitBadCommandLine;
    }

    const auto startFailed = [this](const std::string& message) {
        output_.Result(false, message);
        if (control_)
            control_->SendText(message);
        output_.Outcome(TRunReason::Failed, message, kExitBadInstallation, 0);
        return kExitBadInstallation;
    };
    const TInstallFolder home = FindInstallFolder(opt.Home);
    if (home.Source == TInstallSource::None)
        return startFailed(NoInstallationMessage(ProgramFolder()));

    dispatcher_ = std::make_unique<TQtGuiDispatcher>();
    auto driver = std::make_unique<TComDriverZentrel>();
    driver->OnLinkState = [this](const TLinkReport& report) { LinkState(report); };
    seq_ = std::make_unique<TSequenceur>(std::move(driver), *dispatcher_, home.Path);
    // Nothing here can change a setting: the settings file is only read, so the
    // values of a -c= file or the defaults that replaced a bad value never
    // overwrite what the installation's file holds.
    seq_->SetSaveSettingsAtExit(false);
    seq_->SetOnStatusLine([this](const std::string& text) { StatusLine(text); });
    seq_->SetOnClearStatus([] {});
    seq_->SetOnAskDeviceType([this] { return AskDeviceType(); });
    if (!opt.ScriptFile.empty())
        seq_->SetScriptFile(opt.ScriptFile);
    if (!opt.ConfigFile.empty())
        seq_->SetConfigFile(opt.ConfigFile);

    if (!seq_->LoadConfiguration())
        return startFailed(seq_->TakeResultMessage());
    if (args_.Cli.Link)
        OverrideLink(*args_.Cli.Link);
    seq_->BuildComponentList(components_);
    if (!ApplyManualSelection())
        return kExitBadCommandLine;
    verbose_ = args_.Cli.Verbose || ReadDebugSwitch();
    seq_->SetVerbose(verbose_);
    if (opt.AutoStart) {
        // An unattended station fails fast instead of waiting for a device.
        TSequenceur* seq = seq_.get();
        seq_->SetOnSyncRetry([seq] { seq->Stop(); });
    }

    signals_ = std::make_unique<TSignalWatcher>();
    connect(signals_.get(), &TSignalWatcher::Interrupted, this, &TCliFrontEnd::Interrupt);
    timer_.start();
    if (!remote_ || opt.AutoStart)
        QTimer::singleShot(0, this, &TCliFrontEnd::RequestRun);
    QCoreApplication::exec();
    ShutDown();
    // Ending in the middle of a run (a Quit from the controlling program) is a failure
    // the sequencer only records while it shuts down.
    return std::max(exitStatus_, ProcessExitStatus());
}

void TCliFrontEnd::OverrideLink(const TLinkOverride& link) {
    // Only for this process: zentrel-cli never writes the settings file.
    if (link.ConType == TConnectionType::ctRS232) {
        seq_->SetCOMPort(link.COMPort);
        return;
    }
    seq_->SetConType(link.ConType);
    seq_->SetRemoteIP(link.RemoteIP);
    seq_->SetRemotePort(link.RemotePort);
    if (link.LocalPort)
        seq_->SetLocalPort(*link.LocalPort);
}

bool TCliFrontEnd::ApplyManualSelection() {
    if (!args_.Cli.Manual)
        return true;
    auto& items = components_.MutableItems();
    for (const std::string& name : args_.Cli.ManualComponents) {
        const auto it = std::find_if(items.begin(), items.end(), [&](const TComponentItem& item) {
            return !item.Header && SameText(item.Name, name);
        });
        if (it == items.end()) {
            std::string known;
            for (const TComponentItem& item : items)
                if (!item.Header)
                    known += (known.empty() ? "" : ", ") + item.Name;
            const std::string message = FormatText("Unknown component '%s'. Components: %s",
                                                   {name, known.empty() ? "none" : known});
            output_.Result(false, message);
            output_.Outcome(TRunReason::Failed, message, kExitBadCommandLine, 0);
            return false;
        }
        it->Checked = true;
    }
    seq_->SetManualMode(true);
    return true;
}

void TCliFrontEnd::RequestRun() {
    // Nothing new starts once the program is ending (a Start may still arrive from
    // the controlling program while a stopped run winds down).
    if (!seq_ || quitting_ || seq_->IsRunning())
        return;
    if (seq_->ConType() == TConnectionType::ctRS232) {
        if (const auto problem = ProbeSerialPort(seq_->COMPort()))
            output_.Note("warning: " + *problem);
    }
    rejectedLine_.reset();
    stopReason_.reset();
    inRequest_ = true;
    if (args_.Cli.ReadID)
        seq_->ReadID();
    else
        seq_->Start();
    inRequest_ = false;
    // A request that is refused says why in a status line at once; one that is
    // accepted says nothing until the sequencer takes it.
    if (rejectedLine_) {
        RunRejected(*rejectedLine_);
        return;
    }
    requestPending_ = true;
    pendingTicks_ = 0;
    stopSent_ = false;
    runClock_.start();
}

void TCliFrontEnd::RunRejected(const std::string& text) {
    requestPending_ = false;
    if (!QuitWhenRunEnds())
        return; // a controlling program saw the status line and may try again
    output_.Result(false, text);
    SetProcessExitStatus(1);
    output_.Outcome(TRunReason::Failed, text, ProcessExitStatus(), 0);
    Quit(ProcessExitStatus());
}

void TCliFrontEnd::StatusLine(const std::string& text) {
    if (inRequest_)
        rejectedLine_ = text;
    output_.StatusLine(text);
    if (control_)
        control_->SendText(text);
}

void TCliFrontEnd::LinkState(const TLinkReport& report) {
    if (!report.Repeated || verbose_)
        StatusLine(report.Text);
    if (report.Fault != TLinkFault::None && args_.Common.Options.AutoStart)
        StopFor(TRunReason::Link, report.Text);
}

void TCliFrontEnd::StopFor(TRunReason reason, const std::string& text) {
    if (!seq_ || !seq_->IsRunning() || stopReason_)
        return;
    stopReason_ = std::make_pair(reason, text);
    stopSent_ = true;
    seq_->Stop();
}

void TCliFrontEnd::TimerTick() {
    if (!seq_ || quitting_)
        return;
    const bool running = seq_->IsRunning();
    const bool finished = seq_->IsFinished();
    if (requestPending_) {
        if (running || finished)
            requestPending_ = false;
        else if (++pendingTicks_ > kRequestTicks)
            RunRejected("Please check communication settings.");
    }
    if (!running && finished) {
        HandleFinished();
        if (quitting_)
            return; // the outcome stays the last thing written
    }

    const int transfer = std::clamp(seq_->ProgressPercent(0), 0, 100);
    const int components = std::clamp(seq_->ProgressPercent(1), 0, 100);
    output_.Progress(transfer, components);
    output_.DeviceID(seq_->DeviceID());
    if (control_) {
        control_->SendProgress(0, transfer);
        control_->SendProgress(1, components);
    }

    const auto& timeout = args_.Cli.TimeoutSeconds;
    if (timeout && running && !stopSent_ && runClock_.isValid() &&
        runClock_.elapsed() >= static_cast<qint64>(*timeout) * 1000) {
        const std::string text = FormatText("Time-out of %d s reached.", {ToDec(*timeout)});
        // Said at once, so a controlling program hears it before the finished report.
        StatusLine(text);
        StopFor(TRunReason::Timeout, text);
    }
}

void TCliFrontEnd::HandleFinished() {
    if (control_)
        control_->SendCode(3);
    std::string message = seq_->TakeResultMessage();
    const bool aborted = seq_->Aborted();
    const bool success = seq_->Success() && !aborted;
    TRunReason reason = success ? TRunReason::Success : TRunReason::Failed;
    if (aborted) {
        reason = TRunReason::Stopped;
        // A stop of our own says why instead of the operator's abort text.
        if (stopReason_) {
            reason = stopReason_->first;
            message = stopReason_->second;
        }
    }
    stopReason_.reset();
    if (message.empty() && !success)
        message = kNoResultMessage;
    if (!success)
        SetProcessExitStatus(1); // nothing but a successful run may end with 0
    output_.Result(success, message);
    // No result text follows a stopped run on the control link: the finished report
    // is its last word, and its reason went out as a status line before it.
    if (control_ && !aborted)
        control_->SendText(message);
    const std::int64_t duration = runClock_.isValid() ? runClock_.elapsed() : 0;
    runClock_.invalidate();
    output_.Outcome(reason, message, ProcessExitStatus(), duration);
    if (QuitWhenRunEnds())
        Quit(ProcessExitStatus());
}

void TCliFrontEnd::RemoteCommand(int code) {
    if (!seq_)
        return;
    if (code == 4 || code == 5) {
        if (seq_->IsRunning())
            seq_->Stop();
        else
            RequestRun();
    } else if (code == 6) {
        Quit(ProcessExitStatus());
    }
}

void TCliFrontEnd::Interrupt() {
    ++interrupts_;
    const bool active = seq_ && (seq_->IsRunning() || requestPending_);
    if (interrupts_ == 1 && active) {
        quitAfterRun_ = true;
        output_.Note("Stopping the run (Ctrl-C again to end at once).");
        seq_->Stop();
        return;
    }
    if (active)
        SetProcessExitStatus(1);
    Quit(ProcessExitStatus());
}

void TCliFrontEnd::Quit(int status) {
    quitting_ = true;
    exitStatus_ = status;
    QCoreApplication::exit(status);
}

std::uint16_t TCliFrontEnd::AskDeviceType() {
    if (args_.Cli.DeviceType)
        return *args_.Cli.DeviceType;
    if (args_.Common.Options.Silent || ::isatty(STDIN_FILENO) != 1)
        return 0;
    const TMachineList& machines = seq_->MachineList();
    std::string list = "Please choose device type";
    for (int i = 0; i < machines.Count(); ++i) {
        const std::string type = ToDec(machines.Items(i).Type);
        list += "\n  " + std::string(type.size() < 5 ? 5 - type.size() : 0, ' ') + type + "  " +
                machines.Items(i).Name;
    }
    output_.Note(list);
    for (;;) {
        std::fputs("Device type (empty for none): ", stderr);
        std::fflush(stderr);
        char line[64];
        if (!std::fgets(line, sizeof line, stdin))
            return 0; // end of input or interrupted
        const std::string answer = TrimText(line);
        if (answer.empty())
            return 0;
        const auto value = ParseDecimal(answer);
        if (value && *value >= 0 && *value <= 0xFFFF &&
            machines.IndexOfType(static_cast<std::uint16_t>(*value)) >= 0)
            return static_cast<std::uint16_t>(*value);
        std::fputs("Not a listed device type.\n", stderr);
    }
}

void TCliFrontEnd::ShutDown() {
    timer_.stop();
    if (seq_) {
        // Like closing the window: stop an active run and let it close the link.
        if (seq_->IsRunning()) {
            seq_->Stop();
            QElapsedTimer grace;
            grace.start();
            // This may run inside a posted event (a Quit from the control link), where
            // Qt does not deliver the sequencer's calls: the dispatcher runs them itself.
            while (seq_->IsRunning() && grace.elapsed() < kStopGraceMs && interrupts_ < 2) {
                dispatcher_->RunPending(20);
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            }
        }
        dispatcher_->Shutdown();
        seq_->Terminate();
        seq_.reset();
    }
    output_.EraseBars();
    control_.reset();
    signals_.reset();
    dispatcher_.reset();
}

bool TCliFrontEnd::OpenControlLink(std::uint8_t index) {
    std::string error;
    control_ = OpenToolControlLink(index, error);
    if (!control_) {
        output_.Result(false, error);
        output_.Outcome(TRunReason::Failed, error, kExitNoControlLink, 0);
        return false;
    }
    control_->OnCommand = [this](TZentrelControl&, std::uint8_t type, std::uint16_t,
                                 const std::array<std::uint8_t, 255>&,
                                 std::uint8_t) { RemoteCommand(type); };
    remote_ = true;
    return true;
}

} // namespace zentrel
