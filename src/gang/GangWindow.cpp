/*
 * Builds the desktop window that drives a gang runner: a row of control buttons, a grid with one
 * tile per station state, an editable station list and a message line. The runner owns the station
 * states. Its StationChanged signal repaints the matching tile, and RoundFinished sums up the
 * round, refreshes the buttons and completes a close that was put off. Station text typed by the
 * user is parsed, checked, handed to the runner and saved in the user settings, which
 * RememberedStations reads back when the window is built without stations. Button states come from
 * the runner, so UpdateButtons follows every action that changes it.
 */
#include "gang/GangWindow.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "app/CliOutput.h"

namespace zentrel {

namespace {

// Tiles per grid row: tile i goes to row i / 4, column i % 4, so the sixth tile (i = 5) lands at
// row 1, column 1.
constexpr int kColumns = 4;

// One user-scope INI store, read by RememberedStations and written by BtnApplyStationsClick under
// the key "Stations".
QSettings UserSettings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "Corvane", "ZentrelGang");
}

// Only the last line of the trimmed text is kept, so "a\nb\n" gives "b"; text without a newline
// comes back whole.
QString LastLine(const std::string& text) {
    const QString t = QString::fromStdString(PlainLines(text)).trimmed();
    return t.section('\n', -1);
}

} // namespace

// The name gets a bold font two points larger, and the verdict gets a bold font of twice the size
// plus four points (9 pt becomes 22 pt). Status and verdict each keep room for two lines of their
// font.
TGangTile::TGangTile(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setMinimumWidth(230);
    auto* layout = new QVBoxLayout(this);
    LblName = new QLabel(this);
    QFont bold = LblName->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 2);
    LblName->setFont(bold);
    LblLink = new QLabel(this);
    LblDevice = new QLabel(this);
    LblStatus = new QLabel(this);
    LblStatus->setWordWrap(true);
    LblStatus->setMinimumHeight(LblStatus->fontMetrics().height() * 2);
    BarTransfer = new QProgressBar(this);
    BarComponents = new QProgressBar(this);
    BarTransfer->setFormat("transfer %p%");
    BarComponents->setFormat("components %p%");
    LblVerdict = new QLabel(this);
    LblVerdict->setAlignment(Qt::AlignCenter);
    QFont big = LblVerdict->font();
    big.setBold(true);
    big.setPointSize(big.pointSize() * 2 + 4);
    LblVerdict->setFont(big);
    LblVerdict->setMinimumHeight(LblVerdict->fontMetrics().height() * 2);
    for (QWidget* w : std::initializer_list<QWidget*>{LblName, LblLink, LblDevice, LblStatus,
                                                      BarTransfer, BarComponents, LblVerdict})
        layout->addWidget(w);
}

// Repaints every part of the tile from one state, so a single call brings the tile fully up to
// date.
void TGangTile::Show(const TStationState& s) {
    LblName->setText(QString::fromStdString(s.Station.Name));
    LblLink->setText(QString::fromStdString(s.Station.Link));
    LblDevice->setText(s.DeviceID.empty() ? QString("Device ID: -")
                                          : "Device ID: " + QString::fromStdString(s.DeviceID));
    // While the station runs, or before it has any result, the status line is shown; afterwards
    // the result is shown. In both cases only the last line appears.
    LblStatus->setText(
        LastLine(s.Verdict == TVerdict::Running || s.Result.empty() ? s.Status : s.Result));
    BarTransfer->setValue(s.Transfer);
    BarComponents->setValue(s.Components);
    // Idle keeps this colour, since its case below changes nothing.
    const char* colour = "#9e9e9e"; // idle: grey
    switch (s.Verdict) {
    case TVerdict::Idle: break;
    case TVerdict::Running: colour = "#f9a825"; break;
    case TVerdict::Success: colour = "#2e7d32"; break;
    case TVerdict::Failed: colour = "#c62828"; break;
    }
    LblVerdict->setText(VerdictText(s.Verdict));
    LblVerdict->setStyleSheet(
        QString("QLabel { background: %1; color: white; border-radius: 6px; }").arg(colour));
}

