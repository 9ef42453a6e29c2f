/*
 * Runs one zentrel-cli child per station and turns its output into station state. StartRound
 * launches a QProcess for each chosen station, held in a Child with its buffers and clock.
 * ReadOutput splits stdout into JSON lines, which Handle copies into the station's TStationState.
 * Ended sets the verdict when the process finishes. running_ counts live children, and a round is
 * finished when it returns to zero; a second StopAll arms killTimer_, whose timeout sends SIGKILL.
 */
#include "gang/GangRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include "formats/Text.h"

namespace zentrel {

namespace {
// After the second stop a child that is still there is killed this much later.
constexpr int kKillGraceMs = 5000;
} // namespace

// Made anew at each start of its station, so a repeated run begins with empty buffers and
// ResultSeen false.
struct TGangRunner::Child {
    QProcess Process;
    QByteArray Pending;   // stdout not yet a whole line
    QByteArray ErrorText; // stderr, for a child that ends without a result
    QElapsedTimer Clock;
    QDateTime TraceSince; // trace files older than the run are not its own
    bool ResultSeen = false;
};

std::string PrepareGang(const TGangOptions& options, const std::string& cwd, TGangConfig& config) {
    // zentrel-cli is looked for beside the running executable, not on PATH.
    const QString cli = QDir(QCoreApplication::applicationDirPath()).filePath("zentrel-cli");
    const std::string home = GangHome(options.Home, cli.toStdString());
    if (const std::string problem = CheckInstallation(home); !problem.empty())
        return problem + " (installation " + home + ")";
    config.CliProgram = cli;
    // Home stays empty unless --home was given, so StartStation then leaves the children's
    // environment as inherited.
    config.Home = QString::fromStdString(options.Home);
    config.CliArgs = options.CliArgs;
    config.WorkDir = QString::fromStdString(cwd);
    // The hard stop comes 30 seconds after the stations' own --timeout, so zentrel-cli has time to
    // end by itself; --timeout=60 gives 90.
    if (options.TimeoutSeconds > 0)
        config.KillAfterSeconds = options.TimeoutSeconds + 30;
    return std::string();
}

const char* VerdictText(TVerdict verdict) {
    switch (verdict) {
    case TVerdict::Idle: return "idle";
    case TVerdict::Running: return "running";
    case TVerdict::Success: return "PASS";
    case TVerdict::Failed: return "FAIL";
    }
    return "";
}

TGangRunner::TGangRunner(TGangConfig config, std::vector<TGangStation> stations, QObject* parent)
    : QObject(parent), config_(std::move(config)) {
    SetStations(std::move(stations));
    killTimer_.setSingleShot(true);
    // This timer is started only by a second StopAll; its SIGKILL reaches every child still
    // running at that moment.
    connect(&killTimer_, &QTimer::timeout, this, [this] { Signal(SIGKILL); });
}

TGangRunner::~TGangRunner() {
    // Nothing outlives the gang: what still runs is ended now.
    for (auto& c : children_)
        if (c && c->Process.state() != QProcess::NotRunning) {
            // Disconnected first so that finished no longer reaches Ended while the runner is
            // being destroyed.
            c->Process.disconnect();
            c->Process.kill();
            c->Process.waitForFinished(kKillGraceMs);
        }
}

bool TGangRunner::SetStations(std::vector<TGangStation> stations) {
    if (IsRunning())
        return false;
    states_.clear();
    children_.clear();
    for (TGangStation& s : stations) {
        TStationState st;
        st.Station = std::move(s);
        st.WorkDir =
            QDir(config_.WorkDir).filePath(QString::fromStdString(st.Station.Name)).toStdString();
        states_.push_back(std::move(st));
        // children_ always has the same length as states_; a null entry is a station that has not
        // been started yet.
        children_.push_back(nullptr);
    }
    return true;
}

bool TGangRunner::IsRunning() const {
    return running_ > 0;
}

std::vector<int> TGangRunner::Failed() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < states_.size(); ++i)
        if (states_[i].Verdict == TVerdict::Failed)
            out.push_back(static_cast<int>(i));
    return out;
}

