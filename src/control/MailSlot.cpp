/*
 * Implements the channel with Unix datagram sockets in a per-user folder. OpenRead binds this
 * side's inbox under an exclusive flock on the folder, replacing a socket file only when a
 * connection to it is refused, and records its device and inode so CloseRead unlinks only that
 * file. OpenWrite connects to the peer's inbox; Write appends to a bounded backlog that
 * FlushLocked sends in order until the peer's queue is full. Wait polls the inbox, the outbox
 * while a backlog exists, and the wakeup, with lock_ released during the poll; Drain flushes and
 * polls until the backlog is empty or the time runs out.
 */
#include "control/MailSlot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "formats/Tick.h"

namespace zentrel {

namespace {

// The name becomes one path component inside the folder, so dot names, slashes and NUL are
// refused.
bool ValidName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
        if (c == '/' || c == '\0')
            return false;
    return true;
}

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // A path of sizeof sun_path characters or more is refused, which leaves at least one zero byte
    // after the copied path.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

int ConnectTo(int fd, const sockaddr_un& addr) {
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Someone is reading at path. A socket file whose owner died refuses connections.
bool IsLiveEndpoint(const sockaddr_un& addr) {
    int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true; // cannot tell: never replace what might be alive
    // Success or any error other than ECONNREFUSED counts as alive, so only a file that clearly
    // refuses is treated as stale.
    bool live = ConnectTo(probe, addr) == 0 || errno != ECONNREFUSED;
    ::close(probe);
    return live;
}

bool PeerGone(int err) {
    // The reading side is absent or closed; SendOne tries one reconnect for these errors.
    return err == ECONNREFUSED || err == ECONNRESET || err == ENOTCONN || err == EPIPE ||
           err == ENOENT;
}

// Serialises the check-and-replace of stale endpoints between processes.
class TFolderLock {
public:
    explicit TFolderLock(const std::string& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // Exclusive lock on the folder itself, retried on EINTR; blocks until another process
        // holding it lets go. If open failed, Held reports false.
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) < 0 && errno == EINTR) {
            }
    }
    ~TFolderLock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_;
};

// Why the channel folder cannot be used, for the operator.
std::string FolderProblem(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) < 0)
        return "folder " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "folder " + folder + " is not a folder";
    if (st.st_uid != ::geteuid())
        return "folder " + folder + " belongs to another user";
    // Reached when the path is a folder owned by this user, so the remaining refusal is its mode.
    return "folder " + folder + " is open to other users and cannot be made private";
}

} // namespace

std::string ChannelFolderPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute XDG_RUNTIME_DIR is used; otherwise, for uid 1000, the folder is
    // /tmp/zentrel-1000.
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/zentrel";
    return "/tmp/zentrel-" + std::to_string(::geteuid());
}

std::string PrepareChannelFolder(bool create) {
    std::string folder = ChannelFolderPath();
    // An existing folder is accepted here and checked like a new one below.
    if (create && ::mkdir(folder.c_str(), 0700) < 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // lstat does not follow links, so a symlink at the path is refused rather than used; the owner
    // must be the effective user.
    if (::lstat(folder.c_str(), &st) < 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    // Any group or other bit is removed: for example 0755 becomes 0700, and the folder is refused
    // if chmod fails.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) < 0)
        return {};
    return folder;
}

TMailSlot::~TMailSlot() {
    CloseRead();
    CloseWrite();
}

void TMailSlot::SetReadName(std::string_view name) {
    std::lock_guard<std::mutex> guard(lock_);
    // Kept while open so ReadPath still names the socket that is bound.
    if (readFd_ < 0)
        readName_ = name;
}

void TMailSlot::SetWriteName(std::string_view name) {
    std::lock_guard<std::mutex> guard(lock_);
    if (writeFd_ < 0)
        writeName_ = name;
}

std::string TMailSlot::ReadName() const {
    std::lock_guard<std::mutex> guard(lock_);
    return readName_;
}

std::string TMailSlot::WriteName() const {
    std::lock_guard<std::mutex> guard(lock_);
    return writeName_;
}

bool TMailSlot::IsReadOpen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return readFd_ >= 0;
}

bool TMailSlot::IsWriteOpen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return writeFd_ >= 0;
}