// The runner is parented to the window, and the tiles and buttons are built only after it exists,
// because both read its states.
TGangWindow::TGangWindow(TGangConfig config, std::vector<TGangStation> stations, QWidget* parent)
    : QWidget(parent) {
    setWindowTitle("Zentrel gang");
    if (stations.empty())
        stations = RememberedStations();
    // Copied before the move on the next line, because the edit box is filled from this list
    // afterwards.
    const std::vector<TGangStation> initial = stations;
    runner_ = new TGangRunner(std::move(config), std::move(stations), this);

    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout;
    BtnStartAll = new QPushButton("Start all", this);
    BtnStopAll = new QPushButton("Stop all", this);
    BtnNextRound = new QPushButton("Next round", this);
    BtnRepeatFailed = new QPushButton("Repeat failed", this);
    for (QPushButton* b : {BtnStartAll, BtnStopAll, BtnNextRound, BtnRepeatFailed})
        buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);
    grid_ = new QGridLayout;
    layout->addLayout(grid_);

    auto* editRow = new QHBoxLayout;
    EdtStations = new QPlainTextEdit(this);
    EdtStations->setPlaceholderText("one station a line: name=link (COM3, /dev/ttyUSB0, "
                                    "tcp:127.0.0.1:5000, udp:HOST:PORT:LOCALPORT)");
    EdtStations->setMaximumHeight(EdtStations->fontMetrics().height() * 6);
    QString text;
    for (const TGangStation& s : initial)
        text += QString::fromStdString(s.Name + "=" + s.Link) + "\n";
    EdtStations->setPlainText(text);
    BtnApplyStations = new QPushButton("Apply stations", this);
    editRow->addWidget(EdtStations, 1);
    editRow->addWidget(BtnApplyStations, 0, Qt::AlignTop);
    layout->addLayout(editRow);
    LblMessage = new QLabel(this);
    LblMessage->setWordWrap(true);
    layout->addWidget(LblMessage);

    connect(BtnStartAll, &QPushButton::clicked, this, &TGangWindow::BtnStartAllClick);
    connect(BtnStopAll, &QPushButton::clicked, this, &TGangWindow::BtnStopAllClick);
    connect(BtnNextRound, &QPushButton::clicked, this, &TGangWindow::BtnNextRoundClick);
    connect(BtnRepeatFailed, &QPushButton::clicked, this, &TGangWindow::BtnRepeatFailedClick);
    connect(BtnApplyStations, &QPushButton::clicked, this, &TGangWindow::BtnApplyStationsClick);
    // Indices outside the current tiles are ignored, so a signal never reaches past the end of
    // tiles_.
    connect(runner_, &TGangRunner::StationChanged, this, [this](int i) {
        if (i >= 0 && i < static_cast<int>(tiles_.size()))
            tiles_[static_cast<std::size_t>(i)]->Show(
                runner_->States()[static_cast<std::size_t>(i)]);
    });
    // Counts the stations that ran (any verdict but Idle) and those that passed. With 3 of 4
    // stations run and 2 successes in round 5, the message reads "Round 5: 2 of 3 stations
    // passed." A close that was put off is completed here.
    connect(runner_, &TGangRunner::RoundFinished, this, [this](int round) {
        int good = 0, ran = 0;
        for (const TStationState& s : runner_->States()) {
            ran += s.Verdict != TVerdict::Idle ? 1 : 0;
            good += s.Verdict == TVerdict::Success ? 1 : 0;
        }
        LblMessage->setText(
            QString("Round %1: %2 of %3 stations passed.").arg(round).arg(good).arg(ran));
        UpdateButtons();
        if (closeWhenDone_)
            close();
    });
    BuildTiles();
    UpdateButtons();
}

// Unnamed lines are numbered by the stations kept so far, so a dropped line does not leave a gap
// in "S1", "S2", ... names. Any duplicate found by CheckStations discards the whole list rather
// than a part of it.
std::vector<TGangStation> TGangWindow::RememberedStations() {
    std::vector<TGangStation> stations;
    const QStringList lines = UserSettings().value("Stations").toStringList();
    for (const QString& line : lines) {
        std::string error;
        // A remembered line that no longer parses is left out rather than stopping the window.
        if (auto s = ParseStation(line.toStdString(), static_cast<int>(stations.size()) + 1, error))
            stations.push_back(*s);
    }
    if (!CheckStations(stations).empty())
        stations.clear();
    return stations;
}