bool TGangRunner::StartRound(std::vector<int> which) {
    if (IsRunning() || states_.empty())
        return false;
    // An empty list means every station; out-of-range indexes are skipped below.
    if (which.empty())
        for (std::size_t i = 0; i < states_.size(); ++i)
            which.push_back(static_cast<int>(i));
    ++round_;
    // Each round starts without stop requests, so its first StopAll is again a soft stop.
    stops_ = 0;
    killTimer_.stop();
    // Stations left out of this round keep their last verdict (a repeat of the failed ones).
    emit RoundStarted(round_);
    for (int i : which)
        if (i >= 0 && i < static_cast<int>(states_.size()))
            StartStation(i);
    // If no valid index was given, nothing started, and the round is reported finished at once.
    if (running_ == 0)
        emit RoundFinished(round_);
    return true;
}

void TGangRunner::StartStation(int index) {
    TStationState& s = states_[static_cast<std::size_t>(index)];
    // The last run's values are cleared so the state shows only the current run.
    s.DeviceID.clear();
    s.Status.clear();
    s.Result.clear();
    s.Transfer = s.Components = 0;
    s.ExitStatus = -1;
    s.TraceFile.clear();
    s.DurationMs = 0;
    s.Started = QDateTime::currentDateTime();
    s.Verdict = TVerdict::Running;

    auto child = std::make_unique<Child>();
    Child* c = child.get();
    // Replacing the pointer destroys this station's previous Child; its process is no longer
    // running, because StartRound refuses to run while any child is counted.
    children_[static_cast<std::size_t>(index)] = std::move(child);
    QDir().mkpath(QString::fromStdString(s.WorkDir));
    c->Process.setWorkingDirectory(QString::fromStdString(s.WorkDir));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!config_.Home.isEmpty())
        env.insert("ZENTREL_HOME", config_.Home);
    c->Process.setProcessEnvironment(env);
    // The children must not take the operator's keys or Ctrl-C from the terminal:
    // the gang decides when they stop.
    c->Process.setStandardInputFile(QProcess::nullDevice());
    // Each child leads its own process group, so a Ctrl-C on the terminal reaches only the gang,
    // which forwards stops itself.
    c->Process.setChildProcessModifier([] { ::setpgid(0, 0); });
    QStringList args = config_.CliArgs;
    args << QString::fromStdString(LinkOverrideArgument(s.Station.Override)) << "--json";
    connect(&c->Process, &QProcess::readyReadStandardOutput, this,
            [this, index] { ReadOutput(index); });
    connect(&c->Process, &QProcess::readyReadStandardError, this, [c] {
        c->ErrorText += c->Process.readAllStandardError();
        // Only the last 64 KiB of stderr are kept; Ended reports its final line.
        if (c->ErrorText.size() > 65536)
            c->ErrorText = c->ErrorText.right(65536);
    });
    connect(&c->Process, &QProcess::finished, this,
            [this, index](int code, QProcess::ExitStatus status) { Ended(index, code, status); });
    // A program that cannot be started never finishes: it ends here. Queued, so that a
    // station is never ended while the round is still starting the others.
    connect(
        &c->Process, &QProcess::errorOccurred, this,
        [this, index](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                Ended(index, -1, QProcess::CrashExit);
        },
        Qt::QueuedConnection);
    // Counted before start, so running_ already includes this child when any of its signals is
    // handled.
    ++running_;
    // One second of slack lets a trace file stamped in the same second as the start still count as
    // this run's.
    c->TraceSince = QDateTime::currentDateTime().addSecs(-1);
    c->Clock.start();
    c->Process.start(config_.CliProgram, args);
    if (config_.KillAfterSeconds > 0) {
        // A hung station: stop it, end it, and kill it when even that does not help.
        // The process is the timers' context, so they die with it.
        QProcess* p = &c->Process;
        // Two SIGINTs ask zentrel-cli to stop and then end at once; if it is still alive after the
        // grace period, it is killed.
        QTimer::singleShot(config_.KillAfterSeconds * 1000, p, [p] {
            if (p->state() != QProcess::Running)
                return;
            ::kill(static_cast<pid_t>(p->processId()), SIGINT);
            ::kill(static_cast<pid_t>(p->processId()), SIGINT);
            QTimer::singleShot(kKillGraceMs, p, [p] { p->kill(); });
        });
    }
    emit StationChanged(index);
}

void TGangRunner::ReadOutput(int index) {
    Child* c = children_[static_cast<std::size_t>(index)].get();
    c->Pending += c->Process.readAllStandardOutput();
    qsizetype nl;
    // Only whole lines are parsed, and a tail without a newline waits in Pending; lines that are
    // not JSON objects are ignored.
    while ((nl = c->Pending.indexOf('\n')) >= 0) {
        const QByteArray line = c->Pending.left(nl);
        c->Pending.remove(0, nl + 1);
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            Handle(index, doc.object());
    }
}

