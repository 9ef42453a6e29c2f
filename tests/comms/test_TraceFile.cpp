// Trace file: name, scrambling, the comment and header interleaving, clean-up
// of old traces, exclusive creation, and a driver's trace of real traffic.
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>

#include "DriverFixture.h"
#include "comms/TraceFile.h"

namespace zentrel::test {
namespace {

// Returns "<unreadable>" when the file cannot be opened, so that a comparison fails with a visible
// value rather than matching an empty string.
std::string ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    QByteArray data = f.readAll();
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

void WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// The time parts are padded to two digits, but milliseconds are not padded: 27 ms gives "_27" and
// 0 ms gives "_0".
TEST(TraceFile, NameCarriesDateTimeAndMilliseconds) {
    QDateTime when(QDate(2026, 12, 8), QTime(14, 5, 33, 27));
    EXPECT_EQ(TTraceFile::MakeName(when), "temp_08-12-2026_14-05-33_27.dat");
    when.setTime(QTime(9, 0, 0, 0));
    EXPECT_EQ(TTraceFile::MakeName(when), "temp_08-12-2026_09-00-00_0.dat");
}

TEST(TraceFile, RecordsSentTextAsCommentsBetweenReceptions) {
    QTemporaryDir dir;
    TTraceFile trace{QDir(dir.path())};
    QString path = trace.FilePath();
    ASSERT_FALSE(path.isEmpty());
    trace.Sent("Q1");
    trace.Sent("Q2");
    trace.Received(TTraceFile::TKind::TCP, "R1");
    trace.Received(TTraceFile::TKind::TCP, "R2");
    trace.Received(TTraceFile::TKind::RS232, "S");
    trace.Sent("Q3");
    trace.Received(TTraceFile::TKind::RS232, "T");
    trace.Received(TTraceFile::TKind::UDP, "U");
    // Flushed after every piece: complete while the file is still open.
    std::string raw = ReadAll(path);
    ASSERT_FALSE(raw.empty());
    // The first byte is the leading CR of the opening comment, scrambled.
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), '\r' ^ 0xC3);
    EXPECT_EQ(TTraceFile::Decode(raw), "\r\n/*Q1Q2/*TCP*/*/\r\nR1R2/*RS232*/S\r\n/*Q3*/\r\nT"
                                       "/*UDP*/U");
    // The counter runs on past 0xFF across pieces.
    std::string longText(600, 'z');
    QTemporaryDir dir2;
    TTraceFile second{QDir(dir2.path())};
    // A trace that starts with a reception has no opening comment: the header comes first, then
    // the data.
    second.Received(TTraceFile::TKind::UDP, "a");
    second.Received(TTraceFile::TKind::UDP, longText);
    EXPECT_EQ(TTraceFile::Decode(ReadAll(second.FilePath())), "/*UDP*/a" + longText);
}

// The link's own notes close an open comment and stand apart from the traffic.
TEST(TraceFile, NotesStandApartFromTheTraffic) {
    QTemporaryDir dir;
    TTraceFile trace{QDir(dir.path())};
    trace.Sent("Q1");
    trace.Note("lost");
    trace.Sent("Q2");
    trace.Received(TTraceFile::TKind::TCP, "R");
    trace.Note("again");
    EXPECT_EQ(TTraceFile::Decode(ReadAll(trace.FilePath())),
              "\r\n/*Q1*/\r\n/*! lost */\r\n\r\n/*Q2/*TCP*/*/\r\nR\r\n/*! again */\r\n");
}

