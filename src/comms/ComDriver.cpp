#include "comms/ComDriver.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "formats/Text.h"
#include "formats/Tick.h"
#include "formats/Utils.h"

namespace zentrel {

bool ParseIPv4(const std::string& text, std::uint32_t& address) {
    // The settings' own address check; the address is built from its octets.
    auto octets = IsValidIPv4(text);
    if (!octets)
        return false;
    address = 0;
    for (std::uint8_t octet : *octets)
        address = (address << 8) | octet;
    return true;
}

bool DestinationAllowed(std::uint32_t address) {
    if (!qEnvironmentVariableIsSet("ZENTREL_LOOPBACK_ONLY"))
        return true;
    return (address >> 24) == 127;
}

namespace {
// The device address as a destination, or false when it is malformed or refused.
bool Destination(const std::string& ip, std::int32_t port, QHostAddress& address) {
    std::uint32_t value = 0;
    if (!ParseIPv4(ip, value) || !DestinationAllowed(value) || port <= 0 || port > 65535)
        return false;
    address = QHostAddress(value);
    return true;
}

// A tick that is never 0, which marks "none".
std::uint32_t MarkTick() {
    const std::uint32_t now = GetTickCount();
    return now == 0 ? 1 : now;
}

std::string TcpErrorText(const QTcpSocket& socket, QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return "connection refused";
    case QAbstractSocket::SocketTimeoutError: return "timed out";
    case QAbstractSocket::HostNotFoundError: return "host not found";
    default: return socket.errorString().toLower().toStdString();
    }
}

sockaddr_in SocketAddress(const QHostAddress& address, std::int32_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(address.toIPv4Address());
    out.sin_port = htons(static_cast<std::uint16_t>(port));
    return out;
}
} // namespace

TComDriver::TComDriver(QObject* parent) : QObject(parent) {
    trace_ = std::make_unique<TTraceFile>();
    port_ = std::make_unique<TComPort2>();
    port_->ReceiveMode = TReceiveMode::rmRAW;
    port_->ReceiveCallBack = [this](const std::string& data) { SerialReceived(data); };
    // The device is reached directly: a proxy configured for the desktop never applies.
    udp_.setProxy(QNetworkProxy::NoProxy);
    connect(&udp_, &QUdpSocket::readyRead, this, &TComDriver::UdpRead);
    connect(&udp_, &QUdpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state != QAbstractSocket::BoundState) {
            TakeBackReader();
            udpTx_.Withdraw();
        }
    });
    NewTcpSocket();
    timer_.setInterval(kTimerMs);
    connect(&timer_, &QTimer::timeout, this, &TComDriver::TimerTick);
    watch_.setInterval(kWatchMs);
    connect(&watch_, &QTimer::timeout, this, &TComDriver::WatchTick);
    SetPollPaused(false);
    // The link ended under the waiting thread: the main thread takes it back and
    // its own notifications report the end as they always do.
    reader_.OnGiveBack = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                readerGivenBack_ = true;
                TakeBackReader();
            },
            Qt::QueuedConnection);
    };
}

TComDriver::~TComDriver() {
    TakeBackReader();
    timer_.stop();
    watch_.stop();
    OnLinkState = nullptr;
    onRawData_ = nullptr;
    port_->ReceiveCallBack = nullptr;
    port_->Flush();
    port_->Close();
    udpTx_.Withdraw();
    udp_.close();
    tcpTx_.Withdraw();
    if (tcp_) {
        tcp_->disconnect(this);
        tcp_->abort();
    }
}

