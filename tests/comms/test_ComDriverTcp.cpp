// TCP link: connect, traffic both ways, the transmission limit, peer close,
// reconnect after an error, setting changes and sends from another thread.
#include <atomic>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QFile>

#include "DriverFixture.h"
#include "comms/TraceFile.h"
#include "formats/Tick.h"

namespace zentrel::test {
namespace {

// Uses the DriverFixture driver in raw mode: received text gathers in got, and the timer interval
// is a day, so only explicit TimerTick or WatchTick calls advance retries.
class TcpLink : public DriverFixture {};

TEST_F(TcpLink, ConnectsAndExchangesText) {
    TcpPeer device;
    ASSERT_TRUE(OpenTo(TConnectionType::ctTCP, device.Port()));
    // A pending connect is not an open link; what is sent meanwhile is dropped.
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_FALSE(driver->Transmit("early"));
    ASSERT_TRUE(PumpUntil([&] { return driver->IsOpen(); }));
    EXPECT_FALSE(driver->Connecting());
    EXPECT_TRUE(driver->TimerActive());

    // Eight bytes are sent, but only "hi" is expected. The zero byte ends the text taken from that
    // read, and "there" is not delivered.
    device.Send(std::string("hi\0there", 8));
    ASSERT_TRUE(WaitGot("hi")); // a zero byte ends the text of one read

    // Exactly kMaxTcpText bytes are accepted and one more is refused. The refused text sends
    // nothing, as the received bytes show: the x's then "end", with no 'y'.
    EXPECT_TRUE(driver->Transmit(std::string(TComDriver::kMaxTcpText, 'x')));
    EXPECT_FALSE(driver->Transmit(std::string(TComDriver::kMaxTcpText + 1, 'y')));
    EXPECT_TRUE(driver->Transmit("end"));
    ASSERT_TRUE(device.WaitBytes(TComDriver::kMaxTcpText + 3));
    EXPECT_EQ(device.received, std::string(TComDriver::kMaxTcpText, 'x') + "end");
    EXPECT_TRUE(driver->IsOpen());
}

TEST_F(TcpLink, ReceiveTextKeepsTheNewestMebibyte) {
    TcpPeer device;
    driver->SetOnRawData(nullptr); // nobody takes the text
    ASSERT_TRUE(OpenTo(TConnectionType::ctTCP, device.Port()));
    ASSERT_TRUE(device.WaitConnected());
    std::string flood;
    // The loop stops once the text is longer than kMaxRxText, and "last" is added after that. So
    // the driver must have dropped the oldest bytes to keep only the newest kMaxRxText.
    for (int i = 0; flood.size() <= TComDriver::kMaxRxText; ++i)
        flood += std::to_string(i) + ",";
    flood += "last";
    device.Send(flood);
    ASSERT_TRUE(PumpUntil([&] {
        std::string rx = driver->RxText();
        return rx.size() >= 4 && rx.compare(rx.size() - 4, 4, "last") == 0;
    }));
    EXPECT_EQ(driver->RxText(), flood.substr(flood.size() - TComDriver::kMaxRxText));
}

// With a manual clock, a close by the peer leaves no retry time (ReconnectAt is 0). Even a minute
// later a tick makes no new connection, so the peer still counts one.
TEST_F(TcpLink, PeerCloseEndsTheLinkWithoutReconnect) {
    TManualClock clock;
    TScopedClock scoped(clock);
    TcpPeer device;
    ASSERT_TRUE(OpenTo(TConnectionType::ctTCP, device.Port()));
    ASSERT_TRUE(device.WaitConnected());
    ASSERT_TRUE(PumpUntil([&] { return driver->IsOpen(); }));

    device.client->close();
    ASSERT_TRUE(PumpUntil([&] { return !driver->IsOpen(); }));
    EXPECT_EQ(driver->ReconnectAt(), 0u);
    clock.Advance(60000);
    driver->TimerTick();
    PumpFor(100);
    EXPECT_EQ(device.connections, 1);
    EXPECT_FALSE(driver->Transmit("x"));
}

TEST_F(TcpLink, RefusedConnectIsRetriedTenSecondsLater) {
    // The clock starts 4096 ms below 2^32, so the ten-second retry time wraps past zero. The
    // equality check relies on unsigned wrap-around in both places.
    TManualClock clock(0xFFFFF000u); // the retry time wraps around
    TScopedClock scoped(clock);
    quint16 port = FreeTcpPort();
    ASSERT_TRUE(OpenTo(TConnectionType::ctTCP, port));
    ASSERT_TRUE(PumpUntil([&] { return driver->ReconnectAt() != 0; }));
    EXPECT_EQ(driver->ReconnectAt(), clock.Now() + TComDriver::kReconnectDelayMs);
    EXPECT_FALSE(driver->Connecting());
    EXPECT_TRUE(driver->TimerActive());

    // Close forgets the pending retry.
    driver->Close();
    EXPECT_EQ(driver->ReconnectAt(), 0u);
    EXPECT_FALSE(driver->TimerActive());
    ASSERT_TRUE(driver->Open());
    ASSERT_TRUE(PumpUntil([&] { return driver->ReconnectAt() != 0; }));

    QTcpServer device;
    ASSERT_TRUE(device.listen(QHostAddress(QHostAddress::LocalHost), port));
    // One millisecond before the retry time, a tick must not start a connect.
    clock.Advance(TComDriver::kReconnectDelayMs - 1);
    driver->TimerTick();
    PumpFor(100);
    EXPECT_FALSE(device.hasPendingConnections());
    EXPECT_FALSE(driver->Connecting());

    // At the retry time the tick clears ReconnectAt at once. The connect itself then completes
    // through the event loop.
    clock.Advance(1);
    driver->TimerTick();
    EXPECT_EQ(driver->ReconnectAt(), 0u);
    ASSERT_TRUE(PumpUntil([&] { return driver->IsOpen(); }));
    EXPECT_TRUE(device.hasPendingConnections());
}

TEST_F(TcpLink, SwitchingAwayCancelsAPendingRetry) {
    TManualClock clock;
    TScopedClock scoped(clock);
    quint16 port = FreeTcpPort();
    ASSERT_TRUE(OpenTo(TConnectionType::ctTCP, port));
    ASSERT_TRUE(PumpUntil([&] { return driver->ReconnectAt() != 0; }));
    // Switching to ctNONE must drop the pending retry and stop the timer. The later tick, after a
    // listener has appeared, must then reach nobody.
    driver->SetConType(TConnectionType::ctNONE);
    EXPECT_EQ(driver->ReconnectAt(), 0u);
    EXPECT_FALSE(driver->TimerActive());

    QTcpServer device;
    ASSERT_TRUE(device.listen(QHostAddress(QHostAddress::LocalHost), port));
    clock.Advance(TComDriver::kReconnectDelayMs);
    driver->TimerTick();
    PumpFor(100);
    EXPECT_FALSE(device.hasPendingConnections());
}

// Each change of the link's state is reported once, in the operator's terms, and
// noted in the trace; a retry that fails alike is a repeat.
TEST_F(TcpLink, LinkStateIsReportedOncePerChange) {
    TManualClock clock;
    TScopedClock scoped(clock);
    std::vector<TLinkReport> reports;
    driver->OnLinkState = [&](const TLinkReport& r) { reports.push_back(r); };
    const quint16 port = FreeTcpPort();
    const std::string where = "127.0.0.1:" + std::to_string(port);
    const std::string refused =
        "Cannot connect to " + where + ": connection refused; retrying every 10 s.";

    // Each failed retry is still reported. Only the first has Repeated false, and the second, with
    // the same refusal, is marked Repeated.
    ASSERT_TRUE(OpenTo(TConnectionType::ctTCP, port));
    ASSERT_TRUE(PumpUntil([&] { return driver->ReconnectAt() != 0; }));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Fault, TLinkFault::ConnectFailed);
    EXPECT_EQ(reports[0].Text, refused);
    EXPECT_FALSE(reports[0].Repeated);
    clock.Advance(TComDriver::kReconnectDelayMs);
    driver->TimerTick();
    ASSERT_TRUE(PumpUntil([&] { return driver->ReconnectAt() != 0; }));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].Repeated);

    // The port came from FreeTcpPort and was never listened on, so a peer can now take it for the
    // third attempt.
    TcpPeer device(port);
    clock.Advance(TComDriver::kReconnectDelayMs);
    driver->TimerTick();
    ASSERT_TRUE(PumpUntil([&] { return driver->IsOpen(); }));
    ASSERT_TRUE(device.WaitConnected());
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].Fault, TLinkFault::None);
    EXPECT_EQ(reports[2].Text, "Connected to " + where + ".");

    // Silence counts from the first text not answered, whatever is sent after it.
    ASSERT_TRUE(driver->Transmit("?"));
    // The second "?" comes just before the deadline and must not restart the count. The silence
    // deadline is measured from the first unanswered text, so it falls 1 ms later. The second
    // WatchTick at the same time must not report silence again.
    clock.Advance(TComDriver::kSilenceMs - 1);
    ASSERT_TRUE(driver->Transmit("?"));
    driver->WatchTick();
    EXPECT_EQ(reports.size(), 3u);
    clock.Advance(1);
    driver->WatchTick();
    driver->WatchTick();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[3].Fault, TLinkFault::Silent);
    EXPECT_EQ(reports[3].Text, "No answer from the device at " + where + " for 1 s.");
    // Any received text ends the silence and gives one "answers again" report.
    device.Send("x");
    ASSERT_TRUE(PumpUntil([&] { return reports.size() == 5u; }));
    EXPECT_EQ(reports[4].Text, "The device at " + where + " answers again.");
    // A query left unanswered in variable mode is not silence of the device that
    // answers in raw mode.
    driver->SetRawMode(false);
    ASSERT_TRUE(driver->Transmit("?"));
    clock.Advance(TComDriver::kSilenceMs - 1);
    // Raw mode comes back on before the deadline. The query sent in variable mode must not then
    // count as silence, so no report is added.
    driver->SetRawMode(true);
    clock.Advance(1);
    driver->WatchTick();
    EXPECT_EQ(reports.size(), 5u);

    device.client->close();
    ASSERT_TRUE(PumpUntil([&] { return reports.size() == 6u; }));
    EXPECT_EQ(reports[5].Fault, TLinkFault::Lost);
    EXPECT_EQ(reports[5].Text, "Connection to " + where + " closed by the device.");

    // Closing on purpose is no change to report; the trace holds every report.
    driver->Close();
    PumpFor(100);
    EXPECT_EQ(reports.size(), 6u);
    QFile trace(driver->TraceFilePath());
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray bytes = trace.readAll();
    const std::string text =
        TTraceFile::Decode(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    for (const TLinkReport& r : reports)
        EXPECT_NE(text.find("/*! " + r.Text + " */"), std::string::npos) << r.Text;
}

