#pragma once
// Runs one zentrel-cli per station, all at once, each in its own working folder,
// and follows them through their JSON lines. A station that crashes, hangs or loses
// its device only ends its own run.
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "gang/GangOptions.h"
#include "gang/GangStation.h"

namespace zentrel {

enum class TVerdict { Idle, Running, Success, Failed };

struct TStationState {
    TGangStation Station;
    std::string DeviceID;
    std::string Status; // the last status line
    std::string Result; // result text of the last run
    int Transfer = 0;   // percent
    int Components = 0; // percent
    TVerdict Verdict = TVerdict::Idle;
    int ExitStatus = -1; // of zentrel-cli; -1 while running or when it crashed
    QDateTime Started;
    qint64 DurationMs = 0;
    std::string TraceFile; // the run's trace file, empty when none was written
    std::string WorkDir;
};

struct TGangConfig {
    QString CliProgram;  // zentrel-cli
    QString Home;        // ZENTREL_HOME for the children; empty: inherited
    QStringList CliArgs; // given to every station before its link and --json
    QString WorkDir;     // the stations' folders are made below it
    int KillAfterSeconds =
        0; // a station still running this long after its start is ended; 0: never
};

// What both gang programs do before the first round: find the stations' zentrel-cli
// (beside the running program), check the installation they will use and fill in
// config. The problem, with the installation's folder, when the gang cannot start;
// empty otherwise.
std::string PrepareGang(const TGangOptions& options, const std::string& cwd, TGangConfig& config);

class TGangRunner : public QObject {
    Q_OBJECT
public:
    TGangRunner(TGangConfig config, std::vector<TGangStation> stations, QObject* parent = nullptr);
    ~TGangRunner() override;

    // Starts the stations given by index (all when empty); false when a round runs.
    bool StartRound(std::vector<int> which = {});
    // First call: every running station stops its run as the Stop button does.
    // Second call: the children end at once (killed when they do not).
    void StopAll();
    bool IsRunning() const;
    int Round() const { return round_; }
    int StopRequests() const { return stops_; }
    const std::vector<TStationState>& States() const { return states_; }
    // Stations of the last round that did not succeed.
    std::vector<int> Failed() const;
    // Replaces the stations (not while a round runs).
    bool SetStations(std::vector<TGangStation> stations);

signals:
    void RoundStarted(int round);
    // Each object of the station's run: status, progress, device and result (a
    // zentrel-cli that ends without a result gets one made up here).
    void Event(int station, const QJsonObject& event);
    void StationChanged(int station);
    void RoundFinished(int round);

private:
    struct Child;
    void StartStation(int index);
    void ReadOutput(int index);
    void Handle(int index, const QJsonObject& event);
    void Ended(int index, int exitCode, QProcess::ExitStatus status);
    void Signal(int sig);
    std::string FindTraceFile(int index) const;

    TGangConfig config_;
    std::vector<TStationState> states_;
    std::vector<std::unique_ptr<Child>> children_;
    int round_ = 0;
    int running_ = 0;
    int stops_ = 0;
    QTimer killTimer_;
};

const char* VerdictText(TVerdict verdict);

} // namespace zentrel
