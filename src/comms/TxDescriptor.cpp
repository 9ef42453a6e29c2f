/*
 * Publishes a close-on-exec, non-blocking duplicate of a link's descriptor and writes whole texts
 * through it for Send, which holds lock_ around WriteAll. Publish and Withdraw raise withdrawing_
 * before taking lock_, so a writer stuck in the poll loop sees the flag within about kPollSliceMs
 * and gives the lock up instead of waiting out the kStallMs bound. Every close of a published
 * descriptor counts generation_ up, and socket_ and datagram_ choose between sendto, send and
 * write.
 */
#include "comms/TxDescriptor.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentrel {

TTxDescriptor::~TTxDescriptor() {
    Withdraw();
}

bool TTxDescriptor::Publish(int fd, const sockaddr_in* destination) {
    // Raised before waiting for the lock so a blocked writer leaves early; cleared once the lock
    // is held, so the next writer is not cut short.
    withdrawing_ = true;
    std::lock_guard<std::mutex> lock(lock_);
    withdrawing_ = false;
    CloseLocked();
    if (fd < 0)
        return false;
    // The caller keeps its own descriptor; only this copy is closed here, with close-on-exec set
    // from the start.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    // Blocked writes are waited for with poll, so a withdrawal can cut them short.
    int flags = ::fcntl(copy, F_GETFL);
    if (flags >= 0)
        ::fcntl(copy, F_SETFL, flags | O_NONBLOCK);
    struct stat st {};
    socket_ = ::fstat(copy, &st) == 0 && S_ISSOCK(st.st_mode);
    datagram_ = destination != nullptr;
    destination_ = destination ? *destination : sockaddr_in{};
    fd_ = copy;
    published_ = true;
    return true;
}

void TTxDescriptor::Withdraw() {
    withdrawing_ = true;
    std::lock_guard<std::mutex> lock(lock_);
    withdrawing_ = false;
    CloseLocked();
}

std::uint64_t TTxDescriptor::Generation() const {
    std::lock_guard<std::mutex> lock(lock_);
    return generation_;
}

void TTxDescriptor::CloseLocked() {
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    published_ = false;
    // Counts closings only: a call with nothing published leaves generation_ unchanged.
    ++generation_;
}

TTxDescriptor::TResult TTxDescriptor::WriteAll(const char* data, std::size_t size) {
    // A real-time bound on the system's queue, not a protocol deadline: the
    // replaceable tick clock of the engines does not apply.
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastProgress = Clock::now();
    std::size_t done = 0;
    for (;;) {
        // A datagram never ends here, because done stays 0; each pass sends the whole datagram in
        // one call.
        if (!datagram_ && done == size)
            return TResult::Sent;
        ssize_t n;
        if (datagram_)
            n = ::sendto(fd_, data, size, MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_);
        else if (socket_)
            n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL);
        else
            n = ::write(fd_, data + done, size - done);
        // A datagram goes whole or not at all: for size 100, n of 60 breaks out, fails, and closes
        // the descriptor below.
        if (n >= 0 && datagram_) {
            if (static_cast<std::size_t>(n) == size)
                return TResult::Sent;
            break;
        }
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            // Any progress restarts the stall clock, so a slow peer that keeps taking bytes never
            // times out; only kStallMs with no byte accepted does.
            lastProgress = Clock::now();
            continue;
        }
        if (errno == EINTR)
            continue;
        // Errors other than a full queue, and a withdrawal in progress, end the write at once.
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || withdrawing_)
            break;
        if (Clock::now() - lastProgress > std::chrono::milliseconds(kStallMs)) {
            if (socket_ && !datagram_)
                ::shutdown(fd_, SHUT_RDWR);
            break;
        }
        // Waits at most kPollSliceMs for room, ignoring the result; the loop then retries the
        // write and checks withdrawing_ again.
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, kPollSliceMs);
    }
    // A datagram that could not go: the endpoint counts as closed for sending.
    if (datagram_)
        CloseLocked();
    return TResult::Failed;
}

} // namespace zentrel