// A connect still pending after five seconds is given up and retried like a refusal.
TEST_F(TcpLink, PendingConnectTimesOut) {
    // Without pumping, the connect to the listening peer stays pending, so only the manual clock
    // and WatchTick decide the timeout. One millisecond short of kConnectTimeoutMs nothing is
    // reported. At the limit the connect is given up, and a retry is set kReconnectDelayMs ahead.
    TManualClock clock;
    TScopedClock scoped(clock);
    std::vector<TLinkReport> reports;
    driver->OnLinkState = [&](const TLinkReport& r) { reports.push_back(r); };
    TcpPeer device;
    // The connect cannot complete before the event loop runs.
    ASSERT_TRUE(OpenTo(TConnectionType::ctTCP, device.Port()));
    ASSERT_TRUE(driver->Connecting());
    clock.Advance(TComDriver::kConnectTimeoutMs - 1);
    driver->WatchTick();
    EXPECT_TRUE(reports.empty());
    clock.Advance(1);
    driver->WatchTick();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Text, "Cannot connect to 127.0.0.1:" + std::to_string(device.Port()) +
                                   ": timed out; retrying every 10 s.");
    EXPECT_FALSE(driver->Connecting());
    EXPECT_EQ(driver->ReconnectAt(), clock.Now() + TComDriver::kReconnectDelayMs);
}

