#pragma once
// A two-way message channel between the tool and a controlling program on the same
// computer. Each side owns a named inbox (a Unix datagram socket in a folder only the
// user can open) and writes into the inbox the other side created. Datagrams keep
// message boundaries, so the channel needs no framing of its own.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "formats/Tick.h"

namespace zentrel {

// Folder of the endpoints: $XDG_RUNTIME_DIR/zentrel, else /tmp/zentrel-<uid>.
std::string ChannelFolderPath();
// The folder ready for use: created 0700 when missing (create true), a real folder
// owned by this user and closed to others (a looser mode of our own folder is
// tightened). Empty when it cannot be used safely.
std::string PrepareChannelFolder(bool create);

class TMailSlot {
public:
    // Reports waiting for a full peer are bounded; beyond this the newest are dropped.
    static constexpr std::size_t kMaxBacklogBytes = 8u << 20;

    TMailSlot() = default;
    ~TMailSlot();
    TMailSlot(const TMailSlot&) = delete;
    TMailSlot& operator=(const TMailSlot&) = delete;

    // Ignored while that side is open.
    void SetReadName(std::string_view name);
    void SetWriteName(std::string_view name);
    std::string ReadName() const;
    std::string WriteName() const;

    bool IsReadOpen() const;
    bool IsWriteOpen() const;

    // Creates the inbox, mode 0600. False when the name is invalid or in use by a live
    // endpoint; a socket left behind by a process that died is replaced.
    bool OpenRead();
    // Why the last OpenRead failed, in the user's terms ("in use by another
    // process", ...); empty after a success.
    std::string OpenReadError() const;
    // The path the inbox has, or would have, in the channel folder.
    std::string ReadPath() const;
    // Connects to the other side's inbox; false when nobody has created it.
    bool OpenWrite();
    void CloseRead();
    void CloseWrite();

    // Sends text as one message; never blocks. While the peer's queue is full the
    // message waits, in order, in our own backlog and goes out as the peer drains
    // (Flush). A message with a replaceKey supersedes a waiting one with the same key
    // (a newer progress value makes the older one pointless). With the outbox closed,
    // or the peer gone, the message is dropped.
    void Write(std::string_view text, std::string_view replaceKey = {});
    // One whole waiting message; false at once when there is none.
    bool Read(std::string& text);

    // Sends as much of the backlog as the peer takes now.
    void Flush();
    // Waits for a message in the inbox, for room at the peer while the backlog is
    // not empty, for a message that joins the backlog, or for Interrupt; with a
    // time-out, at most that long.
    void Wait(std::optional<std::uint32_t> timeoutMs = std::nullopt);
    // Any thread: ends the current or next Wait at once.
    void Interrupt() { wake_.Signal(); }
    // Sends the backlog, waiting up to timeoutMs for the peer to take it; true when
    // nothing is left waiting.
    bool Drain(std::uint32_t timeoutMs);
    // Messages waiting for the peer.
    std::size_t Backlog() const;

private:
    enum class TSendResult { Sent, Full, Gone };
    TSendResult SendOne(const std::string& text);
    void FlushLocked();
    int WaitFd() const;

    struct TQueued {
        std::string Key;
        std::string Text;
    };

    // The inbox belongs to the reading thread once open; the names and the outbox
    // are shared with the writing thread under the lock.
    mutable std::mutex lock_;
    std::string readName_;
    std::string writeName_;
    std::string readPath_;
    std::string openReadError_;
    std::string writePath_;
    int readFd_ = -1;
    int writeFd_ = -1;
    std::uint64_t readDev_ = 0;
    std::uint64_t readIno_ = 0;
    std::deque<TQueued> backlog_;
    std::size_t backlogBytes_ = 0;
    // Ends a Wait: Interrupt, or a backlog that the waiting thread must now watch.
    TWakeup wake_;
};

} // namespace zentrel
