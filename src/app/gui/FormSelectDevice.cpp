/*
 * Shows one button per machine of the list given to SetMachineList. Pressing a button stores that
 * machine's type and accepts the dialog, while dismissing it goes through reject and leaves the
 * selection at 0. Each call rebuilds the buttons and refits the height, and every showing centres
 * the dialog on the primary screen.
 */
#include "app/gui/FormSelectDevice.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "app/gui/GuiSupport.h"
#include "sequencer/MachineList.h"

namespace zentrel {

namespace {

constexpr int kDesignWidth = 366;
constexpr int kDesignHeight = 99;

} // namespace

TSelectDevice::TSelectDevice(QWidget* parent) : QDialog(parent) {
    // No title-bar buttons: a choice is made with the buttons; Escape or the
    // window manager's close command still answer "none".
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle("Select device type");
    setFixedSize(kDesignWidth, kDesignHeight);
    LblChooseDev = new QLabel("Please choose device type", this);
    QFont bold = LblChooseDev->font();
    bold.setBold(true);
    LblChooseDev->setFont(bold);
    LblChooseDev->move(64, 8);
    LblChooseDev->adjustSize();
}

void TSelectDevice::SetMachineList(const TMachineList* list) {
    list_ = list;
    for (QPushButton* button : buttons_)
        delete button;
    buttons_.clear();
    // A null list gives no buttons and a dialog 90 pixels high.
    const int count = list ? list->Count() : 0;
    const int width = this->width();
    const int buttonWidth = width - 40;
    for (int i = 0; i < count; ++i) {
        const TMachine& machine = list->Items(i);
        auto* button = new QPushButton(EscapeAccelerators(DisplayCut(machine.Name, 200, 1)), this);
        // With width 366 the buttons are 326 wide at x 20; button i sits at y 50 + 60·i.
        button->setGeometry(width / 2 - buttonWidth / 2, 50 + i * 60, buttonWidth, 50);
        const std::uint16_t type = machine.Type;
        connect(button, &QPushButton::clicked, this, [this, type] {
            selection_ = type;
            accept();
        });
        button->show(); // also when the list changes while the dialog is shown
        buttons_.push_back(button);
    }
    // Two machines give a height of 2·60 + 90 = 210.
    setFixedSize(width, count * 60 + 90);
}

void TSelectDevice::reject() {
    // Cleared so a type chosen on an earlier showing is not returned after a dismissal.
    selection_ = 0;
    QDialog::reject();
}

void TSelectDevice::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

} // namespace zentrel
