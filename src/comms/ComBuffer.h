#pragma once
// The one channel between the engines (sequencer thread) and the connection
// driver (GUI thread): received text, reply-line framing, progress records and
// serialised transmissions; and the one blocking wait of the engine thread.
//
// A look into the received text may wait: until more text arrives, until a
// deadline on the tick clock the engine hands over, or until Wake (a request of
// the operator) — whichever comes first. Nothing is polled in time slices.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "comms/ComLink.h"
#include "formats/IntelHex.h"
#include "formats/Tick.h"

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
    // A tick count a wait ends at; none: only new text or Wake end it.
    using TUntil = std::optional<std::uint32_t>;

    // 1-based position of pattern, 0 when absent. With wait, an absent pattern is
    // looked for again as text arrives, until the deadline or a wake.
    int Find(const std::string& pattern, bool wait, TUntil until = std::nullopt);
    // With wait and no text, waits for text as Find does.
    bool HasData(bool wait, TUntil until = std::nullopt);
    // count characters from 1-based position (fewer at the end).
    std::string Extract(int position, int count) const;
    void Delete(int position, int count);
    void Send(const std::string& text);
    void SendLine(const std::string& text) { Send(text + '\r'); }
    // Consumes at most one reply line; true when LastRecord holds a reply for the
    // engine. With wait, waits for a line end as Find does.
    bool ReadRecord(bool wait, TUntil until = std::nullopt);
    // Waits until text arrived since the last look (true), the deadline or a wake.
    // Also ends when the driver updated a protocol variable.
    bool WaitData(TUntil until);
    // Waits until the tick count reaches until; false when a wake came first.
    bool SleepUntil(std::uint32_t until);

    // Any thread: ends the current wait and every later one at once, until
    // ResetWake; the engine thread then looks at what was requested.
    void Wake() { wake_.Signal(); }
    void ResetWake() { wake_.Reset(); }
    bool Woken() const { return wake_.Signalled(); }

    // Driver's OnRawData handler (GUI thread, or the thread that reads the link).
    void DriverData();

    const THexRecord& LastRecord() const { return lastRecord_; }
    TComLink& Driver() { return *driver_; }

    std::function<void(int index, int value)> OnProgressTotal;
    std::function<void(int index, int value)> OnProgressPosition;

private:
    mutable std::mutex rxLock_;
    std::mutex txLock_;
    // Readable while text arrived (on another thread) that no wait has seen yet.
    TWakeup dataEvent_;
    TWakeup wake_;
    // The thread in WaitData: text it reads off the link itself needs no signal.
    std::atomic<std::thread::id> waiting_{};
    bool readHere_ = false; // set by DriverData on the waiting thread

    std::string rxText_;
    std::unique_ptr<TComLink> driver_;
    THexRecord lastRecord_;
};

} // namespace zentrel
