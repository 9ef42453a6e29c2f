#pragma once
// The connection driver: owns the serial port and the UDP and TCP sockets, opens
// and closes the selected link, transmits, collects received text, writes the
// trace file, reconnects TCP after an error and parses protocol variable lines.
//
// Threads: the driver and its Qt objects live on the Qt main thread, where every
// setting change and Open/Close run, and the receive handlers except during a run
// in raw mode (the thread waiting in the message buffer reads then). Transmit, SendRaw,
// QueryVar, WriteVar and RequestPresence may be called from any thread: the text
// is traced and written at once on the open link's own descriptor under its
// transmit lock (the Qt objects only read), so texts go out whole and in the
// order they were given, without a pass through the main thread's event loop.
// Open/Close take the same lock before the Qt object may close its descriptor.
// Modem lines work on the port's handle under a lock and variable values are
// atomics, so those calls are safe from any thread too.
//
// With the environment variable ZENTREL_LOOPBACK_ONLY set, no UDP or TCP link is
// opened to an address outside 127.0.0.0/8.
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comms/ComDriverTypes.h"
#include "comms/ComLink.h"
#include "comms/ComPort2.h"
#include "comms/TraceFile.h"
#include "comms/TxDescriptor.h"

class QTcpSocket;

namespace zentrel {

// Reads a dotted IPv4 address of four decimal parts (leading zeros allowed).
bool ParseIPv4(const std::string& text, std::uint32_t& address);
// False when ZENTREL_LOOPBACK_ONLY is set and the address lies outside 127.0.0.0/8.
bool DestinationAllowed(std::uint32_t address);

// A change of the link's state the operator must hear of, in his terms.
enum class TLinkFault {
    None,          // the link works again after a fault was reported
    ConnectFailed, // a TCP connect was refused, failed or timed out; retried every 10 s
    Lost,          // an established TCP connection failed, or the peer closed it
    SendRefused,   // a UDP datagram was refused; the link is closed
    SerialGone,    // the serial port went away
    Silent,        // the device has not answered what was sent for kSilenceMs
};

struct TLinkReport {
    TLinkFault Fault = TLinkFault::None;
    std::string Text;
    // The same fault once more (a retry that failed alike): worth a verbose line only.
    bool Repeated = false;
};

class TComDriver : public QObject, public TComLink {
    Q_OBJECT
public:
    static constexpr std::size_t kBlockSize = 16384;
    static constexpr std::size_t kMaxTcpText = kBlockSize - 1;
    static constexpr qint64 kMaxDatagram = 8192;
    static constexpr std::size_t kMaxRxText = 1 << 20;
    static constexpr std::uint32_t kReconnectDelayMs = 10000;
    static constexpr int kTimerMs = 1000;
    // Nothing received this long after a transmission: the device is reported silent.
    // On a serial link the time the text needs on the line is added.
    static constexpr std::uint32_t kSilenceMs = 1000;
    // A TCP connect still pending after this long is given up and retried.
    static constexpr std::uint32_t kConnectTimeoutMs = 5000;
    static constexpr int kWatchMs = 250;

    explicit TComDriver(QObject* parent = nullptr);
    ~TComDriver() override;

    // Settings (main thread): an open link is closed, changed and opened again.
    void SetComPort(const std::string& port) override;
    void SetBaudRate(std::int32_t baud) override;
    void SetConType(TConnectionType type) override;
    TConnectionType GetConType() const override { return conType_; }
    // Does not close the link.
    void SetRawMode(bool raw) override;
    void SetRemoteIP(const std::string& ip) override;
    void SetRemotePort(std::int32_t port) override;
    void SetLocalPort(std::int32_t port) override;
    std::string ComPort() const { return comPort_; }
    std::int32_t BaudRate() const { return baudRate_; }
    bool RawMode() const { return rawMode_; }
    std::string RemoteIP() const { return remoteIP_; }
    std::int32_t RemotePort() const { return remotePort_; }
    std::int32_t LocalPort() const { return localPort_; }

