#include "comms/TraceFile.h"

#include <QFileInfo>
#include <cstdio>

namespace zentrel {

namespace {
const char* const kDateFormat = "dd-MM-yyyy";
const char* const kTimeFormat = "HH-mm-ss";
const int kMaxNameAttempts = 1000;
} // namespace

// Milliseconds are not zero-padded, so 42 ms ends the name in "_42.dat".
QString TTraceFile::MakeName(const QDateTime& when) {
    return QStringLiteral("temp_") + when.toString(QLatin1String(kDateFormat)) + "_" +
           when.toString(QLatin1String(kTimeFormat)) + "_" + QString::number(when.time().msec()) +
           ".dat";
}

void TTraceFile::RemoveOld(const QDir& dir, const QDate& today) {
    const QStringList names =
        dir.entryList({QStringLiteral("temp_*_*_*.dat")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        // Drops "temp_" (5 characters) and ".dat" (4); the first '_' section is the date.
        QString core = name.mid(5, name.size() - 5 - 4);
        QDate date = QDate::fromString(core.section('_', 0, 0), QLatin1String(kDateFormat));
        // With the absolute value, today's and yesterday's traces stay, and one dated more than a
        // day ahead is removed too.
        if (date.isValid() && std::abs(date.daysTo(today)) > 1)
            QFile::remove(dir.filePath(name));
    }
}

TTraceFile::TTraceFile(const QDir& dir, const QDateTime& now) {
    RemoveOld(dir, now.date());
    // Another instance started in the same millisecond keeps its trace: never truncate.
    QString base = MakeName(now);
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        QString name =
            attempt == 0 ? base : base.chopped(4) + "_" + QString::number(attempt) + ".dat";
        auto file = std::make_unique<QFile>(dir.filePath(name));
        // Unbuffered: every piece is one write(2), so it is on disk (flushed) at once.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            file_ = std::move(file);
            return;
        }
        // The open failed but the name exists: a clash, so the next suffix is tried.
        if (!QFileInfo::exists(dir.filePath(name))) {
            // Not a name clash: the folder is missing or not writable.
            Warn(file->fileName(), file->errorString());
            return;
        }
    }
    Warn(dir.filePath(base), QStringLiteral("every name is taken"));
}

TTraceFile::~TTraceFile() {
    if (!file_)
        return;
    // Size is read before close; a trace that received nothing is removed so an idle run leaves no
    // file.
    const bool empty = file_->size() == 0;
    file_->close();
    if (empty)
        file_->remove();
}

void TTraceFile::Warn(const QString& path, const QString& reason) {
    if (warned_)
        return;
    warned_ = true;
    std::fprintf(
        stderr,
        "warning: trace file %s: %s; the run goes on without a trace (start the "
        "program in a folder it can write to keep one).\n",
        QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toLocal8Bit().constData(),
        reason.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString TTraceFile::FilePath() const {
    std::lock_guard<std::mutex> lock(lock_);
    return file_ ? QFileInfo(*file_).absoluteFilePath() : QString();
}

std::string TTraceFile::Decode(const std::string& bytes) {
    std::string out(bytes);
    std::uint8_t counter = kScrambleStart;
    for (char& c : out)
        c = static_cast<char>(static_cast<std::uint8_t>(c) ^ counter++);
    return out;
}

void TTraceFile::Write(const char* marker, const std::string& text) {
    if (!file_)
        return;
    // Marker and text leave in one write.
    piece_.assign(marker);
    piece_ += text;
    if (piece_.empty())
        return;
    // The counter advances over marker and text alike, so each byte's XOR depends on its place in
    // the whole file.
    for (char& c : piece_)
        c = static_cast<char>(static_cast<std::uint8_t>(c) ^ counter_++);
    qint64 n = file_->write(piece_.data(), static_cast<qint64>(piece_.size()));
    if (n != static_cast<qint64>(piece_.size())) {
        // Disk full or removed: the trace stops, the link goes on.
        Warn(file_->fileName(), file_->errorString());
        // Later writes return at once on the null file_.
        file_.reset();
    }
}

void TTraceFile::Sent(const std::string& text) {
    std::lock_guard<std::mutex> lock(lock_);
    const char* marker = commentOpen_ ? "" : "\r\n/*";
    commentOpen_ = true;
    Write(marker, text);
}

void TTraceFile::Received(TKind kind, const std::string& text) {
    std::lock_guard<std::mutex> lock(lock_);
    const char* header = "";
    if (kind != lastKind_) {
        switch (kind) {
        case TKind::RS232: header = "/*RS232*/"; break;
        case TKind::UDP: header = "/*UDP*/"; break;
        case TKind::TCP: header = "/*TCP*/"; break;
        case TKind::None: break;
        }
        lastKind_ = kind;
    }
    marker_.assign(header);
    // A sent run still open is closed before the received text.
    if (commentOpen_) {
        marker_ += "*/\r\n";
        commentOpen_ = false;
    }
    Write(marker_.c_str(), text);
}

void TTraceFile::Note(const std::string& text) {
    std::lock_guard<std::mutex> lock(lock_);
    // Any open sent comment is closed first, so the note never nests inside it.
    marker_.assign(commentOpen_ ? "*/\r\n/*! " : "\r\n/*! ");
    commentOpen_ = false;
    Write(marker_.c_str(), text + " */\r\n");
}

} // namespace zentrel
