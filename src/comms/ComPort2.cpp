/*
 * Opens a serial device through QSerialPort, applies the line settings and hands received bytes to
 * ReceiveCallBack, either as they come or cut at the terminator. A copy of the device handle kept
 * under fdLock_ lets the modem-line operations work from other threads, and Write goes through
 * tx_, which gets the handle in Open and loses it in Close. Qt errors call OnError and close the
 * port when the device is gone or its other end hung up. A timer polls the modem lines while open,
 * but only when a change handler was set at Open.
 */
#include "comms/ComPort2.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <cctype>
#include <poll.h>
#include <sys/ioctl.h>

namespace zentrel {

std::vector<std::string> EnumComPorts() {
    std::vector<std::string> list;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        list.push_back(info.portName().toStdString());
    return list;
}

// For example "COM3" has digits "3" and gives "/dev/ttyS2"; "COM0", "COMx" or a bare "COM" fall
// through to "/dev/" plus the name.
std::string ComPortDevicePath(const std::string& port) {
    if (!port.empty() && port[0] == '/')
        return port;
    if (port.size() > 3 && (port.compare(0, 3, "COM") == 0 || port.compare(0, 3, "com") == 0)) {
        std::string digits = port.substr(3);
        // At most four digits keeps std::stoi inside the int range.
        bool allDigits = digits.size() <= 4;
        for (char c : digits)
            allDigits = allDigits && std::isdigit(static_cast<unsigned char>(c));
        int n = allDigits ? std::stoi(digits) : 0;
        if (n >= 1)
            return "/dev/ttyS" + std::to_string(n - 1);
    }
    return "/dev/" + port;
}

TComPort2::TComPort2(QObject* parent) : QObject(parent), port_(std::make_unique<QSerialPort>()) {
    connect(port_.get(), &QSerialPort::readyRead, this, &TComPort2::DataReady);
    connect(port_.get(), &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        // Errors while not opened, such as those of a failed open, are ignored.
        if (!opened_ || e == QSerialPort::NoError)
            return;
        if (OnError)
            OnError();
        // The device went away: a dead handle would only report errors from now on.
        // A line whose other end hung up (a pseudo-terminal whose master closed)
        // reads as end-of-file and reaches us as a read error: left open, it would
        // wake the event loop for ever.
        if (e == QSerialPort::ResourceError || (e == QSerialPort::ReadError && HungUp()))
            Close();
    });
    modemTimer_.setInterval(kModemPollMs);
    connect(&modemTimer_, &QTimer::timeout, this, &TComPort2::PollModem);
}

QObject* TComPort2::QtPort() const {
    return port_.get();
}

TComPort2::~TComPort2() {
    // Cleared first so the Close below calls neither handler while the owner is being destroyed.
    ReceiveCallBack = nullptr;
    OnPortClose = nullptr;
    Close();
}

void TComPort2::SetTerminator(const std::string& text) {
    std::string result;
    // The first character is skipped unread; each '#'-separated piece is an optional sign and one
    // to nine digits, of which the low byte is kept. "#13#10" gives CR LF, "#269" gives 269 & 0xFF
    // = 13, "#-1" gives 255.
    std::size_t pos = text.empty() ? 0 : 1;
    while (pos < text.size()) {
        std::size_t next = text.find('#', pos);
        std::string piece =
            text.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        pos = next == std::string::npos ? text.size() : next + 1;
        std::size_t digits = (!piece.empty() && (piece[0] == '-' || piece[0] == '+')) ? 1 : 0;
        // Nine digits at most keeps std::stol in range.
        bool ok = piece.size() > digits && piece.size() - digits <= 9;
        for (std::size_t i = digits; ok && i < piece.size(); ++i)
            ok = std::isdigit(static_cast<unsigned char>(piece[i])) != 0;
        if (!ok) {
            terminator_ = "\r\n";
            throw EComError("Illegal terminator String.\rformat : #<asciicode>#<asciicode>#<...>"
                            "\rexample: #13#10");
        }
        result += static_cast<char>(std::stol(piece) & 0xFF);
    }
    if (result.empty()) {
        // An empty terminator would never deliver anything: fall back to CR LF.
        terminator_ = "\r\n";
        throw EComError("Terminator String cannot be empty!");
    }
    terminator_ = result;
}

// Reverses SetTerminator: each byte as '#' and its unsigned decimal, so CR LF reads "#13#10".
std::string TComPort2::Terminator() const {
    std::string out;
    for (char c : terminator_)
        out += "#" + std::to_string(static_cast<unsigned char>(c));
    return out;
}

void TComPort2::Open() {
    if (opened_)
        return;
    port_->setPortName(QString::fromStdString(ComPortDevicePath(Port)));
    if (!port_->open(QIODevice::ReadWrite))
        throw EComError("TCOMPORT : cannot open " + Port + "\r\n" +
                        port_->errorString().toStdString());
    port_->setFlowControl(QSerialPort::NoFlowControl);
    // Zero or a negative size becomes 0, which QSerialPort treats as an unlimited read buffer.
    port_->setReadBufferSize(WinQSizeIn > 0 ? WinQSizeIn : 0);
    {
        std::lock_guard<std::mutex> lock(fdLock_);
        // This copy is what SetLine, GetLine, PollModem and HungUp use, so they never touch the Qt
        // object.
        fd_ = static_cast<int>(port_->handle());
    }
    tx_.Publish(static_cast<int>(port_->handle()));
    pending_.clear();
    ApplyLineSettings();
    // The system raises DTR and RTS on open; the device must see them low.
    port_->clear(QSerialPort::AllDirections);
    // Lines are dropped only after fd_ is set, since SetLine does nothing without a handle.
    SetLine(TIOCM_DTR, false);
    SetLine(TIOCM_RTS, false);
    opened_ = true;
    // -1 makes the first poll record the lines without firing any handler.
    lastModem_ = -1;
    // The lines are polled only for someone who listens: an idle port wakes nobody.
    if (OnCTSChanged || OnDSRChanged || OnRingChanged || OnRLSDChanged)
        modemTimer_.start();
    if (OnPortOpen)
        OnPortOpen();
}

