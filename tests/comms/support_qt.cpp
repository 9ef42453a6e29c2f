/*
 * Implements the loopback test helpers. A gtest global environment makes one QCoreApplication for
 * the whole test program. PumpUntil and PumpFor drive its event loop by polling. TcpPeer, UdpPeer
 * and the free-port helpers bind only to 127.0.0.1. The peers fill their received strings from
 * readyRead handlers, which run only inside a pump call. So a test must pump before it reads those
 * fields.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

#include "QtTestSupport.h"

namespace zentrel::test {

namespace {
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // These are static because QCoreApplication keeps references to argc and argv for its
        // whole life. Locals would dangle once SetUp returns.
        static int argc = 1;
        static char name[] = "zentrel-comms-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
        // Loopback peers are reached directly; no desktop proxy look-up.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    }
    // The application is destroyed only after every test has run.
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QCoreApplication> app_;
};

// Registration happens during static initialisation, before main runs the tests. gtest takes
// ownership of the environment object.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);
} // namespace

// cond is tested before any events run, so a condition that already holds returns true at once.
// Each round handles up to 10 ms of events, then sleeps 1 ms. false comes only after more than
// timeoutMs has passed with cond still false.
bool PumpUntil(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Unlike PumpUntil this has no early exit. It always spends the full time, so events that should
// not arrive have their chance to.
void PumpFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// Several connections may be accepted. client then points at the newest one, connections counts
// them all, and received mixes the bytes from every connection in arrival order.
TcpPeer::TcpPeer(quint16 port) {
    server.listen(QHostAddress(QHostAddress::LocalHost), port);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            ++connections;
            client = s;
            QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                QByteArray data = s->readAll();
                received.append(data.constData(), static_cast<std::size_t>(data.size()));
            });
        }
    });
}

bool TcpPeer::WaitConnected(int timeoutMs) {
    return PumpUntil([this] { return client != nullptr; }, timeoutMs);
}

bool TcpPeer::WaitBytes(std::size_t n, int timeoutMs) {
    return PumpUntil([this, n] { return received.size() >= n; }, timeoutMs);
}

void TcpPeer::Send(const std::string& text) {
    client->write(text.data(), static_cast<qint64>(text.size()));
    client->flush();
}

// Datagrams are appended one after another, so their boundaries are lost. WaitBytes can only count
// the total bytes.
UdpPeer::UdpPeer() {
    socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
    QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
        while (socket.hasPendingDatagrams()) {
            QByteArray data(static_cast<int>(socket.pendingDatagramSize()), '\0');
            socket.readDatagram(data.data(), data.size());
            received.append(data.constData(), static_cast<std::size_t>(data.size()));
        }
    });
}

void UdpPeer::SendTo(quint16 port, const QByteArray& data) {
    socket.writeDatagram(data, QHostAddress(QHostAddress::LocalHost), port);
}

bool UdpPeer::WaitBytes(std::size_t n, int timeoutMs) {
    return PumpUntil([this, n] { return received.size() >= n; }, timeoutMs);
}

// The socket closes when s goes out of scope, so the returned number is free at that moment but
// not held for the caller.
quint16 FreeUdpPort() {
    QUdpSocket s;
    s.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return s.localPort();
}

quint16 FreeTcpPort() {
    QTcpServer s;
    s.listen(QHostAddress(QHostAddress::LocalHost), 0);
    return s.serverPort();
}

} // namespace zentrel::test
