#pragma once
// The communication setup dialog: link kind, serial port, device address and
// ports. It neither opens links nor writes files; the main window copies its
// properties in before and out after an accepted showing.
#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "comms/ComLink.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace zentrel {

class TComSetup : public QDialog {
    Q_OBJECT
public:
    using TPortLister = std::function<std::vector<std::string>()>;

    // ports: where the port list comes from (the serial ports of the computer when
    // empty).
    explicit TComSetup(QWidget* parent = nullptr, TPortLister ports = {});

    TConnectionType ConType() const { return conType_; }
    void SetConType(TConnectionType type);
    const std::string& ComPort() const { return comPort_; }
    void SetComPort(const std::string& name);
    const std::string& RemoteIPAddress() const { return remoteIPAddress_; }
    void SetRemoteIPAddress(const std::string& address);
    std::uint32_t RemoteIPPort() const { return remoteIPPort_; }
    void SetRemoteIPPort(std::uint32_t port);
    std::uint32_t LocalIPPort() const { return localIPPort_; }
    void SetLocalIPPort(std::uint32_t port);

    // Fills the port list again; the selected position survives when still inside it.
    void RefreshPortList();
    void LoadDefaults();

    // OK closes only when the settings of the chosen link kind are usable.
    void done(int result) override;

    QGroupBox* RdoConnectionType;
    QButtonGroup* RdoConnectionTypeItems;
    QGroupBox* GrpCOM;
    QLabel* LblComPortNumber;
    QComboBox* CboCOMPort;
    QPushButton* BtnUpdateCOMList;
    QGroupBox* GrpLAN;
    QLabel* LblRemoteAddress;
    QLineEdit* EdtRemoteAddr;
    QLabel* LblRemotePort;
    QSpinBox* EdtRemotePort;
    QLabel* LblLocalPort;
    QSpinBox* EdtLocalPort;
    QPushButton* BtnDefaults;
    QPushButton* BtnOK;
    QPushButton* BtnCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Selects the listed entry of that name (letter case ignored), or none.
    void SelectPort(const std::string& name);
    TPortLister ports_;
    TConnectionType conType_ = TConnectionType::ctNONE;
    std::string comPort_;
    std::string remoteIPAddress_ = "192.168.0.10";
    std::uint32_t remoteIPPort_ = 10500;
    std::uint32_t localIPPort_ = 10100;
};

} // namespace zentrel
