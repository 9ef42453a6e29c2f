/*
 * Implements the communication setup dialog with fixed geometry. Four radio buttons pick the link
 * kind, which shows either the serial group or the LAN group in the same place. Setters write both
 * the stored member and its widget. conType_ and comPort_ change as the operator clicks, while the
 * address and ports are copied from the widgets only when done accepts. done keeps the dialog open
 * with an error box while the chosen kind's settings are unusable.
 */
#include "app/gui/FormComSetup.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <algorithm>

#include "app/gui/GuiSupport.h"
#include "comms/ComPort2.h"
#include "formats/Utils.h"

namespace zentrel {

namespace {

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QSpinBox* MakePortSpin(QWidget* parent, int x, int y) {
    auto* spin = new QSpinBox(parent);
    // The spin range is the full port range, so the setters clamp larger stored values before
    // showing them.
    spin->setRange(0, 65535);
    spin->setGeometry(x, y, 97, 22);
    return spin;
}

} // namespace

TComSetup::TComSetup(QWidget* parent, TPortLister ports)
    : QDialog(parent), ports_(ports ? std::move(ports) : TPortLister(EnumComPorts)) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle("Communication setup");
    setFixedSize(263, 257);

    RdoConnectionType = new QGroupBox("Connection type", this);
    RdoConnectionType->setGeometry(8, 8, 247, 45);
    RdoConnectionTypeItems = new QButtonGroup(this);
    const char* const kinds[] = {"None", "RS232", "UDP", "TCP"};
    for (int i = 0; i < 4; ++i) {
        auto* radio = new QRadioButton(kinds[i], RdoConnectionType);
        radio->setGeometry(8 + i * 60, 20, 58, 20);
        // The button id is the enum value: ids 0 to 3 follow TConnectionType in the same order.
        // Both SetConType and the idClicked handler rely on this when they cast between the two.
        RdoConnectionTypeItems->addButton(radio, i);
    }
    RdoConnectionTypeItems->button(0)->setChecked(true);

    GrpCOM = new QGroupBox("COM Port settings", this);
    GrpCOM->setGeometry(8, 60, 247, 121);
    LblComPortNumber = MakeLabel(GrpCOM, "COM Port number :", 12, 28);
    CboCOMPort = new QComboBox(GrpCOM);
    CboCOMPort->setGeometry(130, 24, 105, 22);
    BtnUpdateCOMList = new QPushButton("&Update COM list", GrpCOM);
    BtnUpdateCOMList->setGeometry(62, 70, 123, 25);
    BtnUpdateCOMList->setAutoDefault(false);

    GrpLAN = new QGroupBox("LAN Setup", this);
    // Both groups share one rectangle, and SetConType shows at most one of them.
    GrpLAN->setGeometry(GrpCOM->geometry());
    LblRemoteAddress = MakeLabel(GrpLAN, "Remote IP Address :", 12, 28);
    EdtRemoteAddr = new QLineEdit(GrpLAN);
    EdtRemoteAddr->setGeometry(140, 24, 97, 22);
    LblRemotePort = MakeLabel(GrpLAN, "Remote Port :", 12, 58);
    EdtRemotePort = MakePortSpin(GrpLAN, 140, 54);
    LblLocalPort = MakeLabel(GrpLAN, "Local Port :", 12, 88);
    EdtLocalPort = MakePortSpin(GrpLAN, 140, 84);

    BtnDefaults = new QPushButton("Load defaults", this);
    BtnDefaults->setGeometry(8, 190, 247, 25);
    BtnDefaults->setAutoDefault(false);
    BtnOK = new QPushButton("&OK", this);
    BtnOK->setGeometry(48, 224, 75, 25);
    BtnOK->setDefault(true);
    BtnCancel = new QPushButton("&Cancel", this);
    BtnCancel->setGeometry(140, 224, 75, 25);
    BtnCancel->setAutoDefault(false);

    // Design values, shown until the main window assigns its own.
    EdtRemoteAddr->setText(QString::fromStdString(remoteIPAddress_));
    EdtRemotePort->setValue(static_cast<int>(remoteIPPort_));
    EdtLocalPort->setValue(static_cast<int>(localIPPort_));
    SetConType(TConnectionType::ctNONE);

    connect(RdoConnectionTypeItems, &QButtonGroup::idClicked, this,
            [this](int id) { SetConType(static_cast<TConnectionType>(id)); });
    // activated fires only on the operator's choice. Selection made in code goes through
    // SelectPort instead, which keeps comPort_ in step.
    connect(CboCOMPort, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            comPort_ = CboCOMPort->itemText(index).toStdString();
    });
    connect(BtnUpdateCOMList, &QPushButton::clicked, this, &TComSetup::RefreshPortList);
    connect(BtnDefaults, &QPushButton::clicked, this, &TComSetup::LoadDefaults);
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The combo is empty at this point, so its position is -1 and no port ends up selected.
    // comPort_ stays empty until a port is set or chosen.
    RefreshPortList();
}