void TComDriver::OnOwnThread(std::function<void()> fn) {
    if (QThread::currentThread() == thread())
        fn();
    else
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// ---- settings ----

bool TComDriver::LinkActive() const {
    return IsOpen() || (conType_ == TConnectionType::ctTCP && (connecting_ || reconnectAt_ != 0));
}

template <class Store> void TComDriver::ChangeSetting(Store store) {
    bool wasActive = LinkActive();
    if (wasActive)
        Close();
    store();
    if (wasActive)
        Open();
}

void TComDriver::SetComPort(const std::string& port) {
    ChangeSetting([&] {
        comPort_ = port;
        port_->Port = port;
    });
}

void TComDriver::SetBaudRate(std::int32_t baud) {
    ChangeSetting([&] {
        baudRate_ = baud;
        port_->SetBaud(baud);
    });
}

void TComDriver::SetConType(TConnectionType type) {
    ChangeSetting([&] {
        conType_ = type;
        if (OnConTypeChanged)
            OnConTypeChanged();
    });
}

void TComDriver::SetRawMode(bool raw) {
    // Variable lines are parsed on the main thread: it reads from here on.
    if (!raw)
        TakeBackReader();
    // What went unanswered in the other mode (a presence query nobody answered
    // before the break-in) says nothing about the device that answers in this one.
    if (raw != rawMode_) {
        unansweredSince_ = 0;
        unansweredBytes_ = 0;
    }
    rawMode_ = raw;
    if (OnRawModeChanged)
        OnRawModeChanged();
    UpdateReader();
}

void TComDriver::SetEngineReads(bool on) {
    engineReads_ = on;
    UpdateReader();
}

// During a run the open raw link is read by the thread waiting in the message
// buffer, not by the main thread: the Qt object's read notifier is paused
// meanwhile, and every receive handler below also runs on that thread then.
void TComDriver::UpdateReader() {
    if (!engineReads_ || !rawMode_ || readerGivenBack_ || !IsOpen()) {
        TakeBackReader();
        return;
    }
    if (reader_.Published())
        return;
    QObject* owner = nullptr;
    int fd = -1;
    TLinkReader::TRead read;
    // What the Qt object has taken already is handed on first, in order.
    switch (conType_) {
    case TConnectionType::ctRS232:
        owner = port_->QtPort();
        fd = port_->Handle();
        port_->DeliverPending();
        read = [this, fd](short revents) { return ReadSerialHere(fd, revents); };
        break;
    case TConnectionType::ctUDP:
        owner = &udp_;
        fd = static_cast<int>(udp_.socketDescriptor());
        if (udp_.hasPendingDatagrams())
            UdpRead();
        read = [this, fd, ip = remoteIP_, port = remotePort_](short revents) {
            return ReadUdpHere(fd, revents, ip, port);
        };
        break;
    case TConnectionType::ctTCP:
        owner = tcp_;
        fd = static_cast<int>(tcp_->socketDescriptor());
        if (tcp_->bytesAvailable() > 0)
            TcpRead();
        read = [this, fd](short revents) { return ReadTcpHere(fd, revents); };
        break;
    case TConnectionType::ctNONE: return;
    }
    // The Qt object keeps its read notifier as a child object; without it in reach
    // the main thread simply goes on reading.
    QSocketNotifier* notifier = nullptr;
    if (owner && fd >= 0) {
        for (QSocketNotifier* n : owner->findChildren<QSocketNotifier*>())
            if (n->type() == QSocketNotifier::Read && n->socket() == fd && n->isEnabled())
                notifier = n;
    }
    if (!notifier)
        return;
    notifier->setEnabled(false);
    pausedNotifier_ = notifier;
    reader_.Publish(fd, std::move(read));
}

void TComDriver::TakeBackReader() {
    reader_.Withdraw();
    if (pausedNotifier_)
        pausedNotifier_->setEnabled(true);
    pausedNotifier_ = nullptr;
}

void TComDriver::SetRemoteIP(const std::string& ip) {
    ChangeSetting([&] {
        remoteIP_ = ip;
        if (OnRemoteIPChanged)
            OnRemoteIPChanged();
    });
}

void TComDriver::SetRemotePort(std::int32_t port) {
    ChangeSetting([&] {
        remotePort_ = port;
        if (OnRemotePortChanged)
            OnRemotePortChanged();
    });
}

void TComDriver::SetLocalPort(std::int32_t port) {
    ChangeSetting([&] {
        localPort_ = port;
        if (OnLocalPortChanged)
            OnLocalPortChanged();
    });
}

// ---- open and close ----

bool TComDriver::Open() {
    switch (conType_) {
    case TConnectionType::ctRS232: {
        bool ok = true;
        if (!comPort_.empty()) {
            try {
                port_->Open();
                port_->Flush();
                serialOpened_ = true;
                watch_.start();
                ReportReopened();
            } catch (const std::exception&) {
                ok = false;
            }
        }
        if (ok) {
            timer_.start();
            readerGivenBack_ = false;
            UpdateReader();
        }
        return ok;
    }
    case TConnectionType::ctUDP: {
        QHostAddress destination;
        // Refused before the socket is touched: nothing is bound or sent.
        if (!Destination(remoteIP_, remotePort_, destination) || localPort_ < 0 ||
            localPort_ > 65535)
            return false;
        sockaddr_in to = SocketAddress(destination, remotePort_);
        // Opening an open endpoint keeps it: engines reopen the link before each phase.
        if (udp_.state() == QAbstractSocket::BoundState) {
            if (!udpTx_.Published())
                udpTx_.Publish(static_cast<int>(udp_.socketDescriptor()), &to);
            timer_.start();
            watch_.start();
            UpdateReader();
            return true;
        }
        if (!udp_.bind(QHostAddress::AnyIPv4, static_cast<quint16>(localPort_),
                       QAbstractSocket::DontShareAddress) ||
            !udpTx_.Publish(static_cast<int>(udp_.socketDescriptor()), &to)) {
            udp_.close();
            return false;
        }
        timer_.start();
        watch_.start();
        readerGivenBack_ = false;
        UpdateReader();
        ReportReopened();
        return true;
    }
    case TConnectionType::ctTCP: {
        const bool ok = StartConnect();
        if (ok)
            watch_.start();
        return ok;
    }
    case TConnectionType::ctNONE: Close(); return false;
    }
    return false;
}

void TComDriver::Close() {
    // Before any descriptor closes.
    TakeBackReader();
    bool all = conType_ == TConnectionType::ctNONE;
    if (all || conType_ == TConnectionType::ctRS232) {
        port_->Flush();
        port_->Close();
    }
    if (all || conType_ == TConnectionType::ctUDP) {
        udpTx_.Withdraw();
        udp_.close();
    }
    if (all || conType_ == TConnectionType::ctTCP) {
        connecting_ = false;
        reconnectAt_ = 0;
        tcpTx_.Withdraw();
        tcp_->abort();
    }
    timer_.stop();
    watch_.stop();
    ResetLinkState();
}

bool TComDriver::IsOpen() const {
    switch (conType_) {
    case TConnectionType::ctRS232: return port_->Opened();
    case TConnectionType::ctUDP: return udp_.state() == QAbstractSocket::BoundState;
    case TConnectionType::ctTCP: return tcp_->state() == QAbstractSocket::ConnectedState;
    case TConnectionType::ctNONE: return false;
    }
    return false;
}

// ---- TCP ----

void TComDriver::NewTcpSocket() {
    TakeBackReader();
    tcpTx_.Withdraw();
    if (tcp_) {
        tcp_->disconnect(this);
        tcp_->abort();
        tcp_->deleteLater();
    }
    tcp_ = new QTcpSocket(this);
    tcp_->setProxy(QNetworkProxy::NoProxy);
    QTcpSocket* socket = tcp_;
    connect(socket, &QTcpSocket::readyRead, this, &TComDriver::TcpRead);
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        connecting_ = false;
        reconnectAt_ = 0;
        connectStartedAt_ = 0;
        if (linkFault_ != TLinkFault::None)
            Report(TLinkFault::None, FormatText("Connected to %s.", {LinkName()}));
        // Without a transmit side the link stays shut: sends are dropped, as when closed.
        tcpTx_.Publish(static_cast<int>(socket->socketDescriptor()));
        timer_.start();
        readerGivenBack_ = false;
        UpdateReader();
    });
    // Closing, closed by the peer or failed: nothing more is sent on this connection.
    connect(socket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state != QAbstractSocket::ConnectedState) {
            TakeBackReader();
            tcpTx_.Withdraw();
        }
    });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, socket](QAbstractSocket::SocketError error) { TcpError(socket, error); });
}