bool TMailSlot::OpenRead() {
    std::lock_guard<std::mutex> guard(lock_);
    // Every failure path stores its reason for OpenReadError.
    auto fail = [this](std::string why) {
        openReadError_ = std::move(why);
        return false;
    };
    if (readFd_ >= 0)
        return fail("already open");
    if (!ValidName(readName_))
        return fail("invalid name '" + readName_ + "'");
    // Taken before preparing so the error can name the path even when PrepareChannelFolder returns
    // empty.
    const std::string wanted = ChannelFolderPath();
    std::string folder = PrepareChannelFolder(true);
    if (folder.empty())
        return fail(FolderProblem(wanted));
    std::string path = folder + "/" + readName_;
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
        return fail("socket path too long");
    // Held through bind, unlink and rebind, so two processes cannot both judge the same file stale
    // and both bind there; released when it goes out of scope.
    TFolderLock folderLock(folder);
    if (!folderLock.Held())
        return fail(FolderProblem(folder));
    // Non-blocking, so Read returns at once on an empty inbox.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(std::strerror(errno));
    auto bindIt = [&] { return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr); };
    if (bindIt() < 0) {
        const int bindErrno = errno;
        struct stat st {};
        const bool socketFile = ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
        const bool live = bindErrno == EADDRINUSE && socketFile && IsLiveEndpoint(addr);
        // Stale means all three: the name is taken, the file is a socket, and connecting to it is
        // refused; only then is it unlinked and bound once more.
        bool stale = bindErrno == EADDRINUSE && socketFile && !live;
        if (!stale || ::unlink(path.c_str()) < 0 || bindIt() < 0) {
            // After a failed replacement, errno comes from unlink or the second bind; otherwise
            // the first bind's error is reported.
            const int error = stale ? errno : bindErrno;
            ::close(fd);
            if (live)
                return fail("in use by another process");
            if (bindErrno == EADDRINUSE && !socketFile)
                return fail("a file that is no channel has its name");
            return fail(std::strerror(error));
        }
    }
    struct stat st {};
    // lstat supplies the device and inode that CloseRead compares; on failure the new file is
    // removed so no inbox is left half made.
    if (::chmod(path.c_str(), 0600) < 0 || ::lstat(path.c_str(), &st) < 0) {
        const int error = errno;
        ::unlink(path.c_str());
        ::close(fd);
        return fail(std::strerror(error));
    }
    openReadError_.clear();
    readFd_ = fd;
    readPath_ = path;
    readDev_ = st.st_dev;
    readIno_ = st.st_ino;
    return true;
}

std::string TMailSlot::OpenReadError() const {
    std::lock_guard<std::mutex> guard(lock_);
    return openReadError_;
}

std::string TMailSlot::ReadPath() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ChannelFolderPath() + "/" + readName_;
}

bool TMailSlot::OpenWrite() {
    std::lock_guard<std::mutex> guard(lock_);
    if (writeFd_ >= 0 || !ValidName(writeName_))
        return false;
    // The writer never creates the folder; only OpenRead does.
    std::string folder = PrepareChannelFolder(false);
    if (folder.empty())
        return false;
    std::string path = folder + "/" + writeName_;
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // Connecting fixes the destination of every send and fails when no socket is bound at the
    // path.
    if (ConnectTo(fd, addr) < 0) {
        ::close(fd);
        return false;
    }
    writeFd_ = fd;
    writePath_ = path;
    return true;
}

void TMailSlot::CloseRead() {
    std::lock_guard<std::mutex> guard(lock_);
    if (readFd_ < 0)
        return;
    // Unlink before closing, and only our own file: once closed, another process may
    // take the name over as a stale endpoint and bind its own socket there.
    struct stat st {};
    if (::lstat(readPath_.c_str(), &st) == 0 && st.st_dev == readDev_ && st.st_ino == readIno_)
        ::unlink(readPath_.c_str());
    ::close(readFd_);
    readFd_ = -1;
}

void TMailSlot::CloseWrite() {
    std::lock_guard<std::mutex> guard(lock_);
    if (writeFd_ < 0)
        return;
    ::close(writeFd_);
    writeFd_ = -1;
    // Waiting messages are discarded with the outbox that was to carry them.
    backlog_.clear();
    backlogBytes_ = 0;
}

TMailSlot::TSendResult TMailSlot::SendOne(const std::string& text) {
    bool reconnected = false;
    for (;;) {
        // MSG_DONTWAIT keeps each call non-blocking; MSG_NOSIGNAL turns a vanished peer into an
        // error instead of a signal.
        ssize_t n = ::send(writeFd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0)
            return TSendResult::Sent;
        int err = errno;
        if (err == EINTR)
            continue;
        // The peer's queue is full or memory is short: the message stays queued for a later flush.
        if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS || err == ENOMEM)
            return TSendResult::Full;
        if (!PeerGone(err))
            return TSendResult::Sent; // this message can never go (too large...): skip it
        // The peer may have been restarted under the same name: follow it once.
        sockaddr_un addr;
        // Only one reconnect per message: a peer restarted under the same name is reached on the
        // second try, while a second refusal gives Gone.
        if (reconnected || !MakeAddress(writePath_, addr) || ConnectTo(writeFd_, addr) < 0)
            return TSendResult::Gone;
        reconnected = true;
    }
}

