/*
 * Serves one simulated device over a single link chosen in the options: a loopback TCP server with
 * one client at a time, a loopback UDP socket answering the last sender, or a pseudo-terminal.
 * Run's loop polls the link and a stop descriptor, and Receive hands incoming bytes to
 * TSimDevice::Feed. The device's replies come back through Emit, which queues each one with a due
 * time. Flush sends the replies that are due, either as datagrams or through txBytes_ to the
 * stream. On a paced pseudo-terminal, Refill grants byte tokens from elapsed time, and both reads
 * and writes spend them.
 */
#include "SimServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace zentrel {

namespace {

// Pacing: while a direction has bytes waiting, up to this many may be owed to
// it (about 5.5 ms at 115 200 baud), so a loop pass delayed by a busy machine
// does not lose line time. An idle line banks no time: a direction that had
// nothing waiting before the pass gets at most one byte's worth.
constexpr double kBurstBytes = 64;
constexpr double kIdleBytes = 1;
// A paced wait lasts until this many bytes may go (fewer when fewer wait).
constexpr double kPaceChunk = 16;

// Pacing counts microseconds: at 115 200 baud a byte takes 87 us.
std::uint64_t NowUs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

bool SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Reads errno when it is called, so it must come straight after the failing call, before anything
// else can overwrite errno.
std::string SysError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

// A steady clock that never jumps back; only differences between its values carry meaning, for
// reply due times and log timestamps.
std::uint64_t SimNowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool IsLoopbackAddress(const std::string& address) {
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1)
        return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

TSimServer::TSimServer(TSimServerOptions options, TSimDevice& device)
    : options_(std::move(options)), device_(device) {
    // The device's replies now go into this server's queue; the lambda holds this, so the server
    // must outlive any reply the device emits.
    device_.SetEmit([this](const std::string& text) { Emit(text); });
}

TSimServer::~TSimServer() {
    // Every descriptor starts at -1, so only the ones that were opened get closed, including any
    // left by a failed Open.
    for (int fd : {listenFd_, clientFd_, udpFd_, ptyMaster_, ptySlave_})
        if (fd >= 0)
            close(fd);
}

bool TSimServer::Open(std::string& error, std::string& listening) {
    if (options_.Link == TSimLink::Pty) {
        ptyMaster_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (ptyMaster_ < 0 || grantpt(ptyMaster_) != 0 || unlockpt(ptyMaster_) != 0) {
            error = SysError("pseudo-terminal");
            return false;
        }
        // ptsname returns a static buffer, so the name is copied into path before any other call
        // can overwrite it.
        const char* name = ptsname(ptyMaster_);
        if (!name) {
            error = SysError("ptsname");
            return false;
        }
        std::string path = name;
        // Holding the slave open keeps the master readable while no client has it.
        ptySlave_ = open(path.c_str(), O_RDWR | O_NOCTTY);
        termios tio{};
        if (ptySlave_ < 0 || tcgetattr(ptySlave_, &tio) != 0) {
            error = SysError("pseudo-terminal slave");
            return false;
        }
        // Raw mode stops the terminal line discipline from echoing, buffering lines or translating
        // CR/LF, so bytes pass through unchanged.
        cfmakeraw(&tio);
        tcsetattr(ptySlave_, TCSANOW, &tio);
        // The master must not block: Run's loop reads and writes it only after poll or token
        // checks, and must keep ticking the device.
        SetNonBlocking(ptyMaster_);
        listening = "LISTENING pty " + path;
        return true;
    }
    if (!IsLoopbackAddress(options_.Address)) {
        error = "refusing to bind " + options_.Address + ": only 127.0.0.0/8 addresses";
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(options_.Port);
    // The address was already checked by IsLoopbackAddress, so this parse succeeds.
    inet_pton(AF_INET, options_.Address.c_str(), &sa.sin_addr);
    const bool tcp = options_.Link == TSimLink::Tcp;
    int fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (fd < 0) {
        error = SysError("socket");
        return false;
    }
    (tcp ? listenFd_ : udpFd_) = fd;
    int one = 1;
    // Lets a test rebind a fixed port at once after a previous run, even while old connections
    // linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = SysError("bind");
        return false;
    }
    if (tcp && listen(fd, 4) != 0) {
        error = SysError("listen");
        return false;
    }
    SetNonBlocking(fd);
    socklen_t len = sizeof sa;
    // With Port 0 the kernel picks a free port; reading it back puts the real number on the
    // LISTENING line for whoever started the simulator.
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    listening = std::string("LISTENING ") + (tcp ? "tcp " : "udp ") + options_.Address + " " +
                std::to_string(ntohs(sa.sin_port));
    return true;
}

// With DelayMs, each reply falls due DelayMs after the later of now and the previous due time, so
// replies keep their order and are spaced by the delay: with a delay of 100, two replies emitted
// at 1000 ms fall due at 1100 and 1200. Without a delay a reply is due at once and lastDue_ is
// left alone.
void TSimServer::Emit(const std::string& text) {
    std::uint64_t now = SimNowMs();
    std::uint64_t due = now;
    if (options_.DelayMs) {
        due = std::max(now, lastDue_) + options_.DelayMs;
        lastDue_ = due;
    }
    queue_.push_back({due, text});
}

void TSimServer::Refill() {
    std::uint64_t now = NowUs();
    if (!options_.Baud) {
        lastRefill_ = now;
        return;
    }
    // Baud counts 10 bits a byte, so a byte takes 10 000 000 / Baud microseconds; at 115 200 baud,
    // 1000 us adds 11.52 bytes. The cap then depends on whether that direction had bytes waiting
    // at the previous pass.
    double add = static_cast<double>(now - lastRefill_) * options_.Baud / 10000000.0;
    lastRefill_ = now;
    txTokens_ = std::min(txIdle_ ? kIdleBytes : kBurstBytes, txTokens_ + add);
    rxTokens_ = std::min(rxIdle_ ? kIdleBytes : kBurstBytes, rxTokens_ + add);
}

void TSimServer::Flush(std::uint64_t now) {
    // Due replies leave the queue in order. On UDP each reply becomes its own datagram, and it is
    // discarded if no peer has written yet. On a stream the reply joins txBytes_.
    while (!queue_.empty() && queue_.front().DueMs <= now) {
        if (udpFd_ >= 0) {
            // One datagram per reply, to the sender of the last datagram.
            if (havePeer_) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = peerAddr_;
                to.sin_port = peerPort_;
                const std::string& b = queue_.front().Bytes;
                sendto(udpFd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
        } else {
            txBytes_ += queue_.front().Bytes;
        }
        queue_.pop_front();
    }
    if (txBytes_.empty())
        return;
    if (clientFd_ >= 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE. A
        // partial send keeps the rest for the next pass, EAGAIN keeps all of it, and any other
        // error drops the client.
        ssize_t n = send(clientFd_, txBytes_.data(), txBytes_.size(), MSG_NOSIGNAL);
        if (n > 0)
            txBytes_.erase(0, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            DropClient();
    } else if (ptyMaster_ >= 0) {
        std::size_t allowed = txBytes_.size();
        if (options_.Baud)
            allowed = std::min(allowed, static_cast<std::size_t>(txTokens_));
        if (allowed == 0)
            return;
        ssize_t n = write(ptyMaster_, txBytes_.data(), allowed);
        if (n > 0) {
            txBytes_.erase(0, static_cast<std::size_t>(n));
            if (options_.Baud)
                txTokens_ -= static_cast<double>(n);
        }
    } else {
        // On a TCP link with no client connected, output is discarded rather than held for the
        // next connection.
        txBytes_.clear(); // no one to send to
    }
}

void TSimServer::Accept() {
    // A failed accept, such as EAGAIN on the non-blocking listener, leaves the current client as
    // it is.
    int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0)
        return;
    // One device, one link: a new connection replaces the old one.
    DropClient();
    SetNonBlocking(fd);
    clientFd_ = fd;
    device_.Connected();
}

// Clearing both buffers keeps replies meant for the old connection from reaching the next one.
void TSimServer::DropClient() {
    if (clientFd_ >= 0)
        close(clientFd_);
    clientFd_ = -1;
    txBytes_.clear();
    queue_.clear();
}

void TSimServer::Receive() {
    char buf[4096];
    if (clientFd_ >= 0) {
        // recv returning 0 means the peer closed; any error other than EAGAIN or EWOULDBLOCK also
        // ends the connection.
        ssize_t n = recv(clientFd_, buf, sizeof buf, 0);
        if (n > 0)
            device_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            DropClient();
        return;
    }
    if (udpFd_ >= 0) {
        // 64 KiB holds the largest possible UDP datagram, so no request is cut short.
        std::vector<char> dgram(65536);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(udpFd_, dgram.data(), dgram.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0 || (ntohl(from.sin_addr.s_addr) >> 24) != 127)
            return;
        if (!havePeer_ || from.sin_addr.s_addr != peerAddr_ || from.sin_port != peerPort_) {
            havePeer_ = true;
            peerAddr_ = from.sin_addr.s_addr;
            peerPort_ = from.sin_port;
            device_.Connected();
        }
        device_.Feed(std::string_view(dgram.data(), static_cast<std::size_t>(n)));
        return;
    }
    if (ptyMaster_ >= 0) {
        std::size_t want = sizeof buf;
        if (options_.Baud)
            want = std::min(want, static_cast<std::size_t>(rxTokens_));
        if (want == 0)
            return;
        ssize_t n = read(ptyMaster_, buf, want);
        if (n > 0) {
            if (options_.Baud)
                rxTokens_ -= static_cast<double>(n);
            device_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
        }
    }
}

void TSimServer::Run(int stopFd) {
    lastRefill_ = NowUs();
    // Starting with a full burst lets the first exchange go out unpaced; without Baud the tokens
    // are unused.
    txTokens_ = rxTokens_ = options_.Baud ? kBurstBytes : 0;
    for (;;) {
        std::uint64_t now = SimNowMs();
        Refill();
        device_.Tick(now);
        Flush(now);
        // A close the device asked for waits until every queued and buffered reply has gone, and
        // applies to a TCP client only.
        if (device_.CloseRequested() && clientFd_ >= 0 && txBytes_.empty() && queue_.empty())
            DropClient();

        std::vector<pollfd> fds;
        fds.push_back({stopFd, POLLIN, 0});
        // While rx tokens are short the master is not polled, because its pending input would wake
        // poll at once and spin the loop; the timeout below wakes the loop instead when tokens are
        // due.
        const bool paceIn = options_.Baud && rxTokens_ < 1;
        // What waits on each side of the paced line, for the next pass's refill.
        std::size_t rxWaiting = 0;
        if (ptyMaster_ >= 0 && options_.Baud) {
            int n = 0;
            rxWaiting = ioctl(ptyMaster_, FIONREAD, &n) == 0 && n > 0 ? n : 0;
        }
        // These flags set the cap that the next Refill applies, so a direction that was idle banks
        // only one byte of line time.
        txIdle_ = txBytes_.empty();
        rxIdle_ = rxWaiting == 0;
        if (listenFd_ >= 0)
            fds.push_back({listenFd_, POLLIN, 0});
        if (clientFd_ >= 0)
            fds.push_back(
                {clientFd_, static_cast<short>(POLLIN | (txBytes_.empty() ? 0 : POLLOUT)), 0});
        if (udpFd_ >= 0)
            fds.push_back({udpFd_, POLLIN, 0});
        if (ptyMaster_ >= 0 && !paceIn)
            fds.push_back({ptyMaster_, POLLIN, 0});

        // Even with nothing pending the loop wakes every 50 ms so Tick can run the device's timed
        // behaviour.
        std::uint64_t waitUs = 50000;
        if (!queue_.empty())
            waitUs = std::min<std::uint64_t>(
                waitUs, queue_.front().DueMs > now ? (queue_.front().DueMs - now) * 1000 : 0);
        if (options_.Baud && ptyMaster_ >= 0) {
            // Paced bytes wait exactly until a chunk of them may go.
            const double byteUs = 10000000.0 / options_.Baud;
            auto until = [&](double tokens, std::size_t waiting) {
                // The wait lasts until a chunk of up to 16 bytes (at least 1) may go, plus 1 us.
                // At 115 200 baud a byte takes about 86.8 us, so 100 bytes waiting with 2.5 tokens
                // gives (16 - 2.5) * 86.8 + 1, about 1173 us.
                double want = std::min(kPaceChunk, std::max(1.0, static_cast<double>(waiting)));
                return static_cast<std::uint64_t>(std::max(0.0, want - tokens) * byteUs) + 1;
            };
            if (!txBytes_.empty())
                waitUs = std::min(waitUs, until(txTokens_, txBytes_.size()));
            if (paceIn)
                waitUs = std::min(waitUs, until(rxTokens_, rxWaiting));
        } else if (!txBytes_.empty()) {
            // Unpaced output that did not all go out is retried within 2 ms; on TCP the POLLOUT
            // request can wake the loop sooner.
            waitUs = std::min<std::uint64_t>(waitUs, 2000);
        }
        timespec wait{static_cast<time_t>(waitUs / 1000000),
                      static_cast<long>(waitUs % 1000000) * 1000};
        // A signal interrupting ppoll counts as a timeout; the stop pipe is then seen readable on
        // this or the next pass. Any other poll error ends Run.
        if (ppoll(fds.data(), fds.size(), &wait, nullptr) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            // Any other ready descriptor goes to Receive, which serves whichever link is open. A
            // POLLOUT-only wake reads nothing, and the next pass's Flush sends the output.
            if (fds[i].fd == listenFd_)
                Accept();
            else if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                Receive();
        }
    }
}

} // namespace zentrel
