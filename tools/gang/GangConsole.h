#pragma once
// zentrel-gang's terminal side: the live table (or plain lines, or JSON), the summary
// and report after each round, the operator's keys between rounds and Ctrl-C.
#include <QJsonArray>
#include <QObject>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "gang/GangOptions.h"
#include "gang/GangRunner.h"

class QSocketNotifier;

namespace zentrel {

class TSignalWatcher;

class TGangConsole : public QObject {
    Q_OBJECT
public:
    TGangConsole(const TGangOptions& options, TGangRunner& runner, bool terminal, bool keys);
    ~TGangConsole() override;
    // Runs the rounds; returns the exit status.
    int Run();

private:
    void StartRound(std::vector<int> which);
    void OnEvent(int station, const QJsonObject& event);
    void OnRoundFinished(int round);
    void Interrupt();
    void ReadKey();
    void DrawTable();
    void Print(const std::string& text);
    void Note(const std::string& text);
    std::string Summary() const;
    void WriteReport();
    void Finish();

    const TGangOptions& options_;
    TGangRunner& runner_;
    bool terminal_;
    bool keys_;
    std::unique_ptr<TSignalWatcher> signals_;
    std::unique_ptr<QSocketNotifier> stdin_;
    QTimer redraw_;
    bool dirty_ = false;
    int drawnLines_ = 0;
    std::vector<int> ran_; // stations of the current round
    QJsonArray rounds_;    // the report so far
    bool allGood_ = true;
    bool waitingForKey_ = false;
    bool ending_ = false;
};

} // namespace zentrel