// Toggling raw mode must leave the link open. Changing the remote port reopens it towards the new
// peer without an Open call, and nothing reaches the first peer. Setting ctNONE closes it, which
// the peer sees as a dropped connection.
TEST_F(TcpLink, SettingChangesReopenRawModeDoesNot) {
    TcpPeer first;
    TcpPeer second;
    ASSERT_TRUE(OpenTo(TConnectionType::ctTCP, first.Port()));
    ASSERT_TRUE(first.WaitConnected());
    ASSERT_TRUE(PumpUntil([&] { return driver->IsOpen(); }));

    driver->SetRawMode(false);
    driver->SetRawMode(true);
    EXPECT_TRUE(driver->IsOpen());

    driver->SetRemotePort(second.Port());
    ASSERT_TRUE(second.WaitConnected());
    ASSERT_TRUE(PumpUntil([&] { return driver->IsOpen(); }));
    EXPECT_TRUE(driver->Transmit("to second"));
    ASSERT_TRUE(second.WaitBytes(9));
    EXPECT_EQ(first.received, "");

    driver->SetConType(TConnectionType::ctNONE);
    EXPECT_FALSE(driver->IsOpen());
    ASSERT_TRUE(
        PumpUntil([&] { return second.client->state() != QAbstractSocket::ConnectedState; }));
}