TEST(TraceFile, RemovesTracesDatedMoreThanOneDayAway) {
    QTemporaryDir dir;
    QDir d(dir.path());
    QDate today = QDate::currentDate();
    struct Case {
        int daysAway;
        bool kept;
    } cases[] = {{-3, false}, {-2, false}, {-1, true}, {0, true}, {1, true}, {2, false}};
    for (const Case& c : cases)
        WriteFile(
            d.filePath(TTraceFile::MakeName(QDateTime(today.addDays(c.daysAway), QTime(10, 0)))),
            "x");
    WriteFile(d.filePath("temp_notadate_10-00-00_1.dat"), "x");
    WriteFile(d.filePath("other_01-01-2000_10-00-00_1.dat"), "x");

    // Clean-up happens at construction. Only names whose date lies two or more days from today are
    // removed, so -1, 0 and +1 stay. Names that do not parse as a date or that lack the prefix are
    // left alone.
    TTraceFile trace{d};
    for (const Case& c : cases) {
        QString name = TTraceFile::MakeName(QDateTime(today.addDays(c.daysAway), QTime(10, 0)));
        EXPECT_EQ(d.exists(name), c.kept) << c.daysAway;
    }
    EXPECT_TRUE(d.exists("temp_notadate_10-00-00_1.dat"));
    EXPECT_TRUE(d.exists("other_01-01-2000_10-00-00_1.dat"));
}

TEST(TraceFile, NeverTruncatesAnotherInstancesTrace) {
    QTemporaryDir dir;
    QDir d(dir.path());
    QDateTime when = QDateTime::currentDateTime();
    QString taken = d.filePath(TTraceFile::MakeName(when));
    WriteFile(taken, "other instance");
    // With the name already taken, the trace picks another name of the same pattern and leaves the
    // existing file's content untouched.
    TTraceFile trace(d, when);
    ASSERT_FALSE(trace.FilePath().isEmpty());
    EXPECT_NE(trace.FilePath(), QFileInfo(taken).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression("^temp_.*_.*_.*\\.dat$")
                    .match(QFileInfo(trace.FilePath()).fileName())
                    .hasMatch());
    trace.Sent("x");
    EXPECT_EQ(ReadAll(taken), "other instance");
}

TEST(TraceFile, UncreatableTraceIsSkippedWithOneWarningNamingTheFile) {
    QTemporaryDir dir;
    testing::internal::CaptureStderr();
    {
        // When the folder does not exist, FilePath is empty and Sent and Received write nothing.
        // Exactly one stderr line appears, naming the attempted file and the system's reason.
        TTraceFile trace{QDir(dir.filePath("missing/folder"))};
        EXPECT_TRUE(trace.FilePath().isEmpty());
        trace.Sent("x");
        trace.Received(TTraceFile::TKind::TCP, "y");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        err.rfind("warning: trace file " + dir.filePath("missing/folder/temp_").toStdString(), 0),
        0u)
        << err;
    EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(TraceFile, TraceWithoutTrafficLeavesNoFile) {
    QTemporaryDir dir;
    QString used;
    {
        // The file exists while the trace is alive, but it is removed on destruction when nothing
        // was written. After any traffic it is kept.
        TTraceFile idle{QDir(dir.path())};
        ASSERT_FALSE(idle.FilePath().isEmpty());
        EXPECT_TRUE(QFileInfo::exists(idle.FilePath()));
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    {
        TTraceFile busy{QDir(dir.path())};
        busy.Sent("x");
        used = busy.FilePath();
    }
    EXPECT_TRUE(QFileInfo::exists(used));
}

class DriverTrace : public DriverFixture {};

TEST_F(DriverTrace, TracesTheTrafficOfTheLink) {
    TcpPeer device;
    ASSERT_TRUE(OpenTo(TConnectionType::ctTCP, device.Port()));
    ASSERT_TRUE(device.WaitConnected());
    ASSERT_TRUE(PumpUntil([&] { return driver->IsOpen(); }));
    driver->SendRaw(":0000001DE3\r");
    ASSERT_TRUE(device.WaitBytes(12));
    device.Send(".1\r");
    ASSERT_TRUE(WaitGot(".1\r"));
    driver->SendRaw("?");
    // Thirteen bytes are the twelve of the record plus "?". The comment opened by that "?" stays
    // open in the file because no reception follows it.
    ASSERT_TRUE(device.WaitBytes(13));
    QString path = driver->TraceFilePath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(TTraceFile::Decode(ReadAll(path)), "\r\n/*:0000001DE3\r/*TCP*/*/\r\n.1\r\r\n/*?");
}

} // namespace
} // namespace zentrel::test
