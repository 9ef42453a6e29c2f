#pragma once
// Small pieces shared by the window and its dialogs: how device and script texts
// are shown, and the one place where message boxes are shown.
#include <QMessageBox>
#include <QString>
#include <functional>
#include <string_view>

namespace zentrel {

// Texts of the tool are bytes: shown as UTF-8 when they are valid UTF-8, otherwise
// as Latin-1 (every byte one character); CR LF and lone CR become line breaks.
QString DisplayText(std::string_view bytes);
// DisplayText cut for showing: lines longer than maxLineChars and lines beyond
// maxLines end in "…", so no text can freeze the window or outgrow the screen.
QString DisplayCut(std::string_view bytes, int maxLineChars, int maxLines);
// Word-wrapped labels break only at blanks: every run of more than maxRun
// characters without one gets a zero-width break chance.
QString BreakLongWords(const QString& text, int maxRun);
// A text for a menu item or button: "&" stands for itself, not for an accelerator.
QString EscapeAccelerators(const QString& text);

// Shows a modal message box and returns the button pressed. While a hook is set it
// is asked instead and nothing is shown (tests, which must never block on a box).
using TMessageHook = std::function<QMessageBox::StandardButton(
    QMessageBox::Icon icon, const QString& title, const QString& text)>;
void SetMessageHook(TMessageHook hook);
QMessageBox::StandardButton ShowMessage(QWidget* parent, QMessageBox::Icon icon,
                                        const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons);

} // namespace zentrel