// Three hundred lines of 43 or more bytes are sent by SendRaw from a second thread. They must
// arrive as one unbroken concatenation in send order.
TEST_F(TcpLink, SendsFromAnotherThreadArriveWholeAndInOrder) {
    TcpPeer device;
    ASSERT_TRUE(OpenTo(TConnectionType::ctTCP, device.Port()));
    ASSERT_TRUE(PumpUntil([&] { return driver->IsOpen(); }));

    std::string expected;
    for (int i = 0; i < 300; ++i)
        expected += ":" + std::to_string(i) + std::string(40, 'a' + i % 26) + "\r";
    std::thread sequencer([&] {
        for (int i = 0; i < 300; ++i)
            driver->SendRaw(":" + std::to_string(i) + std::string(40, 'a' + i % 26) + "\r");
    });
    bool arrived = device.WaitBytes(expected.size());
    // The join comes before the ASSERT, so a failed wait cannot leave a joinable std::thread to be
    // destroyed, which would call std::terminate.
    sequencer.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(device.received, expected);
}

// What each accepted connection received, in the order of the connections.
class ConnectionLog {
public:
    // Each handler captures its connection's index, not a reference into texts, because
    // emplace_back may move the vector's storage.
    ConnectionLog() {
        server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                std::size_t index = texts.size();
                texts.emplace_back();
                QObject::connect(s, &QTcpSocket::readyRead, [this, s, index] {
                    QByteArray data = s->readAll();
                    texts[index].append(data.constData(), static_cast<std::size_t>(data.size()));
                });
            }
        });
    }
    QTcpServer server;
    std::vector<std::string> texts;
};

// Splits ":<n>" + 40 letters + CR lines; false at the first line that is not whole
// or not later than the one before.
bool WholeAndRising(const std::string& text, int& last) {
    // Example: ":7" followed by forty 'h' and a CR passes when last < 7, since 'a' + 7 % 26 is
    // 'h'. last then becomes 7. last carries across calls, so numbers may skip across connections
    // (sends lost around a close) but never repeat or go back. A trailing part without CR fails.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\r', pos);
        if (end == std::string::npos || text[pos] != ':')
            return false;
        std::size_t digits = pos + 1;
        while (digits < end && std::isdigit(static_cast<unsigned char>(text[digits])))
            ++digits;
        if (digits == pos + 1)
            return false;
        int n = std::stoi(text.substr(pos + 1, digits - pos - 1));
        if (n <= last || text.substr(digits, end - digits) != std::string(40, 'a' + n % 26))
            return false;
        last = n;
        pos = end + 1;
    }
    return true;
}

// The sender thread writes without pause while this thread closes and reopens the link twenty
// times. Every connection must hold only whole lines in rising order.
TEST_F(TcpLink, SendsFromAnotherThreadSurviveCloseAndReopen) {
    ConnectionLog device;
    ASSERT_TRUE(OpenTo(TConnectionType::ctTCP, device.server.serverPort()));
    ASSERT_TRUE(PumpUntil([&] { return driver->IsOpen(); }));

    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread sequencer([&] {
        for (int i = 0; !stop; ++i) {
            driver->SendRaw(":" + std::to_string(i) + std::string(40, 'a' + i % 26) + "\r");
            sent = i;
        }
    });
    // If an ASSERT returns early, this destructor stops and joins the sender. Otherwise the
    // joinable thread would call std::terminate when destroyed.
    struct JoinOnExit {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~JoinOnExit() {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } join{stop, sequencer};
    const int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        int before = sent;
        // The result is ignored: the wait only gives the sender time to run, and slow progress
        // does not fail the test.
        PumpUntil([&] { return sent > before + 20; }, 2000);
        driver->Close();
        ASSERT_FALSE(driver->IsOpen());
        // Descriptor numbers freed by the close go to socket pairs at once: a
        // writer that kept an old number would put its text into one of them.
        int pairs[4][2];
        for (auto& pair : pairs)
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
        before = sent;
        PumpUntil([&] { return sent > before + 20; }, 2000);
        for (auto& pair : pairs) {
            char byte;
            // Both ends are non-blocking and should be empty, so recv must give -1. A byte here
            // would mean SendRaw wrote through a descriptor number left from the closed socket.
            for (int fd : pair)
                EXPECT_EQ(::recv(fd, &byte, 1, 0), -1) << "round " << round;
            ::close(pair[0]);
            ::close(pair[1]);
        }
        ASSERT_TRUE(driver->Open());
        ASSERT_TRUE(PumpUntil([&] { return driver->IsOpen(); }));
    }
    int before = sent;
    PumpUntil([&] { return sent > before + 20; }, 2000);
    stop = true;
    sequencer.join();
    driver->Close();
    PumpFor(100);

    // One connection is expected for the first open and one for each of the twenty reopens.
    ASSERT_EQ(device.texts.size(), static_cast<std::size_t>(kRounds + 1));
    int last = -1;
    for (std::size_t i = 0; i < device.texts.size(); ++i)
        EXPECT_TRUE(WholeAndRising(device.texts[i], last)) << "connection " << i;
    EXPECT_GT(last, 0);
}

} // namespace
} // namespace zentrel::test
