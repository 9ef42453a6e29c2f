#pragma once
// The RS232 link: a serial port with fixed line settings, raw or terminator-
// delimited receive delivery and the modem lines. Lives on the Qt main thread;
// only Write and the modem-line operations may be called from another thread
// (they work on the device handle under a lock, never on the Qt object).
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "comms/TxDescriptor.h"

class QSerialPort;

namespace zentrel {

class EComError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TParity : std::uint8_t { ptNONE = 0, ptODD = 1, ptEVEN = 2, ptMARK = 3, ptSPACE = 4 };
enum class TStopBit : std::uint8_t { sbONE = 0, sbONE5 = 1, snTWO = 2 };
enum class TReceiveMode : std::uint8_t { rmRAW = 0, rmTERM = 1 };

// Names of the machine's serial ports ("ttyS0", "ttyUSB0", ...), usable as Port.
std::vector<std::string> EnumComPorts();

// Device path of a port name: "COMn" is /dev/ttyS(n-1), a bare name lives in
// /dev, an absolute path is used as it is.
std::string ComPortDevicePath(const std::string& port);

class TComPort2 : public QObject {
    Q_OBJECT
public:
    explicit TComPort2(QObject* parent = nullptr);
    ~TComPort2() override;

    std::string Port;
    bool Opened() const { return opened_; }
    std::int32_t Baud() const { return baud_; }
    // Applies all four line settings at once when open.
    void SetBaud(std::int32_t baud);
    // Applied at the next Open or Baud assignment.
    std::uint8_t DataBits = 8;
    TParity Parity = TParity::ptNONE;
    TStopBit StopBits = TStopBit::sbONE;
    std::int32_t WinQSizeIn = 262144;
    std::int32_t WinQSizeOut = 262144;
    TReceiveMode ReceiveMode = TReceiveMode::rmTERM;
    // "#13#10" form; throws EComError on a bad text (the terminator is then CR LF).
    void SetTerminator(const std::string& text);
    std::string Terminator() const;

    std::function<void()> OnPortOpen;
    std::function<void()> OnPortClose;
    std::function<void(const std::string& data)> ReceiveCallBack;
    // Fired with the new state of the line (true = on); the lines are polled while
    // open when one of these is set at Open.
    std::function<void(bool on)> OnCTSChanged;
    std::function<void(bool on)> OnDSRChanged;
    std::function<void(bool on)> OnRingChanged;
    std::function<void(bool on)> OnRLSDChanged;
    std::function<void()> OnError;

    // Throws EComError "TCOMPORT : cannot open <Port>\r\n<system text>".
    void Open();
    void Close();
    // Purges both queues, then drops DTR and RTS.
    void Flush();
    // Any thread: writes the whole text on the handle (waiting while the system's
    // queue is full); false when the port is closed or the write failed.
    bool Write(const std::string& text);
    // The handle's transmit side, for a caller that records the text under the
    // transmit lock before it is written.
    TTxDescriptor& Transmitter() { return tx_; }
    // For a reader on another thread: the open device's handle (-1 when closed),
    // the Qt object that owns its read notifier, and a delivery of what the Qt
    // object has already read.
    int Handle() {
        std::lock_guard<std::mutex> lock(fdLock_);
        return fd_;
    }
    QObject* QtPort() const;
    void DeliverPending() { DataReady(); }

    // Any thread.
    void SetDTR(bool on);
    void SetRTS(bool on);
    bool GetCTS();
    bool GetDSR();
    bool GetRing();
    bool GetRLSD();

    static constexpr int kModemPollMs = 50;

private:
    void ApplyLineSettings();
    void DataReady();
    void PollModem();
    void SetLine(int bit, bool on);
    bool GetLine(int bit);

    std::unique_ptr<QSerialPort> port_;
    QTimer modemTimer_;
    bool opened_ = false;
    std::int32_t baud_ = 9600;
    std::string terminator_ = "\r\n";
    std::string pending_;
    int lastModem_ = -1;

    // True when the other end of the open line hung up.
    bool HungUp();

    // Guards fd_ against Close while another thread uses the modem lines.
    std::mutex fdLock_;
    int fd_ = -1;
    TTxDescriptor tx_;
};

} // namespace zentrel
