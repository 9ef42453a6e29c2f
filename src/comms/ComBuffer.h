#pragma once
// The one channel between the engines (sequencer thread) and the connection
// driver (GUI thread): received text, reply-line framing, progress records and
// serialised transmissions.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "comms/ComLink.h"
#include "formats/IntelHex.h"

namespace zentrel {

class TCombuffer {
public:
    // Oldest received text is dropped beyond this, so a flooding device cannot exhaust memory.
    static constexpr std::size_t kMaxRxText = 1 << 20;

    explicit TCombuffer(std::unique_ptr<TComLink> driver);
    ~TCombuffer();
    TCombuffer(const TCombuffer&) = delete;
    TCombuffer& operator=(const TCombuffer&) = delete;

    std::string GetText() const;
    void SetText(const std::string& text);
    void Clear() { SetText(std::string()); }
    void Append(const std::string& text);
    // 1-based position of pattern, 0 when absent (then waits up to 1 ms for data when wait).
    int Find(const std::string& pattern, bool wait);
    bool HasData(bool wait);
    // count characters from 1-based position (fewer at the end).
    std::string Extract(int position, int count) const;
    void Delete(int position, int count);
    void Send(const std::string& text);
    void SendLine(const std::string& text) { Send(text + '\r'); }
    // Consumes at most one reply line; true when LastRecord holds a reply for the engine.
    bool ReadRecord(bool wait);
    // Driver's OnRawData handler (GUI thread).
    void DriverData();

    const THexRecord& LastRecord() const { return lastRecord_; }
    TComLink& Driver() { return *driver_; }

    std::function<void(int index, int value)> OnProgressTotal;
    std::function<void(int index, int value)> OnProgressPosition;

private:
    // Waits at most 1 ms for DataEvent and resets it when it was signalled.
    void WaitData();

    mutable std::mutex rxLock_;
    std::mutex txLock_;
    std::mutex eventLock_;
    std::condition_variable dataCond_;
    bool dataEvent_ = false;
    std::string rxText_;
    std::unique_ptr<TComLink> driver_;
    THexRecord lastRecord_;
};

} // namespace zentrel