    bool Open() override;
    void Close() override;
    // A pending TCP connect does not count as open.
    bool IsOpen() const override;

    // Raw mode only; any thread.
    void SendRaw(const std::string& text) override;
    std::string ReadRaw() override;
    void SetOnRawData(std::function<void()> handler) override { onRawData_ = std::move(handler); }
    // Main thread. The receive side goes to the buffer's waiting thread while on,
    // in raw mode and with the link open; it comes back when any of those ends.
    // Text the main thread had already taken is handed on before.
    void SetEngineReads(bool on) override;
    TLinkReader* Reader() override { return &reader_; }
    // Main thread: the receive side is with the waiting thread.
    bool ReaderHandedOver() const { return reader_.Published(); }
    // Any thread. False when nothing was sent: link not open, UDP send failure
    // (the link is then closed), a TCP text longer than kMaxTcpText (never sent in
    // part), or a write the system refused.
    bool Transmit(const std::string& text);

    void SetDTR(bool on) override;
    void SetRTS(bool on) override;
    bool GetCTS() override;
    bool GetDSR() override;
    bool GetRing() override;
    bool GetRLSD() override;

    // Protocol variables. QueryVar and WriteVar send in variable mode only.
    void QueryVar(int index);
    void WriteVar(int index, std::uint16_t value) override;
    std::uint16_t GetVarValue(int index) override;
    void SetVarElement(int index, int element, std::uint16_t value);
    std::uint16_t GetVarElement(int index, int element);
    std::uint16_t GetVarMin(int index);
    std::uint16_t GetVarMax(int index);
    std::uint16_t GetVarExtra(int index);
    // nullptr for an index outside the list.
    TVariable* GetVar(int index);

    // Presence poll, run by the timer unless paused.
    virtual bool IsPresentValue(std::uint16_t value) = 0;
    virtual void DeviceLost() = 0;
    virtual void DeviceFound() = 0;
    virtual bool DeviceFoundStep() = 0;
    void SetPollPaused(bool paused) override;
    void SetQueryOnFound(bool query) override { queryOnFound_ = query; }
    bool DevicePresent() const { return devicePresent_; }

    // The 1000 ms timer's work: a due TCP reconnect, else one presence-poll step.
    void TimerTick();
    bool TimerActive() const { return timer_.isActive(); }
    // kTimerMs by default; a test that runs TimerTick itself sets a long interval.
    void SetTimerInterval(int ms) { timer_.setInterval(ms); }
    std::uint32_t ReconnectAt() const { return reconnectAt_; }
    bool Connecting() const { return connecting_; }
    std::string LastLine() const { return lastLine_; }
    // The received text not yet taken or parsed.
    std::string RxText() const {
        std::lock_guard<std::mutex> lock(rxLock_);
        return rxText_;
    }
    std::string LastCommand() const { return lastCommand_; }
    TComPort2& SerialPort() { return *port_; }
    // Empty when no trace file could be created.
    QString TraceFilePath() const { return trace_ ? trace_->FilePath() : QString(); }

    // Main thread: each change of the link's state, a failed connect included (every
    // report is also written to the trace file).
    std::function<void(const TLinkReport&)> OnLinkState;
    TLinkFault LinkFault() const { return linkFault_; }
    // Where the link goes, for messages: "127.0.0.1:10500", "/dev/ttyS0".
    std::string LinkName() const;
    // The link watch's work (every kWatchMs while a link is open or connecting).
    void WatchTick();