// Old tiles are deleted and one new tile is made per runner state. It must run after the runner's
// station list changes, or the tile indices used by the StationChanged handler would not match.
void TGangWindow::BuildTiles() {
    for (TGangTile* t : tiles_)
        delete t;
    tiles_.clear();
    const auto& states = runner_->States();
    for (std::size_t i = 0; i < states.size(); ++i) {
        auto* tile = new TGangTile(this);
        tile->Show(states[i]);
        grid_->addWidget(tile, static_cast<int>(i) / kColumns, static_cast<int>(i) % kColumns);
        tiles_.push_back(tile);
    }
}

// Next round needs at least one finished round and Repeat failed needs failed stations. While
// running, only Stop all works and the station text is read-only.
void TGangWindow::UpdateButtons() {
    const bool running = runner_->IsRunning();
    const bool any = !runner_->States().empty();
    BtnStartAll->setEnabled(!running && any);
    BtnStopAll->setEnabled(running);
    BtnNextRound->setEnabled(!running && runner_->Round() > 0);
    BtnRepeatFailed->setEnabled(!running && !runner_->Failed().empty());
    BtnApplyStations->setEnabled(!running);
    EdtStations->setReadOnly(running);
}

void TGangWindow::BtnStartAllClick() {
    LblMessage->clear();
    runner_->StartRound();
    UpdateButtons();
}

// Stopping works in two steps: the first request lets stations stop, and a second one ends them at
// once. The message follows the request count.
void TGangWindow::BtnStopAllClick() {
    runner_->StopAll();
    LblMessage->setText(runner_->StopRequests() == 1
                            ? "Stopping every station (Stop all again ends them at once)."
                            : "Ending every station.");
}

void TGangWindow::BtnNextRoundClick() {
    // New boards in the fixture: the last verdicts no longer apply.
    std::vector<TGangStation> stations;
    for (const TStationState& s : runner_->States())
        stations.push_back(s.Station);
    // The same stations are set again, which resets their states. The count is unchanged, so the
    // existing tiles still match the states one to one.
    runner_->SetStations(stations);
    for (std::size_t i = 0; i < tiles_.size(); ++i)
        tiles_[i]->Show(runner_->States()[i]);
    LblMessage->setText("Load the next boards, then Start all.");
    UpdateButtons();
}

// Starts a round for only the stations the runner lists as failed.
void TGangWindow::BtnRepeatFailedClick() {
    LblMessage->clear();
    runner_->StartRound(runner_->Failed());
    UpdateButtons();
}

void TGangWindow::BtnApplyStationsClick() {
    std::vector<TGangStation> stations;
    QStringList remembered;
    const QStringList lines = EdtStations->toPlainText().split('\n');
    for (int n = 0; n < lines.size(); ++n) {
        const QString line = lines[n].trimmed();
        if (line.isEmpty())
            continue;
        std::string error;
        const auto s =
            ParseStation(line.toStdString(), static_cast<int>(stations.size()) + 1, error);
        if (!s) {
            LblMessage->setText(
                QString("Line %1: %2").arg(n + 1).arg(QString::fromStdString(error)));
            return;
        }
        stations.push_back(*s);
        remembered << QString::fromStdString(s->Name + "=" + s->Link);
    }
    if (const std::string problem = CheckStations(stations); !problem.empty()) {
        LblMessage->setText(QString::fromStdString(problem));
        return;
    }
    // If the runner refuses the list, nothing is saved and the tiles stay as they were.
    if (!runner_->SetStations(stations))
        return;
    QSettings settings = UserSettings();
    settings.setValue("Stations", remembered);
    // The settings are synced before their status is read, so a write error shows in the message
    // instead of being lost.
    settings.sync();
    LblMessage->setText(settings.status() == QSettings::NoError
                            ? QString("%1 stations.").arg(stations.size())
                            : "The stations could not be saved in " + settings.fileName());
    BuildTiles();
    UpdateButtons();
}

// A close during a run is refused once: the flag is set, every station is told to stop, and the
// RoundFinished handler calls close() again later.
void TGangWindow::closeEvent(QCloseEvent* event) {
    if (!runner_->IsRunning()) {
        event->accept();
        return;
    }
    // Let every station end its run and close its link first.
    closeWhenDone_ = true;
    runner_->StopAll();
    event->ignore();
}

} // namespace zentrel