void TGangRunner::Handle(int index, const QJsonObject& event) {
    TStationState& s = states_[static_cast<std::size_t>(index)];
    const QString type = event.value("type").toString();
    if (type == "status") {
        s.Status = event.value("text").toString().toStdString();
    } else if (type == "progress") {
        s.Transfer = event.value("transfer").toInt();
        s.Components = event.value("components").toInt();
    } else if (type == "device") {
        s.DeviceID = event.value("id").toString().toStdString();
    } else if (type == "result") {
        // Ended uses ResultSeen to tell whether zentrel-cli reported its own outcome.
        children_[static_cast<std::size_t>(index)]->ResultSeen = true;
        s.Result = event.value("message").toString().toStdString();
        // A result without "exit" leaves -1 here; Ended overwrites it with the real exit code in
        // any case.
        s.ExitStatus = event.value("exit").toInt(-1);
    } else {
        return; // a kind this gang does not know yet
    }
    emit Event(index, event);
    emit StationChanged(index);
}

void TGangRunner::Ended(int index, int exitCode, QProcess::ExitStatus status) {
    Child* c = children_[static_cast<std::size_t>(index)].get();
    // Buffered output is read first so that a result printed just before exit is handled; a last
    // line without a newline is completed and parsed.
    ReadOutput(index);
    if (!c->Pending.isEmpty()) {
        c->Pending += '\n';
        ReadOutput(index);
    }
    TStationState& s = states_[static_cast<std::size_t>(index)];
    const bool crashed = status != QProcess::NormalExit;
    s.ExitStatus = crashed ? -1 : exitCode;
    s.DurationMs = c->Clock.elapsed();
    s.TraceFile = FindTraceFile(index);
    if (!c->ResultSeen) {
        // No result line: the program could not start, crashed or was killed. Its
        // last words on stderr say why when it had any.
        QString why = QString::fromLocal8Bit(c->ErrorText).trimmed();
        // section('\n', -1) takes the last line: "warn\nerror: no device" ends as "no device" once
        // the prefix is cut.
        why = why.section('\n', -1).trimmed();
        if (why.startsWith("error: "))
            why = why.mid(7);
        const QString what =
            c->Process.error() == QProcess::FailedToStart
                ? QString("%1 could not be started").arg(config_.CliProgram)
            : crashed ? QString("zentrel-cli ended without a result (killed or crashed)")
                      : QString("zentrel-cli ended without a result (status %1)").arg(exitCode);
        s.Result = (why.isEmpty() ? what : what + ": " + why).toStdString();
        // The made-up result has the shape of a real one, so listeners treat both alike.
        emit Event(index, QJsonObject{{"type", "result"},
                                      {"success", false},
                                      {"message", QString::fromStdString(s.Result)},
                                      {"exit", s.ExitStatus},
                                      {"duration_ms", s.DurationMs}});
    }
    // All three conditions are needed, so a run that printed its result and then exited with 1
    // fails.
    s.Verdict = (!crashed && exitCode == 0 && c->ResultSeen) ? TVerdict::Success : TVerdict::Failed;
    --running_;
    emit StationChanged(index);
    if (running_ == 0) {
        killTimer_.stop();
        emit RoundFinished(round_);
    }
}

std::string TGangRunner::FindTraceFile(int index) const {
    const Child* c = children_[static_cast<std::size_t>(index)].get();
    QDir dir(QString::fromStdString(states_[static_cast<std::size_t>(index)].WorkDir));
    const QFileInfoList files =
        dir.entryInfoList({"temp_*_*_*.dat"}, QDir::Files, QDir::Time); // newest first
    if (files.isEmpty() || files.first().lastModified() < c->TraceSince)
        return std::string();
    return files.first().absoluteFilePath().toStdString();
}

void TGangRunner::Signal(int sig) {
    for (auto& c : children_)
        if (c && c->Process.state() == QProcess::Running && c->Process.processId() > 0)
            ::kill(static_cast<pid_t>(c->Process.processId()), sig);
}

void TGangRunner::StopAll() {
    // Between rounds nothing is stopped, and stops_ keeps its value.
    if (!IsRunning())
        return;
    ++stops_;
    // zentrel-cli takes a first SIGINT as Stop and a second one as "end now".
    Signal(SIGINT);
    // From the second request on, the kill timer is armed once; later requests send more SIGINTs
    // without restarting it.
    if (stops_ >= 2 && !killTimer_.isActive())
        killTimer_.start(kKillGraceMs);
}

} // namespace zentrel
