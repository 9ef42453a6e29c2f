/*
 * Keeps the last chosen installation folder in per-user native settings, converting between
 * QString and local 8-bit file names with QFile::encodeName and decodeName. ChooseInstallFolder
 * repeats a directory-only dialog until HoldsInstallation accepts the choice or the user cancels.
 */
#include "app/gui/InstallFolderChoice.h"

#include <QFile>
#include <QFileDialog>
#include <QSettings>

#include "app/InstallFolder.h"
#include "app/gui/GuiSupport.h"
#include "formats/Text.h"

namespace zentrel {

namespace {

const char* const kInstallFolderKey = "InstallFolder";
const char* const kOrganisation = "Corvane";
const char* const kApplication = "Zentrel";

} // namespace

std::string RememberedInstallFolder() {
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation,
                             kApplication);
    // A missing key reads as an empty QString, and so as an empty string.
    return QFile::encodeName(settings.value(kInstallFolderKey).toString()).toStdString();
}

void RememberInstallFolder(const std::string& folder) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
    settings.setValue(kInstallFolderKey, QFile::decodeName(folder.c_str()));
    // sync writes the value to storage now rather than waiting for settings to be destroyed.
    settings.sync();
}

std::optional<std::string> ChooseInstallFolder(QWidget* parent, const std::string& start) {
    const QString title = "Zentrel installation folder";
    QString folder = QFile::decodeName(start.c_str());
    for (;;) {
        QFileDialog dialog(parent, "Choose the installation folder (the folder of Product.ini)",
                           folder);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        // Cancelling, or accepting with nothing selected, ends the loop with no folder.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        // Each pass reopens at the last choice, so the next dialog starts at a refused folder.
        folder = dialog.selectedFiles().constFirst();
        const std::string path = QFile::encodeName(folder).toStdString();
        if (HoldsInstallation(path))
            return path;
        // The CR LF in this text becomes a line break in DisplayText.
        ShowMessage(parent, QMessageBox::Warning, title,
                    DisplayText(FormatText("%s holds no Product.ini, so it is not an "
                                           "installation.\r\nChoose the folder that holds "
                                           "Product.ini.",
                                           {path})),
                    QMessageBox::Ok);
    }
}

} // namespace zentrel
