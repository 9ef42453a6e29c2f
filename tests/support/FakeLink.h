/*
 * Stands in for a TComLink device. Each SendRaw is recorded, and when a Responder is set its reply
 * is fed straight back through Receive before SendRaw returns. Received text collects in a buffer
 * that ReadRaw hands over in full, and the handler set with SetOnRawData is told of each arrival.
 * One mutex guards the sent list and the receive buffer; line settings and modem signals are plain
 * fields that tests set or read.
 */
#pragma once
// A scripted device behind TCombuffer for engine and buffer tests: records every
// transmission and answers through a responder, synchronously.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "comms/ComLink.h"

namespace zentrel::test {

class FakeLink : public TComLink {
public:
    // Called for every transmission; return the text the device answers (may be empty).
    std::function<std::string(const std::string& sent)> Responder;

    // Returns a copy taken under the lock.
    std::vector<std::string> Sent() const {
        std::lock_guard<std::mutex> lock(m_);
        return sent_;
    }
    void ClearSent() {
        std::lock_guard<std::mutex> lock(m_);
        sent_.clear();
    }
    // Device text arriving on the link.
    void Receive(const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(m_);
            rx_ += text;
        }
        // The handler runs after the lock is released, so it can call ReadRaw, which takes the
        // same mutex, without deadlocking.
        if (onRawData_)
            onRawData_();
    }

    void SetComPort(const std::string& p) override { ComPort = p; }
    void SetBaudRate(std::int32_t b) override { BaudRate = b; }
    void SetConType(TConnectionType t) override {
        // Changing the connection type closes the link first; setting the same type leaves it
        // open.
        if (t != ConType)
            Close();
        ConType = t;
    }
    TConnectionType GetConType() const override { return ConType; }
    void SetRawMode(bool r) override { RawMode = r; }
    void SetRemoteIP(const std::string& ip) override { RemoteIP = ip; }
    void SetRemotePort(std::int32_t p) override { RemotePort = p; }
    void SetLocalPort(std::int32_t p) override { LocalPort = p; }
    bool Open() override {
        // OpenCount counts every attempt; OpenResult decides whether the link ends up open.
        ++OpenCount;
        Opened = OpenResult;
        return OpenResult;
    }
    void Close() override { Opened = false; }
    bool IsOpen() const override { return Opened; }

    void SendRaw(const std::string& text) override {
        {
            std::lock_guard<std::mutex> lock(m_);
            sent_.push_back(text);
        }
        // The Responder sees the text after it is recorded; an empty reply means the device stays
        // silent.
        if (Responder) {
            std::string reply = Responder(text);
            if (!reply.empty())
                Receive(reply);
        }
    }
    std::string ReadRaw() override {
        std::lock_guard<std::mutex> lock(m_);
        std::string out;
        // Swapping hands over everything received so far and leaves the buffer empty.
        out.swap(rx_);
        return out;
    }
    void SetOnRawData(std::function<void()> handler) override { onRawData_ = std::move(handler); }

    void SetDTR(bool on) override { DTR = on; }
    void SetRTS(bool on) override { RTS = on; }
    bool GetCTS() override { return CTS; }
    bool GetDSR() override { return DSR; }
    bool GetRing() override { return Ring; }
    bool GetRLSD() override { return RLSD; }

    void RequestPresence() override {
        // Vars[0] is reset before the query, so CheckPresence stays false until a test stores a
        // nonzero answer there.
        Vars[0] = 0;
        SendRaw("?");
    }
    bool CheckPresence() override { return Vars[0] != 0; }
    // Only the lowest index bit counts, so index 2 reads Vars[0].
    std::uint16_t GetVarValue(int index) override { return Vars[index & 1]; }
    void WriteVar(int index, std::uint16_t value) override {
        // Sends the decimal value followed by '?' for variable 0 or yU for any other index;
        // WriteVar(1, 254) sends 254yU.
        SendRaw(std::to_string(value) + (index == 0 ? "?" : "yU"));
    }
    void SetPollPaused(bool p) override { PollPaused = p; }
    void SetQueryOnFound(bool q) override { QueryOnFound = q; }

    std::string ComPort;
    std::int32_t BaudRate = 9600;
    TConnectionType ConType = TConnectionType::ctNONE;
    bool RawMode = false;
    std::string RemoteIP = "192.168.0.10";
    std::int32_t RemotePort = 10500;
    std::int32_t LocalPort = 10000;
    bool OpenResult = true;
    bool Opened = false;
    int OpenCount = 0;
    bool DTR = false, RTS = false, CTS = false, DSR = false, Ring = false, RLSD = false;
    std::uint16_t Vars[2] = {0, 0};
    bool PollPaused = false;
    bool QueryOnFound = true;

private:
    // Mutable so the const Sent can lock it.
    mutable std::mutex m_;
    std::vector<std::string> sent_;
    std::string rx_;
    std::function<void()> onRawData_;
};

} // namespace zentrel::test
