/*
 * Implements the component check list and the dialog around it. Besides the shown text, each list
 * item stores a header flag and the name's original bytes. Items can then give back exactly what
 * Add received, even though the shown text is cut. Header rows are enabled only and never
 * checkable, and IsChecked and SetChecked skip them. SetAll and the double-click group toggle both
 * depend on that. TCompSelect places its widgets by hand in resizeEvent.
 */
#include "app/gui/FormCompSelect.h"

#include <QGroupBox>
#include <QPushButton>
#include <QResizeEvent>

#include "app/gui/GuiSupport.h"

namespace zentrel {

namespace {

constexpr int kHeaderRole = Qt::UserRole;
constexpr int kNameRole = Qt::UserRole + 1; // the name's bytes as the sequencer gave them
constexpr int kDesignWidth = 257;
constexpr int kDesignHeight = 254;

} // namespace

TComponentCheckList::TComponentCheckList(QWidget* parent) : QListWidget(parent) {}

void TComponentCheckList::Clear() {
    clear();
}

void TComponentCheckList::Add(const std::string& name, bool header) {
    auto* item = new QListWidgetItem(DisplayCut(name, 200, 1), this);
    item->setData(kHeaderRole, header);
    // Kept as bytes rather than as a QString, so a name that is not valid UTF-8 comes back
    // unchanged.
    item->setData(kNameRole, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    if (header) {
        // Without ItemIsUserCheckable and ItemIsSelectable a header has no check box and cannot be
        // selected.
        item->setFlags(Qt::ItemIsEnabled);
        item->setForeground(Qt::white);
        item->setBackground(Qt::black);
    } else {
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

std::vector<TComponentItem> TComponentCheckList::Items() const {
    std::vector<TComponentItem> items;
    items.reserve(static_cast<std::size_t>(count()));
    for (int row = 0; row < count(); ++row) {
        const QByteArray name = item(row)->data(kNameRole).toByteArray();
        items.push_back({name.toStdString(), IsHeader(row), IsChecked(row)});
    }
    return items;
}

// A row out of range gives a null item, so both queries return false for it.
bool TComponentCheckList::IsHeader(int row) const {
    const QListWidgetItem* it = item(row);
    return it && it->data(kHeaderRole).toBool();
}

bool TComponentCheckList::IsChecked(int row) const {
    const QListWidgetItem* it = item(row);
    return it && !IsHeader(row) && it->checkState() == Qt::Checked;
}

void TComponentCheckList::SetChecked(int row, bool checked) {
    if (QListWidgetItem* it = item(row); it && !IsHeader(row))
        it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

TCompSelect::TCompSelect(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Component selection");
    resize(kDesignWidth, kDesignHeight);
    // The design size is also the minimum, which keeps every size computed in resizeEvent
    // positive.
    setMinimumSize(kDesignWidth, kDesignHeight);

    Grp = new QGroupBox("Select components to program", this);
    LstComponents = new TComponentCheckList(Grp);
    BtnSelectAll = new QPushButton("Select all", Grp);
    BtnDeselectAll = new QPushButton("&Deselect all", Grp);
    BtnClose = new QPushButton("&Close", this);
    BtnClose->setDefault(true);
    BtnSelectAll->setAutoDefault(false);
    BtnDeselectAll->setAutoDefault(false);

    connect(BtnSelectAll, &QPushButton::clicked, this, [this] { SetAll(true); });
    connect(BtnDeselectAll, &QPushButton::clicked, this, [this] { SetAll(false); });
    connect(BtnClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(LstComponents, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { LstComponentsDblClick(LstComponents->row(item)); });
}

void TCompSelect::SetAll(bool checked) {
    for (int row = 0; row < LstComponents->count(); ++row)
        LstComponents->SetChecked(row, checked);
}

void TCompSelect::LstComponentsDblClick(int row) {
    if (!LstComponents->IsHeader(row))
        return;
    int end = row + 1;
    while (end < LstComponents->count() && !LstComponents->IsHeader(end))
        ++end;
    if (end == row + 1)
        return; // empty group
    // Example: a header at row 2 with items at rows 3 to 5 all checked unchecks all three. If any
    // of them is unchecked, all three become checked.
    bool allChecked = true;
    for (int i = row + 1; i < end; ++i)
        allChecked = allChecked && LstComponents->IsChecked(i);
    for (int i = row + 1; i < end; ++i)
        LstComponents->SetChecked(i, !allChecked);
}

void TCompSelect::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The group box and the list follow all four edges; the list's buttons stay at
    // its lower left and Close stays centred below the group box.
    const int w = width();
    const int h = height();
    // At the design size of 257 by 254, the group box is 241 by 205 and the list is 225 by 144.
    // The two list buttons sit at y 172, and Close lands at x 91, y 221.
    Grp->setGeometry(8, 8, w - 16, h - 49);
    const int gw = Grp->width();
    const int gh = Grp->height();
    LstComponents->setGeometry(8, 20, gw - 16, gh - 61);
    BtnSelectAll->setGeometry(8, gh - 33, 75, 25);
    BtnDeselectAll->setGeometry(87, gh - 33, 90, 25);
    BtnClose->setGeometry(w / 2 - 75 / 2, h - 33, 75, 25);
}

} // namespace zentrel