void TComSetup::SetConType(TConnectionType type) {
    conType_ = type;
    const bool serial = type == TConnectionType::ctRS232;
    const bool lan = type == TConnectionType::ctUDP || type == TConnectionType::ctTCP;
    GrpCOM->setVisible(serial);
    GrpLAN->setVisible(lan);
    const int index = static_cast<int>(type);
    if (QAbstractButton* radio = RdoConnectionTypeItems->button(index)) {
        radio->setChecked(true);
    } else if (QAbstractButton* checked = RdoConnectionTypeItems->checkedButton()) {
        // A kind outside the list (an edited settings file): no item is selected.
        RdoConnectionTypeItems->setExclusive(false);
        checked->setChecked(false);
        RdoConnectionTypeItems->setExclusive(true);
    }
    // Only UDP uses a local port. For TCP the field stays visible but disabled.
    EdtLocalPort->setEnabled(type == TConnectionType::ctUDP);
}

void TComSetup::SetComPort(const std::string& name) {
    // A saved port the system does not list (an adapter unplugged, a port of another
    // computer) stays shown and chosen: OK then keeps it instead of refusing it.
    const QString text = QString::fromStdString(name);
    if (!name.empty() && CboCOMPort->findText(text, Qt::MatchFixedString) < 0) {
        // Finds the first entry that does not sort before the name, ignoring case. E.g. with COM1
        // and COM3 listed, com2 goes in at position 1.
        int at = 0;
        while (at < CboCOMPort->count() &&
               LowerCase(CboCOMPort->itemText(at).toStdString()) < LowerCase(name))
            ++at;
        CboCOMPort->insertItem(at, text);
    }
    SelectPort(name);
}

void TComSetup::SelectPort(const std::string& name) {
    const int index = CboCOMPort->findText(QString::fromStdString(name), Qt::MatchFixedString);
    CboCOMPort->setCurrentIndex(index);
    // The stored name takes the listed entry's letter case. No match clears it, and done then
    // refuses an RS232 setup.
    comPort_ = index >= 0 ? CboCOMPort->itemText(index).toStdString() : std::string();
}

void TComSetup::SetRemoteIPAddress(const std::string& address) {
    remoteIPAddress_ = address;
    EdtRemoteAddr->setText(QString::fromStdString(address));
}

void TComSetup::SetRemoteIPPort(std::uint32_t port) {
    remoteIPPort_ = port;
    // Example: a stored 70000 is shown as 65535. remoteIPPort_ keeps 70000 until an accepted OK
    // reads the spin box back.
    EdtRemotePort->setValue(static_cast<int>(std::min<std::uint32_t>(port, 65535)));
}

void TComSetup::SetLocalIPPort(std::uint32_t port) {
    localIPPort_ = port;
    EdtLocalPort->setValue(static_cast<int>(std::min<std::uint32_t>(port, 65535)));
}

void TComSetup::RefreshPortList() {
    // The position is kept, not the name. If the third of three ports was selected and the new
    // list has two, nothing stays selected. comPort_ is not touched here.
    const int position = CboCOMPort->currentIndex();
    std::vector<std::string> names = ports_();
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return LowerCase(a) < LowerCase(b);
    });
    CboCOMPort->clear();
    for (const std::string& name : names)
        CboCOMPort->addItem(QString::fromStdString(name));
    CboCOMPort->setCurrentIndex(position < CboCOMPort->count() ? position : -1);
}

void TComSetup::LoadDefaults() {
    SetConType(TConnectionType::ctRS232);
    // The default names a port only where the system has one by that name.
    SelectPort("COM1");
    SetRemoteIPAddress("192.168.0.10");
    SetRemoteIPPort(10500);
    SetLocalIPPort(10500);
}

void TComSetup::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Re-applies the stored kind on each showing, so the radio buttons and groups match it.
    SetConType(conType_);
}

void TComSetup::done(int result) {
    if (result == QDialog::Accepted) {
        const std::string address = EdtRemoteAddr->text().toStdString();
        const bool lan = conType_ == TConnectionType::ctUDP || conType_ == TConnectionType::ctTCP;
        const char* error = nullptr;
        if (conType_ == TConnectionType::ctRS232 && comPort_.empty())
            error = "COM Port is invalid";
        else if (lan && !IsValidIPv4(address))
            error = "Remote IP address is not valid";
        if (error) {
            ShowMessage(this, QMessageBox::Critical, windowTitle(), error, QMessageBox::Ok);
            // Returning before QDialog::done keeps the dialog open with the entries as they are.
            return;
        }
        // The spin boxes and the address are read only on acceptance. Cancel leaves those stored
        // values unchanged.
        localIPPort_ = static_cast<std::uint32_t>(EdtLocalPort->value());
        remoteIPPort_ = static_cast<std::uint32_t>(EdtRemotePort->value());
        remoteIPAddress_ = address;
    }
    QDialog::done(result);
}

} // namespace zentrel