bool TComDriver::StartConnect() {
    if (tcp_->state() != QAbstractSocket::UnconnectedState || connecting_)
        return true;
    QHostAddress destination;
    if (!Destination(remoteIP_, remotePort_, destination))
        return false;
    connecting_ = true;
    connectStartedAt_ = MarkTick();
    tcp_->connectToHost(destination, static_cast<quint16>(remotePort_));
    return true;
}

void TComDriver::TcpError(QTcpSocket* socket, QAbstractSocket::SocketError error) {
    if (socket != tcp_)
        return;
    // A peer closing the connection is not an error: the link is just closed, no
    // reconnect; the operator is told, since nothing will come on it any more.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        if (conType_ == TConnectionType::ctTCP)
            Report(TLinkFault::Lost,
                   FormatText("Connection to %s closed by the device.", {LinkName()}));
        return;
    }
    const std::string reason = TcpErrorText(*socket, error);
    const bool wasConnecting = connecting_;
    NewTcpSocket();
    connecting_ = false;
    connectStartedAt_ = 0;
    if (wasConnecting)
        Report(TLinkFault::ConnectFailed,
               FormatText("Cannot connect to %s: %s; retrying every 10 s.", {LinkName(), reason}));
    else
        Report(TLinkFault::Lost, FormatText("Connection to %s lost: %s; reconnecting in 10 s.",
                                            {LinkName(), reason}));
    reconnectAt_ = GetTickCount() + kReconnectDelayMs;
    if (reconnectAt_ == 0)
        reconnectAt_ = 1;
    timer_.start();
}

