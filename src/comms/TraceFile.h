#pragma once
// Scrambled per-run record of all link traffic: received text interleaved with
// comments holding what was sent. Both threads write, so every piece holds one lock.
// Each piece (marker and text) is one unbuffered write, so a crash leaves a
// complete trace.
// A trace that cannot be created or written is skipped with one warning on stderr
// naming the file and the reason; the link never fails for it. A trace that received
// nothing is removed when it closes, so start-ups that fail leave no empty files.
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zentrel {

class TTraceFile {
public:
    enum class TKind { None, RS232, UDP, TCP };

    // Removes traces dated more than one day away, then creates a new file in dir
    // named after now.
    explicit TTraceFile(const QDir& dir = QDir::current(),
                        const QDateTime& now = QDateTime::currentDateTime());
    ~TTraceFile();
    TTraceFile(const TTraceFile&) = delete;
    TTraceFile& operator=(const TTraceFile&) = delete;

    // Transmitted text: opens a comment first when none is open.
    void Sent(const std::string& text);
    // Received text: header when the link kind changed, closes an open comment.
    void Received(TKind kind, const std::string& text);

    // A note of the tool's own (a change of the link's state): an open comment is
    // closed, then "/*! text */" CR LF, so the note never mixes with link traffic.
    void Note(const std::string& text);

    // Empty when no trace is being written.
    QString FilePath() const;

    // "temp_dd-MM-yyyy_HH-mm-ss_<ms>.dat"
    static QString MakeName(const QDateTime& when);
    // Deletes every "temp_*_*_*.dat" in dir whose date differs from today by more than one day.
    static void RemoveOld(const QDir& dir, const QDate& today);
    // Undoes the scrambling of a whole trace file's bytes.
    static std::string Decode(const std::string& bytes);

    static constexpr std::uint8_t kScrambleStart = 0xC3;

private:
    // One piece: marker and text scrambled and written in one call.
    void Write(const char* marker, const std::string& text);
    void Warn(const QString& path, const QString& reason);

    mutable std::mutex lock_;
    std::unique_ptr<QFile> file_;
    std::uint8_t counter_ = kScrambleStart;
    bool commentOpen_ = false;
    bool warned_ = false;
    TKind lastKind_ = TKind::None;
    // Scratch space reused by every piece.
    std::string marker_;
    std::string piece_;
};

} // namespace zentrel