void TComPort2::Close() {
    if (!opened_)
        return;
    // The timer and both handle copies go before port_->close(), so no other thread writes or
    // calls ioctl on a descriptor that is being closed.
    modemTimer_.stop();
    tx_.Withdraw();
    {
        std::lock_guard<std::mutex> lock(fdLock_);
        fd_ = -1;
    }
    port_->close();
    opened_ = false;
    // A partial message of this session must not join the first one of the next.
    pending_.clear();
    if (OnPortClose)
        OnPortClose();
}

void TComPort2::SetBaud(std::int32_t baud) {
    baud_ = baud;
    if (opened_)
        ApplyLineSettings();
}

void TComPort2::ApplyLineSettings() {
    port_->setBaudRate(baud_);
    port_->setDataBits(
        static_cast<QSerialPort::DataBits>(DataBits >= 5 && DataBits <= 8 ? DataBits : 8));
    switch (Parity) {
    case TParity::ptNONE: port_->setParity(QSerialPort::NoParity); break;
    case TParity::ptODD: port_->setParity(QSerialPort::OddParity); break;
    case TParity::ptEVEN: port_->setParity(QSerialPort::EvenParity); break;
    case TParity::ptMARK: port_->setParity(QSerialPort::MarkParity); break;
    case TParity::ptSPACE: port_->setParity(QSerialPort::SpaceParity); break;
    }
    switch (StopBits) {
    case TStopBit::sbONE: port_->setStopBits(QSerialPort::OneStop); break;
    case TStopBit::sbONE5: port_->setStopBits(QSerialPort::OneAndHalfStop); break;
    case TStopBit::snTWO: port_->setStopBits(QSerialPort::TwoStop); break;
    }
}

void TComPort2::Flush() {
    if (!opened_)
        return;
    port_->clear(QSerialPort::AllDirections);
    SetLine(TIOCM_DTR, false);
    SetLine(TIOCM_RTS, false);
}

bool TComPort2::Write(const std::string& text) {
    return tx_.Send(text.data(), text.size(), [] {}).Result == TTxDescriptor::TResult::Sent;
}

void TComPort2::DataReady() {
    // Read before the checks so Qt's buffer is drained even when the bytes are dropped.
    QByteArray bytes = port_->readAll();
    if (bytes.isEmpty() || !opened_ || !ReceiveCallBack)
        return;
    std::string data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (ReceiveMode == TReceiveMode::rmRAW) {
        ReceiveCallBack(data);
        return;
    }
    pending_ += data;
    // Every complete message goes out now; none waits for a later chunk.
    std::size_t pos;
    // ReceiveCallBack is checked on each pass because a callback may clear it. With terminator CR
    // LF and pending "A\r\nB", "A\r\n" goes out terminator included and "B" waits.
    while (ReceiveCallBack && !terminator_.empty() &&
           (pos = pending_.find(terminator_)) != std::string::npos) {
        std::string message = pending_.substr(0, pos + terminator_.size());
        pending_.erase(0, pos + terminator_.size());
        ReceiveCallBack(message);
    }
}

bool TComPort2::HungUp() {
    std::lock_guard<std::mutex> lock(fdLock_);
    if (fd_ < 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout only inspects the state; hang-up or error flags mean the other end is gone.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void TComPort2::PollModem() {
    int bits = 0;
    {
        std::lock_guard<std::mutex> lock(fdLock_);
        if (fd_ < 0 || ioctl(fd_, TIOCMGET, &bits) != 0)
            return;
    }
    // The XOR holds exactly the lines that differ from the previous poll.
    int changed = lastModem_ < 0 ? 0 : (bits ^ lastModem_);
    lastModem_ = bits;
    struct Line {
        int bit;
        std::function<void(bool)>* handler;
    };
    // TIOCM_CAR is the carrier line reported as RLSD.
    for (Line line : {Line{TIOCM_CTS, &OnCTSChanged}, Line{TIOCM_DSR, &OnDSRChanged},
                      Line{TIOCM_CAR, &OnRLSDChanged}, Line{TIOCM_RNG, &OnRingChanged}}) {
        if ((changed & line.bit) && *line.handler)
            (*line.handler)((bits & line.bit) != 0);
    }
}

void TComPort2::SetLine(int bit, bool on) {
    std::lock_guard<std::mutex> lock(fdLock_);
    // With the port closed the call has no effect.
    if (fd_ >= 0)
        ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

bool TComPort2::GetLine(int bit) {
    std::lock_guard<std::mutex> lock(fdLock_);
    int bits = 0;
    if (fd_ < 0 || ioctl(fd_, TIOCMGET, &bits) != 0)
        return false;
    return (bits & bit) != 0;
}

void TComPort2::SetDTR(bool on) {
    SetLine(TIOCM_DTR, on);
}
void TComPort2::SetRTS(bool on) {
    SetLine(TIOCM_RTS, on);
}
bool TComPort2::GetCTS() {
    return GetLine(TIOCM_CTS);
}
bool TComPort2::GetDSR() {
    return GetLine(TIOCM_DSR);
}
bool TComPort2::GetRing() {
    return GetLine(TIOCM_RNG);
}
bool TComPort2::GetRLSD() {
    return GetLine(TIOCM_CAR);
}

} // namespace zentrel
