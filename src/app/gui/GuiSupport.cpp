/*
 * Turns device and script bytes into text for display, trims it to a size the window can show, and
 * adds break chances and escaped accelerators. ShowMessage is the one path to a message box, and
 * it asks the hook in a function-local static first; SetMessageHook replaces that hook.
 */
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
    // Stateless, so hasError reports any invalid sequence in this one call. Latin-1 then maps
    // every byte to one character, so no byte is lost.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (utf8.hasError())
        text = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // CR LF is replaced first; replacing lone CRs first would turn each CR LF into two breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    return text;
}

QString DisplayCut(std::string_view bytes, int maxLineChars, int maxLines) {
    // Only the head of a huge text can be shown: decoding all of it costs time for nothing.
    const std::size_t keep =
        static_cast<std::size_t>(maxLineChars + 1) * static_cast<std::size_t>(maxLines + 1) * 4;
    // The limit allows four UTF-8 bytes per character, one more character for the break and one
    // more line to notice overflow. With 80 and 10, keep is 81 × 11 × 4 = 3564 bytes.
    const bool cutBytes = bytes.size() > keep;
    QStringList lines = DisplayText(cutBytes ? bytes.substr(0, keep) : bytes).split(QChar('\n'));
    const QString ellipsis(QChar(0x2026));
    bool cutLines = cutBytes;
    if (lines.size() > maxLines) {
        lines.resize(maxLines);
        cutLines = true;
    }
    // An over-long line keeps maxLineChars - 1 characters plus the ellipsis: with 5, abcdefg
    // becomes abcd….
    for (QString& line : lines)
        if (line.size() > maxLineChars)
            line = line.left(maxLineChars - 1) + ellipsis;
    // The ellipsis goes onto the partial last line of a byte cut; otherwise it becomes its own
    // line after the maxLines kept.
    if (cutLines && !lines.isEmpty() && !lines.back().endsWith(ellipsis)) {
        if (cutBytes && lines.size() < maxLines)
            lines.back() += ellipsis; // the text went on beyond what was decoded
        else
            lines.push_back(ellipsis);
    }
    return lines.join(QChar('\n'));
}

QString BreakLongWords(const QString& text, int maxRun) {
    QString out;
    out.reserve(text.size());
    int run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        out += c;
        // With maxRun 3, abcdef becomes abc, break, def, break.
        if (run >= maxRun) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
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
    // While a hook is set, parent and buttons go unused.
    if (Hook())
        return Hook()(icon, title, text);
    QMessageBox box(icon, title, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace zentrel