void TComDriver::TcpRead() {
    // Everything that came is taken in one pass and handed over once.
    std::string text;
    while (tcp_->bytesAvailable() > 0) {
        qint64 n = tcp_->read(block_, static_cast<qint64>(kMaxTcpText));
        if (n <= 0)
            break;
        block_[n] = '\0';
        text += block_; // a zero byte ends the text of one read
    }
    if (conType_ != TConnectionType::ctTCP || text.empty())
        return;
    Answered(text);
    AppendRx(text);
    if (trace_)
        trace_->Received(TTraceFile::TKind::TCP, text);
    HandOver();
}

// ---- UDP ----

void TComDriver::UdpRead() {
    // All waiting datagrams are taken in one pass and handed over once.
    std::string text;
    while (udp_.hasPendingDatagrams()) {
        QHostAddress sender;
        quint16 senderPort = 0;
        if (udp_.pendingDatagramSize() > kMaxDatagram) {
            // Larger than the receive buffer: lost, as on the device's side.
            udp_.readDatagram(nullptr, 0);
            continue;
        }
        qint64 n = udp_.readDatagram(block_, kMaxDatagram, &sender, &senderPort);
        if (n < 0)
            break;
        if (conType_ != TConnectionType::ctUDP || sender.toString().toStdString() != remoteIP_ ||
            senderPort != remotePort_)
            continue;
        block_[n] = '\0';
        text += block_; // a zero byte ends the text of one datagram
    }
    if (text.empty())
        return;
    Answered(text);
    AppendRx(text);
    if (trace_)
        trace_->Received(TTraceFile::TKind::UDP, text);
    HandOver();
}

// ---- reading on the waiting thread ----

bool TComDriver::ReadTcpHere(int fd, short revents) {
    // An error is left for the main thread to read: it tells a reset from a close.
    if (revents & (POLLERR | POLLNVAL))
        return false;
    char block[kBlockSize];
    ssize_t n = ::recv(fd, block, kMaxTcpText, MSG_DONTWAIT);
    if (n == 0)
        return false; // closed by the peer
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    block[n] = '\0';
    std::string text(block); // a zero byte ends the text of one read
    if (conType_ != TConnectionType::ctTCP || text.empty())
        return true;
    Answered(text);
    AppendRx(text);
    if (trace_)
        trace_->Received(TTraceFile::TKind::TCP, text);
    HandOver();
    return true;
}

