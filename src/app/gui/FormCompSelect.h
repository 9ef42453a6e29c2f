#pragma once
// The component selection dialog: a check list of components under their group
// headers; in Manual mode its check marks choose what a run programs.
#include <QDialog>
#include <QListWidget>
#include <string>
#include <vector>

#include "sequencer/FrontEnd.h"

class QGroupBox;
class QPushButton;

namespace zentrel {

// The check list the sequencer fills and reads (GUI thread only). Headers are drawn
// white on black and have no check box.
class TComponentCheckList : public QListWidget, public TComponentList {
    Q_OBJECT
public:
    explicit TComponentCheckList(QWidget* parent = nullptr);

    void Clear() override;
    void Add(const std::string& name, bool header) override;
    std::vector<TComponentItem> Items() const override;

    bool IsHeader(int row) const;
    bool IsChecked(int row) const;
    void SetChecked(int row, bool checked);
};

class TCompSelect : public QDialog {
    Q_OBJECT
public:
    explicit TCompSelect(QWidget* parent = nullptr);

    // "Select all" (true) and "Deselect all" (false): every item but the headers.
    void SetAll(bool checked);
    // Double-click on a row: a header checks its whole group, or unchecks it when
    // every item of the group is checked; other rows do nothing.
    void LstComponentsDblClick(int row);

    QGroupBox* Grp;
    TComponentCheckList* LstComponents;
    QPushButton* BtnSelectAll;
    QPushButton* BtnDeselectAll;
    QPushButton* BtnClose;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace zentrel
