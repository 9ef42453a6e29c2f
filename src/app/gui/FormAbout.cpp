/*
 * Builds the fixed-pixel About dialog and its version text. AboutVersionText splits the 16-bit
 * product version into a 7-bit major, an 8-bit minor and a beta flag. It joins them with the build
 * number from ZENTREL_BUILD_NUMBER and the identifier list version. Each setter stores its value
 * and refreshes the label it feeds. The name setters also call Relayout, which moves the rows and
 * resizes the panel and dialog to fit the wrapped title and company text.
 */
#include "app/gui/FormAbout.h"

#include <algorithm>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "app/gui/GuiSupport.h"
#include "formats/Text.h"

#ifndef ZENTREL_BUILD_NUMBER
// Builds that do not define the number show 0 as the build.
#define ZENTREL_BUILD_NUMBER 0
#endif

namespace zentrel {

namespace {

// Pads 0 to 9 with a leading zero, so 7 gives "07". Values of 100 or more and negative values come
// back unchanged, so the field can be wider than two digits.
std::string TwoDigits(int value) {
    const std::string digits = ToDec(value);
    return value >= 0 && value < 10 ? "0" + digits : digits;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

// Longest title or company shown; the rest ends in "…".
constexpr int kMaxNameChars = 200;
constexpr int kTitleWidth = 192;
constexpr int kValueWidth = 114;
constexpr int kCompanyHeight = 28;
constexpr int kLongWord = 20;

// Both the title and the company label take their text through here: first cut to kMaxNameChars,
// then passed to BreakLongWords with kLongWord.
QString Wrappable(const std::string& text) {
    return BreakLongWords(DisplayCut(text, kMaxNameChars, 1), kLongWord);
}

} // namespace

int ToolBuildNumber() {
    return ZENTREL_BUILD_NUMBER;
}

std::string AboutVersionText(std::uint16_t version, int build, std::uint16_t idVersion) {
    const int major = (version >> 8) & 0x7F;
    const int minor = version & 0xFF;
    const bool beta = (version & 0x8000) != 0;
    return FormatText("%d.%s.%s.%s %s", {ToDec(major), TwoDigits(minor), TwoDigits(build),
                                         TwoDigits(idVersion), beta ? "Beta" : ""});
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(280, 147);

    Pnl = new QFrame(this);
    Pnl->setFrameShape(QFrame::Panel);
    Pnl->setFrameShadow(QFrame::Sunken);
    Pnl->setGeometry(8, 8, 264, 97);

    ImgProgram = new QLabel(Pnl);
    ImgProgram->setGeometry(8, 8, 41, 41);
    ImgProgram->setPixmap(
        QApplication::style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(41, 41));

    LblTitle = MakeLabel(Pnl, QString(), 64, 12);
    QFont bold = LblTitle->font();
    bold.setBold(true);
    LblTitle->setFont(bold);
    LblTitle->setWordWrap(true);
    LblTitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LblTitle->setFixedWidth(kTitleWidth);

    LblVersion = MakeLabel(Pnl, "Version", 64, 44);
    Lbl2PointsVersion = MakeLabel(Pnl, ":", 134, 44);
    LblVersionValue = MakeLabel(Pnl, QString(), 144, 44);
    LblVersionValue->setFixedWidth(114);
    LblCopyright = MakeLabel(Pnl, "Copyright", 64, 68);
    Lbl2PointsCopyright = MakeLabel(Pnl, ":", 134, 68);
    LblCopyrightValue = MakeLabel(Pnl, QString(), 144, 68);
    // A long company name takes a second line rather than leaving the panel.
    LblCopyrightValue->setWordWrap(true);
    LblCopyrightValue->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LblCopyrightValue->setFixedSize(kValueWidth, kCompanyHeight);

    BtnOk = new QPushButton("OK", this);
    BtnOk->setGeometry(102, 114, 75, 25);
    BtnOk->setDefault(true);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);

    SetCompanyName("");
    UpdateVersionText();
}

void TAboutBox::SetCompanyName(const std::string& name) {
    companyName_ = name;
    LblCopyrightValue->setText(Wrappable(name));
    // Without a company there is nothing to claim the copyright for.
    const bool visible = !name.empty();
    LblCopyright->setVisible(visible);
    Lbl2PointsCopyright->setVisible(visible);
    LblCopyrightValue->setVisible(visible);
    Relayout();
}

void TAboutBox::SetProductName(const std::string& name) {
    productName_ = name;
    LblTitle->setText(Wrappable(name));
    setWindowTitle(DisplayCut(FormatText("About %s", {name}), kMaxNameChars, 1));
    Relayout();
}

void TAboutBox::Relayout() {
    // The designed layout holds one title line and two company lines; more push
    // the rows below down.
    const int line = LblTitle->fontMetrics().height();
    // heightForWidth gives the wrapped height. At least one line is kept, so an empty title still
    // holds its row.
    const int title = std::max(LblTitle->heightForWidth(kTitleWidth), line);
    // A hidden company counts as its design height, so it adds no growth.
    const int company =
        LblCopyrightValue->isHidden()
            ? kCompanyHeight
            : std::max(LblCopyrightValue->heightForWidth(kValueWidth), kCompanyHeight);
    // Example: with a line height of 16 and a two-line title of 32, down is 16. With a company of
    // up to two lines, grow is also 16. The panel becomes 113 high, OK moves to y 130 and the
    // dialog to 163 high.
    const int down = std::max(title - line, 0);
    const int grow = down + company - kCompanyHeight;
    LblTitle->setFixedHeight(title);
    for (QLabel* label : {LblVersion, Lbl2PointsVersion, LblVersionValue})
        label->move(label->x(), 44 + down);
    for (QLabel* label : {LblCopyright, Lbl2PointsCopyright, LblCopyrightValue})
        label->move(label->x(), 68 + down);
    LblCopyrightValue->setFixedHeight(company);
    Pnl->setGeometry(8, 8, 264, 97 + grow);
    BtnOk->move(102, 114 + grow);
    setFixedSize(280, 147 + grow);
}

void TAboutBox::SetVersion(std::uint16_t version) {
    version_ = version;
    UpdateVersionText();
}

void TAboutBox::SetIDVersion(std::uint16_t version) {
    idVersion_ = version;
    UpdateVersionText();
}

// Reads version_ and idVersion_ together, so either setter alone refreshes the whole text.
void TAboutBox::UpdateVersionText() {
    LblVersionValue->setText(
        QString::fromStdString(AboutVersionText(version_, ToolBuildNumber(), idVersion_)));
}

} // namespace zentrel
