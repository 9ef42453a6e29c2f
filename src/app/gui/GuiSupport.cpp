#include "app/gui/GuiSupport.h"

#include <QStringDecoder>

namespace zentrel {

namespace {

TMessageHook& Hook() {
    static TMessageHook hook;
    return hook;
}

} // namespace

QString DisplayText(std::string_view bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (utf8.hasError())
        text = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    return text;
}

QString EscapeAccelerators(const QString& text) {
    QString escaped = text;
    escaped.replace(QChar('&'), QStringLiteral("&&"));
    return escaped;
}

void SetMessageHook(TMessageHook hook) {
    Hook() = std::move(hook);
}

QMessageBox::StandardButton ShowMessage(QWidget* parent, QMessageBox::Icon icon,
                                        const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons) {
    if (Hook())
        return Hook()(icon, title, text);
    QMessageBox box(icon, title, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace zentrel
