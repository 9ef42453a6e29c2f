#pragma once
// The receive side of the open link, handed by the driver (Qt thread) to the engine
// thread for a run. The engine thread watches the descriptor in its one blocking
// wait and reads it itself, so a reply reaches the engine without a pass through
// the Qt thread. The driver takes it back before the descriptor may close; the
// engine thread gives it back when the link ended or failed under it, so the
// driver's own handling of a closed or failed link still runs.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "formats/Tick.h"

namespace zentrel {

class TLinkReader {
public:
    // Reads what the descriptor holds (revents as poll reported them) and hands it
    // on as a reception of the driver would; false when the link ended or failed.
    using TRead = std::function<bool(short revents)>;
    struct TWatch {
        int Fd;       // the link, -1 when nothing is handed over
        int ChangeFd; // readable when the hand-over changed
    };

    // Qt thread. Replaces what was published before.
    void Publish(int fd, TRead read);
    // Qt thread. On return no engine thread watches or reads the descriptor.
    void Withdraw();
    bool Published() const;
    // Run on the engine thread after it gave the link back; must not block.
    std::function<void()> OnGiveBack;

    // Engine thread: around one wait.
    TWatch Begin();
    // revents: what the wait reported for TWatch::Fd.
    void End(short revents);

private:
    // Ends the hand-over and waits until a watching engine thread has left the
    // wait it is in (it then no longer sees the descriptor).
    void Retire(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_;
    std::condition_variable idle_;
    bool active_ = false;
    std::uint64_t waits_ = 0; // waits ended so far
    int fd_ = -1;
    TRead read_;
    TWakeup changed_;
};

} // namespace zentrel