bool TComDriver::ReadUdpHere(int fd, short revents, const std::string& ip, std::int32_t port) {
    if (revents & (POLLERR | POLLNVAL))
        return false;
    char block[kMaxDatagram + 1];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = ::recvfrom(fd, block, kMaxDatagram, MSG_DONTWAIT | MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // Larger than the receive buffer: lost, as on the device's side.
    if (n > kMaxDatagram)
        return true;
    char sender[INET_ADDRSTRLEN] = {};
    if (conType_ != TConnectionType::ctUDP || from.sin_family != AF_INET ||
        !::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender) || ip != sender ||
        ntohs(from.sin_port) != port)
        return true;
    block[n] = '\0';
    std::string text(block); // a zero byte ends the text of one datagram
    if (text.empty())
        return true;
    Answered(text);
    AppendRx(text);
    if (trace_)
        trace_->Received(TTraceFile::TKind::UDP, text);
    HandOver();
    return true;
}

bool TComDriver::ReadSerialHere(int fd, short revents) {
    if (revents & (POLLERR | POLLNVAL))
        return false;
    char block[kBlockSize];
    ssize_t n = ::read(fd, block, sizeof block);
    if (n == 0)
        return false; // hung up
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    SerialReceived(std::string(block, static_cast<std::size_t>(n)));
    return true;
}

// ---- serial ----

void TComDriver::SerialReceived(const std::string& data) {
    if (trace_)
        trace_->Received(TTraceFile::TKind::RS232, data);
    if (conType_ != TConnectionType::ctRS232)
        return;
    Answered(data);
    AppendRx(data);
    HandOver();
}

void TComDriver::SetDTR(bool on) {
    port_->SetDTR(on);
}
void TComDriver::SetRTS(bool on) {
    port_->SetRTS(on);
}
bool TComDriver::GetCTS() {
    return port_->GetCTS();
}
bool TComDriver::GetDSR() {
    return port_->GetDSR();
}
bool TComDriver::GetRing() {
    return port_->GetRing();
}
bool TComDriver::GetRLSD() {
    return port_->GetRLSD();
}

// ---- transmission ----

void TComDriver::SendRaw(const std::string& text) {
    if (rawMode_)
        Transmit(text);
}

bool TComDriver::Transmit(const std::string& text) {
    const TConnectionType kind = conType_;
    if (kind == TConnectionType::ctTCP && text.size() > kMaxTcpText)
        return false;
    // Traced under the transmit lock before it is written: the trace keeps the
    // order of events even when two threads transmit. The device's silence is counted
    // from the first text it has not answered, marked before the text goes out, so an
    // answer that comes back at once always finds the mark to clear.
    auto trace = [&] {
        if (trace_)
            trace_->Sent(text);
        std::uint32_t none = 0;
        unansweredSince_.compare_exchange_strong(none, MarkTick());
        unansweredBytes_ += text.size();
    };
    switch (kind) {
    case TConnectionType::ctRS232:
        return port_->Transmitter().Send(text.data(), text.size(), trace).Result ==
               TTxDescriptor::TResult::Sent;
    case TConnectionType::ctUDP: {
        TTxDescriptor::TOutcome out = udpTx_.Send(text.data(), text.size(), trace);
        if (out.Result == TTxDescriptor::TResult::Failed) {
            udpErrno_ = errno;
            CloseAfterUdpFailure(out.Generation);
        }
        return out.Result == TTxDescriptor::TResult::Sent;
    }
    case TConnectionType::ctTCP:
        return tcpTx_.Send(text.data(), text.size(), trace).Result == TTxDescriptor::TResult::Sent;
    case TConnectionType::ctNONE: return false;
    }
    return false;
}

void TComDriver::CloseAfterUdpFailure(std::uint64_t generation) {
    OnOwnThread([this, generation] {
        if (conType_ != TConnectionType::ctUDP || udpTx_.Generation() != generation)
            return;
        Close();
        const int error = udpErrno_;
        const std::string reason =
            error == ECONNREFUSED ? std::string("connection refused") : std::strerror(error);
        Report(TLinkFault::SendRefused,
               FormatText("Cannot send to %s: %s; the link is closed.", {LinkName(), reason}));
    });
}

// ---- receive text ----