    std::function<void()> OnCommandSent;
    std::function<void()> OnConTypeChanged;
    std::function<void()> OnRawModeChanged;
    std::function<void()> OnLocalPortChanged;
    std::function<void()> OnRemotePortChanged;
    std::function<void()> OnRemoteIPChanged;
    std::function<void(int index, std::uint16_t value)> OnVarReceived;
    std::function<void(int index)> OnVarChanged;
    std::function<void(int index)> OnVarUpdated;
    std::function<void()> OnPresenceChanged;

protected:
    std::vector<std::unique_ptr<TVariable>> variables_;

private:
    // Runs fn now on the main thread, else queues it there.
    void OnOwnThread(std::function<void()> fn);
    // Open, or a TCP connect pending or due: a setting change must restart it.
    bool LinkActive() const;
    template <class Store> void ChangeSetting(Store store);
    bool StartConnect();
    void NewTcpSocket();
    // After a failed datagram: closes the endpoint unless it was reopened meanwhile.
    void CloseAfterUdpFailure(std::uint64_t generation);
    // Transmits a variable command, then records it and fires OnCommandSent.
    void SendCommand(const std::string& text);
    // Hands the receive side over or takes it back, as the state asks (main thread).
    void UpdateReader();
    void TakeBackReader();
    // Receive sides read on the waiting thread; false when the link ended or failed.
    bool ReadTcpHere(int fd, short revents);
    bool ReadUdpHere(int fd, short revents, const std::string& ip, std::int32_t port);
    bool ReadSerialHere(int fd, short revents);
    void TcpError(QTcpSocket* socket, QAbstractSocket::SocketError error);
    void TcpRead();
    void UdpRead();
    void SerialReceived(const std::string& data);
    void AppendRx(const std::string& text);
    void HandOver();
    void ParseLines();
    void ParseLine(const std::string& line);
    void RestartTimer();
    void Report(TLinkFault fault, const std::string& text);
    // Received text ends a silence; the first reception after a reported fault says so.
    void Answered(const std::string& text);
    // Forgets the link's state when the link is closed on purpose.
    void ReportReopened();
    void ResetLinkState();

    std::unique_ptr<TTraceFile> trace_;
    mutable std::mutex rxLock_;
    std::string rxText_;
    std::unique_ptr<TComPort2> port_;
    QUdpSocket udp_;
    QTcpSocket* tcp_ = nullptr;
    // Transmit sides of the sockets (the serial port has its own).
    TTxDescriptor udpTx_;
    TTxDescriptor tcpTx_;
    QTimer timer_;
    int pollState_ = 0;
    char block_[kBlockSize];
    bool connecting_ = false;
    std::string comPort_;
    std::int32_t baudRate_ = 9600;
    // Read by transmitting threads; changed on the main thread only.
    std::atomic<TConnectionType> conType_{TConnectionType::ctNONE};
    std::atomic<bool> rawMode_{false};
    std::int32_t localPort_ = 10000;
    std::int32_t remotePort_ = 10500;
    std::string remoteIP_ = "192.168.0.10";
    bool lastPresent_ = false;
    std::atomic<bool> devicePresent_{false};
    std::atomic<bool> pollPaused_{false};
    std::atomic<bool> queryOnFound_{true};
    std::string lastLine_;
    std::string lastCommand_;
    std::function<void()> onRawData_;
    std::uint32_t reconnectAt_ = 0;

    // Link state (main thread), and what the transmitting threads leave for it.
    QTimer watch_;
    TLinkFault linkFault_ = TLinkFault::None;
    std::string linkText_;
    bool serialOpened_ = false;
    std::uint32_t connectStartedAt_ = 0;
    // Tick of the first transmission not yet answered (0: none) and its bytes since.
    std::atomic<std::uint32_t> unansweredSince_{0};
    std::atomic<std::size_t> unansweredBytes_{0};
    std::atomic<int> udpErrno_{0};
    // Set when the silence was reported; the first answer after it says so.
    std::atomic<bool> silenceReported_{false};
    // Main thread: the hand-over of the receive side, and the Qt notifier paused
    // meanwhile. A link that ended under the waiting thread stays with the main
    // thread until it opens again.
    TLinkReader reader_;
    bool engineReads_ = false;
    bool readerGivenBack_ = false;
    QPointer<QSocketNotifier> pausedNotifier_;
};

} // namespace zentrel
