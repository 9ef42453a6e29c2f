#pragma once
// The About box: product name, company and one version text made of the product
// version, the tool's build number and the identifier list's version.
#include <QDialog>
#include <cstdint>
#include <string>

class QFrame;
class QLabel;
class QPushButton;

namespace zentrel {

// The tool's build number (first component of its own version).
int ToolBuildNumber();

// "%d.%.2d.%.2d.%.2d %s": major (high byte without the beta bit), minor, build,
// identifier list version, then "Beta" for a beta product or nothing.
std::string AboutVersionText(std::uint16_t version, int build, std::uint16_t idVersion);

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    void SetCompanyName(const std::string& name);
    void SetProductName(const std::string& name);
    void SetVersion(std::uint16_t version);
    void SetIDVersion(std::uint16_t version);
    const std::string& CompanyName() const { return companyName_; }
    const std::string& ProductName() const { return productName_; }
    std::uint16_t Version() const { return version_; }
    std::uint16_t IDVersion() const { return idVersion_; }

    QFrame* Pnl;
    QLabel* ImgProgram;
    QLabel* LblTitle;
    QLabel* LblVersion;
    QLabel* Lbl2PointsVersion;
    QLabel* LblVersionValue;
    QLabel* LblCopyright;
    QLabel* Lbl2PointsCopyright;
    QLabel* LblCopyrightValue;
    QPushButton* BtnOk;

private:
    void UpdateVersionText();
    // Grows the panel and the dialog so that a long title or company is shown whole.
    void Relayout();

    std::string companyName_;
    std::string productName_;
    std::uint16_t version_ = 0;
    std::uint16_t idVersion_ = 0;
};

} // namespace zentrel