void TComDriver::AppendRx(const std::string& text) {
    std::lock_guard<std::mutex> lock(rxLock_);
    rxText_ += text;
    if (rxText_.size() > kMaxRxText)
        rxText_.erase(0, rxText_.size() - kMaxRxText);
}

std::string TComDriver::ReadRaw() {
    if (!rawMode_)
        return std::string();
    std::lock_guard<std::mutex> lock(rxLock_);
    std::string out;
    out.swap(rxText_);
    return out;
}

void TComDriver::HandOver() {
    if (!rawMode_)
        ParseLines();
    else if (onRawData_)
        onRawData_();
}

void TComDriver::ParseLines() {
    for (;;) {
        std::string line;
        {
            std::lock_guard<std::mutex> lock(rxLock_);
            std::size_t end = rxText_.find("\r\n");
            if (end != std::string::npos) {
                line = rxText_.substr(0, end);
                rxText_.erase(0, end + 2);
            } else if (rxText_.size() > 10) {
                rxText_.erase(0, rxText_.size() - 10);
                continue;
            } else {
                return;
            }
        }
        ParseLine(line);
    }
}

void TComDriver::ParseLine(const std::string& line) {
    for (std::size_t i = 0; i < variables_.size(); ++i) {
        TVariable& var = *variables_[i];
        std::optional<std::uint16_t> parsed = ParseVarLine(line, var.Prefix);
        if (!parsed)
            continue;
        int index = static_cast<int>(i);
        std::uint16_t v = *parsed;
        RestartTimer();
        lastLine_ = line;
        if (onRawData_)
            onRawData_();
        if (OnVarReceived)
            OnVarReceived(index, v);
        try {
            std::uint16_t old = var.GetValue();
            var.SetValue(v);
            if (OnVarUpdated)
                OnVarUpdated(index);
            if (v != old && OnVarChanged)
                OnVarChanged(index);
        } catch (const std::exception&) {
            // A selector variable without its selector: the line carries nothing usable.
        }
        return;
    }
}

void TComDriver::RestartTimer() {
    timer_.stop();
    timer_.start();
}

// ---- variables ----

TVariable* TComDriver::GetVar(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= variables_.size())
        return nullptr;
    return variables_[static_cast<std::size_t>(index)].get();
}

void TComDriver::QueryVar(int index) {
    TVariable* var = GetVar(index);
    if (rawMode_ || var == nullptr)
        return;
    SendCommand(var->Command);
}

void TComDriver::WriteVar(int index, std::uint16_t value) {
    TVariable* var = GetVar(index);
    if (rawMode_ || var == nullptr)
        return;
    SendCommand(std::to_string(value) + var->Command);
}

void TComDriver::SendCommand(const std::string& text) {
    // Sent on the calling thread, in call order with SendRaw; the bookkeeping and
    // the event belong to the main thread.
    Transmit(text);
    OnOwnThread([this, text] {
        lastCommand_ = text;
        if (OnCommandSent)
            OnCommandSent();
    });
}

