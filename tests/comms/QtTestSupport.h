#pragma once
// Shared by the link tests: a Qt application for the whole test program, event
// pumping with a bound, and small loopback peers.
#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <functional>
#include <string>

namespace zentrel::test {

// Processes Qt events until cond holds or timeoutMs pass; returns cond().
bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 5000);
// Processes Qt events for ms milliseconds (to see that something does NOT happen).
void PumpFor(int ms);

// A loopback TCP peer that accepts one connection and collects what it receives.
class TcpPeer {
public:
    // Listens on the given loopback port, or on a free one.
    explicit TcpPeer(quint16 port = 0);
    quint16 Port() const { return server.serverPort(); }
    bool WaitConnected(int timeoutMs = 5000);
    // Waits until at least n bytes were received.
    bool WaitBytes(std::size_t n, int timeoutMs = 5000);
    void Send(const std::string& text);

    QTcpServer server;
    QTcpSocket* client = nullptr;
    std::string received;
    int connections = 0;
};

// A loopback UDP peer bound to a free port.
class UdpPeer {
public:
    UdpPeer();
    quint16 Port() const { return socket.localPort(); }
    void SendTo(quint16 port, const QByteArray& data);
    bool WaitBytes(std::size_t n, int timeoutMs = 5000);

    QUdpSocket socket;
    std::string received;
};

// A free loopback port number (bound and released at once).
quint16 FreeUdpPort();
quint16 FreeTcpPort();

} // namespace zentrel::test