void TMailSlot::FlushLocked() {
    // Stops at the first Full to keep order; Gone drops the whole backlog because the peer is
    // absent.
    while (!backlog_.empty() && writeFd_ >= 0) {
        switch (SendOne(backlog_.front().Text)) {
        case TSendResult::Sent:
            backlogBytes_ -= backlog_.front().Text.size();
            backlog_.pop_front();
            break;
        case TSendResult::Full: return;
        case TSendResult::Gone:
            backlog_.clear();
            backlogBytes_ = 0;
            return;
        }
    }
}

void TMailSlot::Write(std::string_view text, std::string_view replaceKey) {
    std::lock_guard<std::mutex> guard(lock_);
    if (writeFd_ < 0)
        return;
    if (!replaceKey.empty()) {
        // Every waiting entry with the key is removed, wherever it stands, and the new one goes to
        // the back. For example, [progress:1=10, text] plus progress:1=20 gives [text,
        // progress:1=20].
        for (auto it = backlog_.begin(); it != backlog_.end();) {
            if (it->Key == replaceKey) {
                backlogBytes_ -= it->Text.size();
                it = backlog_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Checked after replacement has freed bytes: with the backlog 10 bytes under 8388608, a
    // 20-byte message is dropped.
    if (backlogBytes_ + text.size() > kMaxBacklogBytes)
        return;
    const bool waiting = !backlog_.empty();
    backlog_.push_back({std::string(replaceKey), std::string(text)});
    backlogBytes_ += text.size();
    // The new message is queued before flushing, so it never overtakes older waiting ones.
    FlushLocked();
    // A new backlog: the reader's wait must watch for room at the peer.
    if (!waiting && !backlog_.empty())
        wake_.Signal();
}

bool TMailSlot::Read(std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    if (readFd_ < 0)
        return false;
    // MSG_TRUNC makes the peek report the real size of the next datagram.
    ssize_t size = ::recv(readFd_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    // Fails, with EAGAIN, when the inbox is empty; a zero-length datagram reads as empty text.
    if (size < 0)
        return false;
    std::string message(static_cast<std::size_t>(size), '\0');
    ssize_t n = ::recv(readFd_, message.data(), message.size(), MSG_DONTWAIT);
    if (n < 0)
        return false;
    // The count actually received sets the final length.
    message.resize(static_cast<std::size_t>(n));
    text = std::move(message);
    return true;
}

void TMailSlot::Flush() {
    std::lock_guard<std::mutex> guard(lock_);
    FlushLocked();
}

int TMailSlot::WaitFd() const {
    // Watched only while messages wait: an idle outbox is nearly always writable and would end
    // every Wait at once. Callers hold lock_.
    return backlog_.empty() ? -1 : writeFd_;
}

void TMailSlot::Wait(std::optional<std::uint32_t> timeoutMs) {
    pollfd fds[3];
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The descriptors are copied under the lock, which is released before poll so Write and
        // Interrupt can run during the wait.
        fds[0] = {readFd_, POLLIN, 0};
        fds[1] = {WaitFd(), POLLOUT, 0};
        fds[2] = {wake_.Fd(), POLLIN, 0};
    }
    // Negative descriptors are skipped by poll. A wake seen by this wait is used up.
    if (!wake_.Signalled())
        ::poll(fds, 3, timeoutMs ? static_cast<int>(*timeoutMs) : -1);
    wake_.Reset();
}

bool TMailSlot::Drain(std::uint32_t timeoutMs) {
    // The deadline is on the 32-bit tick counter; TickReached decides when it has passed.
    std::uint32_t deadline = GetTickCount() + timeoutMs;
    for (;;) {
        pollfd fd;
        {
            std::lock_guard<std::mutex> guard(lock_);
            FlushLocked();
            if (backlog_.empty())
                return true;
            // Waits for room at the peer for at most the time left, then loops to flush again.
            fd = {writeFd_, POLLOUT, 0};
        }
        std::uint32_t now = GetTickCount();
        if (TickReached(now, deadline))
            return false;
        ::poll(&fd, 1, static_cast<int>(deadline - now));
    }
}

std::size_t TMailSlot::Backlog() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Counts messages, not bytes.
    return backlog_.size();
}

} // namespace zentrel