std::uint16_t TComDriver::GetVarValue(int index) {
    TVariable* var = GetVar(index);
    try {
        return var ? var->GetValue() : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

void TComDriver::SetVarElement(int index, int element, std::uint16_t value) {
    if (TVariable* var = GetVar(index))
        var->SetElement(element, value);
}

std::uint16_t TComDriver::GetVarElement(int index, int element) {
    TVariable* var = GetVar(index);
    return var ? var->GetElement(element) : 0;
}

std::uint16_t TComDriver::GetVarMin(int index) {
    TVariable* var = GetVar(index);
    return var ? var->Min : 0;
}

std::uint16_t TComDriver::GetVarMax(int index) {
    TVariable* var = GetVar(index);
    return var ? var->Max : 0;
}

std::uint16_t TComDriver::GetVarExtra(int index) {
    TVariable* var = GetVar(index);
    return var ? var->Extra : 0;
}

// ---- timer and presence poll ----

void TComDriver::SetPollPaused(bool paused) {
    pollPaused_ = paused;
    if (paused)
        devicePresent_ = true;
}

void TComDriver::TimerTick() {
    if (reconnectAt_ != 0) {
        if (TickReached(GetTickCount(), reconnectAt_)) {
            reconnectAt_ = 0;
            if (conType_ == TConnectionType::ctTCP)
                StartConnect();
        }
        return;
    }
    if (!IsOpen() || pollPaused_)
        return;
    switch (pollState_) {
    case 0:
        RequestPresence();
        pollState_ = 1;
        break;
    case 1: {
        bool present = CheckPresence();
        devicePresent_ = present;
        if (present == lastPresent_) {
            pollState_ = 0;
            break;
        }
        lastPresent_ = present;
        if (!present) {
            DeviceLost();
            pollState_ = 0;
        } else if (queryOnFound_) {
            DeviceFound();
            pollState_ = 2;
        } else {
            pollState_ = 0;
        }
        if (OnPresenceChanged)
            OnPresenceChanged();
        break;
    }
    default:
        if (DeviceFoundStep())
            pollState_ = 0;
        break;
    }
}

// ---- link state ----

std::string TComDriver::LinkName() const {
    if (conType_ == TConnectionType::ctRS232)
        return ComPortDevicePath(comPort_);
    return remoteIP_ + ":" + std::to_string(remotePort_);
}

void TComDriver::Report(TLinkFault fault, const std::string& text) {
    const bool repeated = fault == linkFault_ && text == linkText_;
    linkFault_ = fault;
    linkText_ = text;
    if (trace_)
        trace_->Note(text);
    if (OnLinkState)
        OnLinkState(TLinkReport{fault, text, repeated});
}

void TComDriver::Answered(const std::string& text) {
    // The line end of an earlier reply can arrive after the next request went out
    // (the engine acts on the first CR): it answers nothing.
    if (text.find_first_not_of("\r\n") == std::string::npos)
        return;
    unansweredSince_ = 0;
    unansweredBytes_ = 0;
    // During a run the engine thread reads the link, so the link state (main
    // thread) hears of the answer through a posted call.
    if (silenceReported_.exchange(false))
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (linkFault_ == TLinkFault::Silent)
                    Report(TLinkFault::None,
                           FormatText("The device at %s answers again.", {LinkName()}));
            },
            Qt::QueuedConnection);
}

// A port that was gone or a UDP link closed after a refused send, opened again by
// an engine: said once, and the watch counts silence again.
void TComDriver::ReportReopened() {
    if (linkFault_ != TLinkFault::None)
        Report(TLinkFault::None, FormatText("Connected to %s.", {LinkName()}));
}

void TComDriver::ResetLinkState() {
    linkFault_ = TLinkFault::None;
    linkText_.clear();
    serialOpened_ = false;
    connectStartedAt_ = 0;
    unansweredSince_ = 0;
    unansweredBytes_ = 0;
    silenceReported_ = false;
}

void TComDriver::WatchTick() {
    const std::uint32_t now = GetTickCount();
    if (conType_ == TConnectionType::ctTCP && connecting_ && connectStartedAt_ != 0 &&
        TickReached(now, connectStartedAt_ + kConnectTimeoutMs)) {
        TcpError(tcp_, QAbstractSocket::SocketTimeoutError);
        return;
    }
    if (conType_ == TConnectionType::ctRS232 && serialOpened_ && !port_->Opened()) {
        serialOpened_ = false;
        Report(TLinkFault::SerialGone,
               FormatText("Serial port %s is gone: check the cable or the adapter.", {LinkName()}));
        return;
    }
    const std::uint32_t since = unansweredSince_;
    if (since == 0 || linkFault_ != TLinkFault::None || !IsOpen())
        return;
    std::uint64_t allowance = kSilenceMs;
    if (conType_ == TConnectionType::ctRS232 && baudRate_ > 0)
        allowance +=
            std::uint64_t{unansweredBytes_} * 10000 / static_cast<std::uint64_t>(baudRate_);
    const std::uint32_t waited = now - since;
    if (waited < allowance)
        return;
    silenceReported_ = true;
    Report(TLinkFault::Silent,
           FormatText("No answer from the device at %s for %d s.",
                      {LinkName(), ToDec(std::max<std::uint32_t>(1, waited / 1000))}));
}

} // namespace zentrel
