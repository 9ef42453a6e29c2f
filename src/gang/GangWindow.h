#pragma once
// The desktop gang window: one tile per station, Start all / Stop all / Next round /
// Repeat failed, and the stations, edited in place and remembered for the user.
#include <QFrame>
#include <QWidget>
#include <vector>

#include "gang/GangRunner.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QGridLayout;

namespace zentrel {

class TGangTile : public QFrame {
    Q_OBJECT
public:
    explicit TGangTile(QWidget* parent = nullptr);
    void Show(const TStationState& state);

    QLabel* LblName;
    QLabel* LblLink;
    QLabel* LblDevice;
    QLabel* LblStatus;
    QProgressBar* BarTransfer;
    QProgressBar* BarComponents;
    QLabel* LblVerdict;
};

class TGangWindow : public QWidget {
    Q_OBJECT
public:
    // Without stations the window takes those the user had last.
    TGangWindow(TGangConfig config, std::vector<TGangStation> stations, QWidget* parent = nullptr);

    // The stations remembered for the user (QSettings, user scope).
    static std::vector<TGangStation> RememberedStations();

    TGangRunner& Runner() { return *runner_; }
    const std::vector<TGangTile*>& Tiles() const { return tiles_; }

    QPushButton* BtnStartAll;
    QPushButton* BtnStopAll;
    QPushButton* BtnNextRound;
    QPushButton* BtnRepeatFailed;
    QPushButton* BtnApplyStations;
    QPlainTextEdit* EdtStations;
    QLabel* LblMessage;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BtnStartAllClick();
    void BtnStopAllClick();
    void BtnNextRoundClick();
    void BtnRepeatFailedClick();
    void BtnApplyStationsClick();
    void BuildTiles();
    void UpdateButtons();

    TGangRunner* runner_;
    QGridLayout* grid_;
    std::vector<TGangTile*> tiles_;
    bool closeWhenDone_ = false;
};

} // namespace zentrel
