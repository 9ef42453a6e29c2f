#pragma once
// The device-type question: one button per device type of the machine list.
#include <QDialog>
#include <cstdint>
#include <vector>

class QLabel;
class QPushButton;

namespace zentrel {

class TMachineList;

class TSelectDevice : public QDialog {
    Q_OBJECT
public:
    explicit TSelectDevice(QWidget* parent = nullptr);

    // Rebuilds the buttons from the list (nullptr: none); the list must outlive the
    // dialog or be replaced.
    void SetMachineList(const TMachineList* list);
    // The chosen device type; 0 when the dialog was closed without a choice.
    std::uint16_t Selection() const { return selection_; }
    void SetSelection(std::uint16_t type) { selection_ = type; }
    const std::vector<QPushButton*>& Buttons() const { return buttons_; }

    QLabel* LblChooseDev;

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    const TMachineList* list_ = nullptr;
    std::vector<QPushButton*> buttons_;
    std::uint16_t selection_ = 0;
};

} // namespace zentrel
