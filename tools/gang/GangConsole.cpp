/*
 * Drives the gang runner from the console and prints what its stations do, in one of three styles:
 * compact JSON lines for each event, a live table redrawn in place on a terminal, or plain lines
 * prefixed with the station name. Runner signals arrive in OnEvent, StationChanged (which marks
 * the table for the 200 ms redraw timer) and OnRoundFinished. At the end of each round the JSON
 * report is rewritten and the next step is chosen: another round, a key prompt or Finish. Ctrl-C
 * reaches Interrupt through TSignalWatcher, and Finish ends the Qt event loop with the overall
 * result.
 */
#include "GangConsole.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdio>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include "app/CliOutput.h"
#include "app/SignalWatcher.h"
#include "formats/Text.h"
#include "formats/Utils.h"

namespace zentrel {

namespace {

constexpr int kRedrawMs = 200;

int TerminalWidth() {
    winsize w{};
    // Widths under 40 columns, or stdout not being a terminal, fall back to 120.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col >= 40)
        return w.ws_col;
    return 120;
}

// Pads with spaces to the width, or cuts the text and marks the cut with '~': Cell("ABCDEFGHIJK",
// 10) gives "ABCDEFGHI~".
std::string Cell(const std::string& text, std::size_t width) {
    if (text.size() > width)
        return text.substr(0, width - 1) + "~";
    return text + std::string(width - text.size(), ' ');
}

std::string Elapsed(qint64 ms) {
    const qint64 s = ms / 1000;
    // Minutes are not capped at 60 and seconds are zero-padded: 125 000 ms gives "2:05".
    return FormatText("%s:%s", {ToDec(s / 60), (s % 60 < 10 ? "0" : "") + ToDec(s % 60)});
}

// The last line of a status text that may hold several.
std::string LastLine(const std::string& text) {
    // Trailing newlines are dropped before the search, so "a\nb\n\n" gives "b"; text without a
    // newline comes back whole.
    std::string lines = PlainLines(text);
    while (!lines.empty() && lines.back() == '\n')
        lines.pop_back();
    return lines.substr(
        lines.find_last_of('\n') == std::string::npos ? 0 : lines.find_last_of('\n') + 1);
}

} // namespace

TGangConsole::TGangConsole(const TGangOptions& options, TGangRunner& runner, bool terminal,
                           bool keys)
    : options_(options), runner_(runner), terminal_(terminal && !options.Json), keys_(keys) {
    connect(&runner_, &TGangRunner::Event, this, &TGangConsole::OnEvent);
    connect(&runner_, &TGangRunner::StationChanged, this, [this] { dirty_ = true; });
    connect(&runner_, &TGangRunner::RoundFinished, this, &TGangConsole::OnRoundFinished);
    redraw_.setInterval(kRedrawMs);
    // StationChanged only sets dirty_, so however many changes arrive, the table is redrawn at
    // most once per 200 ms, and only while a round runs.
    connect(&redraw_, &QTimer::timeout, this, [this] {
        if (dirty_ && terminal_ && runner_.IsRunning())
            DrawTable();
    });
}

TGangConsole::~TGangConsole() = default;

int TGangConsole::Run() {
    signals_ = std::make_unique<TSignalWatcher>();
    connect(signals_.get(), &TSignalWatcher::Interrupted, this, &TGangConsole::Interrupt);
    if (terminal_)
        redraw_.start();
    StartRound({});
    const int status = QCoreApplication::exec();
    signals_.reset();
    return status;
}

void TGangConsole::StartRound(std::vector<int> which) {
    ran_ = std::move(which);
    // An empty list means every station.
    if (ran_.empty())
        for (std::size_t i = 0; i < runner_.States().size(); ++i)
            ran_.push_back(static_cast<int>(i));
    // Zero drawn lines makes the new table start below whatever was printed before it, such as the
    // previous summary, instead of moving the cursor up over it.
    drawnLines_ = 0;
    if (!options_.Json && !terminal_)
        Print(
            FormatText("round %d: %d stations", {ToDec(runner_.Round() + 1), ToDec(ran_.size())}));
    runner_.StartRound(ran_);
    if (terminal_)
        DrawTable();
}

void TGangConsole::Print(const std::string& text) {
    // Each line is flushed at once so a process reading the piped output sees events as they
    // happen.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void TGangConsole::Note(const std::string& text) {
    if (options_.Json) {
        std::fputs((text + "\n").c_str(), stderr);
        return;
    }
    Print(text);
    drawnLines_ = 0; // the table goes on below the note
}

// In JSON mode the event is copied and tagged with the station name and round. In plain mode a
// status text prints one prefixed line per line, and event types not listed here print nothing.
void TGangConsole::OnEvent(int station, const QJsonObject& event) {
    const TStationState& s = runner_.States()[static_cast<std::size_t>(station)];
    if (options_.Json) {
        QJsonObject tagged = event;
        tagged.insert("station", QString::fromStdString(s.Station.Name));
        tagged.insert("round", runner_.Round());
        Print(QJsonDocument(tagged).toJson(QJsonDocument::Compact).toStdString());
        return;
    }
    if (terminal_)
        return; // the table shows it
    const std::string prefix = s.Station.Name + ": ";
    const QString type = event.value("type").toString();
    if (type == "status") {
        std::string lines = PlainLines(event.value("text").toString().toStdString());
        std::size_t start = 0;
        while (start < lines.size()) {
            std::size_t nl = lines.find('\n', start);
            if (nl == std::string::npos)
                nl = lines.size();
            Print(prefix + lines.substr(start, nl - start));
            start = nl + 1;
        }
    } else if (type == "progress") {
        Print(prefix + FormatText("progress transfer %d%% components %d%%",
                                  {ToDec(event.value("transfer").toInt()),
                                   ToDec(event.value("components").toInt())}));
    } else if (type == "device") {
        Print(prefix + "device " + event.value("id").toString().toStdString());
    } else if (type == "result") {
        Print(prefix + (event.value("success").toBool() ? "PASS " : "FAIL ") +
              PlainLines(event.value("message").toString().toStdString()));
    }
}

void TGangConsole::DrawTable() {
    dirty_ = false;
    const std::size_t width = static_cast<std::size_t>(TerminalWidth());
    std::string out;
    // The cursor moves up over the rows drawn last time, and each row starts with a carriage
    // return and erase-to-end-of-line, so a shorter row leaves no old characters behind.
    if (drawnLines_ > 0)
        out += "\x1b[" + ToDec(drawnLines_) + "A";
    const auto line = [&](const std::string& text, const std::string& colour,
                          const std::string& verdict) {
        // Never wider than the terminal: a wrapped line would break the redraw.
        std::string t = text;
        // Eight columns stay free for the verdict that follows the text.
        const std::size_t room = width > 8 ? width - 8 : width;
        if (t.size() > room)
            t = t.substr(0, room);
        out += "\r\x1b[K" + t;
        if (!verdict.empty())
            out += colour + verdict + "\x1b[0m";
        out += "\n";
    };
    line(Cell("STATION", 10) + " " + Cell("LINK", 22) + " " + Cell("DEVICE ID", 16) + " " +
             Cell("TRANSFER", 10) + " " + Cell("PARTS", 10) + " " + Cell("TIME", 6) + " " +
             "STATUS",
         "", "");
    int lines = 1;
    for (int i : ran_) {
        const TStationState& s = runner_.States()[static_cast<std::size_t>(i)];
        // A running station shows the time since it started, a finished one its recorded duration.
        const qint64 ms = s.Verdict == TVerdict::Running
                              ? s.Started.msecsTo(QDateTime::currentDateTime())
                              : s.DurationMs;
        const std::string status =
            s.Verdict == TVerdict::Running ? LastLine(s.Status) : LastLine(s.Result);
        const std::string colour = s.Verdict == TVerdict::Success  ? "\x1b[1;32m"
                                   : s.Verdict == TVerdict::Failed ? "\x1b[1;31m"
                                                                   : "\x1b[2m";
        std::string row = Cell(s.Station.Name, 10) + " " + Cell(s.Station.Link, 22) + " " +
                          Cell(s.DeviceID.empty() ? "-" : s.DeviceID, 16) + " " +
                          Cell(ProgressBarText(s.Transfer, 3), 10) + " " +
                          Cell(ProgressBarText(s.Components, 3), 10) + " " + Cell(Elapsed(ms), 6) +
                          " ";
        const std::string verdict = VerdictText(s.Verdict);
        // 16 columns are kept for the verdict and margin; the fixed cells take 80, so a 120-column
        // terminal leaves 24 for the status.
        const std::size_t room = width > row.size() + 16 ? width - row.size() - 16 : 0;
        row += Cell(status, room) + " ";
        line(row, colour, verdict);
        ++lines;
    }
    drawnLines_ = lines;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

std::string TGangConsole::Summary() const {
    std::string text = FormatText("Round %d:\n", {ToDec(runner_.Round())});
    text += Cell("STATION", 10) + " " + Cell("LINK", 22) + " " + Cell("DEVICE ID", 16) + " " +
            Cell("VERDICT", 7) + " " + Cell("TIME", 6) + " RESULT\n";
    int good = 0;
    for (int i : ran_) {
        const TStationState& s = runner_.States()[static_cast<std::size_t>(i)];
        const bool ok = s.Verdict == TVerdict::Success;
        good += ok ? 1 : 0;
        const std::string verdict = Cell(VerdictText(s.Verdict), 7);
        // Colour codes are added only on a terminal, so piped summaries stay plain text.
        text += Cell(s.Station.Name, 10) + " " + Cell(s.Station.Link, 22) + " " +
                Cell(s.DeviceID.empty() ? "-" : s.DeviceID, 16) + " " +
                (terminal_ ? (ok ? "\x1b[1;32m" : "\x1b[1;31m") + verdict + "\x1b[0m" : verdict) +
                " " + Cell(Elapsed(s.DurationMs), 6) + " " + LastLine(s.Result) + "\n";
    }
    text += FormatText("%d of %d stations passed.", {ToDec(good), ToDec(ran_.size())});
    return text;
}

void TGangConsole::OnRoundFinished(int round) {
    QJsonArray stations;
    for (int i : ran_) {
        const TStationState& s = runner_.States()[static_cast<std::size_t>(i)];
        const bool ok = s.Verdict == TVerdict::Success;
        // allGood_ accumulates over every round, so one failed station in any round makes the
        // final exit status 1.
        allGood_ = allGood_ && ok;
        stations.append(QJsonObject{
            {"name", QString::fromStdString(s.Station.Name)},
            {"link", QString::fromStdString(s.Station.Link)},
            {"device_id", QString::fromStdString(s.DeviceID)},
            {"success", ok},
            {"result", QString::fromStdString(s.Result)},
            {"exit", s.ExitStatus},
            {"start", s.Started.toString(Qt::ISODateWithMs)},
            {"duration_ms", s.DurationMs},
            {"trace", QString::fromStdString(s.TraceFile)},
            {"folder", QString::fromStdString(s.WorkDir)},
        });
    }
    rounds_.append(QJsonObject{{"round", round}, {"stations", stations}});
    // The report is rewritten after each round, so it holds every round finished so far even if
    // the gang is killed later.
    WriteReport();

    if (options_.Json) {
        Print(
            QJsonDocument(QJsonObject{{"type", "round"}, {"round", round}, {"stations", stations}})
                .toJson(QJsonDocument::Compact)
                .toStdString());
    } else {
        if (terminal_)
            DrawTable();
        Print(Summary());
    }

    // A stop takes priority, then a fixed round count, then the key prompt, which needs keys;
    // without keys the gang finishes after one round.
    if (ending_ || runner_.StopRequests() > 0) {
        Finish();
        return;
    }
    if (options_.Rounds > 0) {
        if (round < options_.Rounds)
            StartRound({});
        else
            Finish();
        return;
    }
    if (!keys_) {
        Finish();
        return;
    }
    waitingForKey_ = true;
    // Keys pressed during the round do not count: the next boards go in first.
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    std::fputs(runner_.Failed().empty()
                   ? "Enter: next boards, q: quit > "
                   : "Enter: next boards, r: repeat the failed stations, q: quit > ",
               stdout);
    std::fflush(stdout);
    // The notifier is created once and reused; it is disabled again whenever a round starts.
    if (!stdin_) {
        stdin_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        connect(stdin_.get(), &QSocketNotifier::activated, this, &TGangConsole::ReadKey);
    }
    stdin_->setEnabled(true);
}

void TGangConsole::ReadKey() {
    char buf[256];
    // The read happens even when no answer is awaited, so the pending input is consumed and the
    // notifier does not keep firing.
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (!waitingForKey_)
        return;
    const std::string answer =
        n > 0 ? TrimText(std::string(buf, static_cast<std::size_t>(n))) : "q";
    if (answer == "q" || answer == "Q") {
        waitingForKey_ = false;
        Finish();
    } else if (answer.empty()) {
        waitingForKey_ = false;
        stdin_->setEnabled(false);
        StartRound({});
    } else if ((answer == "r" || answer == "R") && !runner_.Failed().empty()) {
        waitingForKey_ = false;
        stdin_->setEnabled(false);
        StartRound(runner_.Failed());
    } else {
        std::fputs("Enter, r or q > ", stdout);
        std::fflush(stdout);
    }
}

void TGangConsole::Interrupt() {
    // With no round running there is nothing to stop, so the gang ends at once.
    if (!runner_.IsRunning()) {
        Finish();
        return;
    }
    // ending_ makes OnRoundFinished finish instead of starting another round. The note appears
    // only for the first request, and every Ctrl-C passes StopAll on to the runner.
    ending_ = true;
    if (runner_.StopRequests() == 0)
        Note("Stopping every station (Ctrl-C again to end them at once).");
    runner_.StopAll();
}

void TGangConsole::WriteReport() {
    if (options_.ReportFile.empty())
        return;
    // QSaveFile writes to a temporary file and replaces the report only on commit, so a reader
    // never sees a half-written report.
    QSaveFile file(QString::fromStdString(options_.ReportFile));
    // The CPU time of the gang itself and of its ended stations, for sizing a station PC.
    const auto ms = [](const rusage& u) {
        // User plus system time in milliseconds: 1 s 600 ms of user and 0 s 500 ms of system time
        // gives 2100. RUSAGE_CHILDREN counts only stations that have ended and been waited for.
        return static_cast<qint64>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 +
               (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
    };
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    const QByteArray text =
        QJsonDocument(
            QJsonObject{{"success", allGood_},
                        {"rounds", rounds_},
                        {"cpu_ms", QJsonObject{{"gang", ms(self)}, {"stations", ms(children)}}}})
            .toJson();
    // A report that cannot be written is noted but does not stop the gang.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        Note(FormatText("error: cannot write the report %s: %s",
                        {options_.ReportFile, file.errorString().toStdString()}));
}

void TGangConsole::Finish() {
    redraw_.stop();
    // Ended between rounds with nothing run at all counts as a failure, like a stop.
    QCoreApplication::exit(allGood_ && !rounds_.isEmpty() ? 0 : 1);
}

} // namespace zentrel
