#pragma once
// What the message buffer, the engines and the sequencer need of the connection
// driver. The Qt driver implements it; tests use a scripted double.
//
// Threads: settings, Open/Close and the receive side run on the GUI thread.
// SendRaw, the modem-line operations and the variable operations are called from
// the sequencer thread and must be safe there.
#include <cstdint>
#include <functional>
#include <string>

#include "comms/LinkReader.h"

namespace zentrel {

enum class TConnectionType : std::uint8_t { ctNONE = 0, ctRS232 = 1, ctUDP = 2, ctTCP = 3 };

class TComLink {
public:
    virtual ~TComLink() = default;

    // Link settings (GUI thread). Each change closes an open link and reopens it.
    virtual void SetComPort(const std::string& port) = 0;
    virtual void SetBaudRate(std::int32_t baud) = 0;
    virtual void SetConType(TConnectionType type) = 0;
    virtual TConnectionType GetConType() const = 0;
    virtual void SetRawMode(bool raw) = 0;
    virtual void SetRemoteIP(const std::string& ip) = 0;
    virtual void SetRemotePort(std::int32_t port) = 0;
    virtual void SetLocalPort(std::int32_t port) = 0;
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Traffic. SendRaw transmits in raw mode only; ReadRaw takes the received text.
    virtual void SendRaw(const std::string& text) = 0;
    virtual std::string ReadRaw() = 0;
    // Called after received text was added or a variable line matched: on the GUI
    // thread, or on the waiting thread while it reads the link (SetEngineReads).
    virtual void SetOnRawData(std::function<void()> handler) = 0;
    // GUI thread: with on (a run), the open link's receive side goes to the thread
    // that waits in the message buffer whenever raw mode is on; OnRawData then
    // runs there. Off: the driver reads on the GUI thread.
    virtual void SetEngineReads(bool on) { (void)on; }
    // What the waiting thread watches and reads; null when the link has none.
    virtual TLinkReader* Reader() { return nullptr; }

    // PC serial control lines; no effect / false without an open serial port.
    virtual void SetDTR(bool on) = 0;
    virtual void SetRTS(bool on) = 0;
    virtual bool GetCTS() = 0;
    virtual bool GetDSR() = 0;
    virtual bool GetRing() = 0;
    virtual bool GetRLSD() = 0;

    // Protocol variables: 0 "DEV", 1 "ZENTREL".
    virtual void RequestPresence() = 0;
    virtual bool CheckPresence() = 0;
    virtual std::uint16_t GetVarValue(int index) = 0;
    virtual void WriteVar(int index, std::uint16_t value) = 0;
    virtual void SetPollPaused(bool paused) = 0;
    virtual void SetQueryOnFound(bool query) = 0;
};

// A link that is never open: what is sent goes nowhere, nothing comes back. The
// base of links that need only a few of the operations (the installation check's
// dry run, benchmarks, fuzzing).
class TNoLink : public TComLink {
public:
    void SetComPort(const std::string&) override {}
    void SetBaudRate(std::int32_t) override {}
    void SetConType(TConnectionType) override {}
    TConnectionType GetConType() const override { return TConnectionType::ctNONE; }
    void SetRawMode(bool) override {}
    void SetRemoteIP(const std::string&) override {}
    void SetRemotePort(std::int32_t) override {}
    void SetLocalPort(std::int32_t) override {}
    bool Open() override { return false; }
    void Close() override {}
    bool IsOpen() const override { return false; }
    void SendRaw(const std::string&) override {}
    std::string ReadRaw() override { return {}; }
    void SetOnRawData(std::function<void()>) override {}
    void SetDTR(bool) override {}
    void SetRTS(bool) override {}
    bool GetCTS() override { return false; }
    bool GetDSR() override { return false; }
    bool GetRing() override { return false; }
    bool GetRLSD() override { return false; }
    void RequestPresence() override {}
    bool CheckPresence() override { return false; }
    std::uint16_t GetVarValue(int) override { return 0; }
    void WriteVar(int, std::uint16_t) override {}
    void SetPollPaused(bool) override {}
    void SetQueryOnFound(bool) override {}
};

} // namespace zentrel
