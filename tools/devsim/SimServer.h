#pragma once
// The link side of zentrel-devsim: one TCP server, UDP peer or pseudo-terminal,
// served by a single poll() loop that feeds a TSimDevice and sends its replies.
// Sockets are bound to loopback addresses only.
#include <cstdint>
#include <deque>
#include <string>

#include "SimDevice.h"

namespace zentrel {

enum class TSimLink { Tcp, Udp, Pty };

struct TSimServerOptions {
    TSimLink Link = TSimLink::Tcp;
    std::string Address = "127.0.0.1";
    std::uint16_t Port = 0;
    unsigned Baud = 0;    // pseudo-terminal pacing, 10 bits a byte; 0 = none
    unsigned DelayMs = 0; // delay before each reply
};

// True for a dotted IPv4 address in 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& address);

class TSimServer {
public:
    TSimServer(TSimServerOptions options, TSimDevice& device);
    ~TSimServer();
    TSimServer(const TSimServer&) = delete;
    TSimServer& operator=(const TSimServer&) = delete;

    // Binds or creates the link; on success listening holds the LISTENING line.
    bool Open(std::string& error, std::string& listening);
    // Serves until stopFd becomes readable.
    void Run(int stopFd);

private:
    struct TPending {
        std::uint64_t DueMs;
        std::string Bytes;
    };

    void Emit(const std::string& text);
    void Flush(std::uint64_t now);
    void Receive();
    void Accept();
    void DropClient();
    void Refill();

    TSimServerOptions options_;
    TSimDevice& device_;
    int listenFd_ = -1;
    int clientFd_ = -1;
    int udpFd_ = -1;
    int ptyMaster_ = -1;
    int ptySlave_ = -1;
    bool havePeer_ = false;
    std::uint32_t peerAddr_ = 0; // network order
    std::uint16_t peerPort_ = 0; // network order
    std::deque<TPending> queue_;
    std::string txBytes_;
    std::uint64_t lastDue_ = 0;
    double txTokens_ = 0, rxTokens_ = 0;
    bool txIdle_ = true, rxIdle_ = true; // nothing waited at the last pass
    std::uint64_t lastRefill_ = 0;       // microseconds
};

std::uint64_t SimNowMs();

} // namespace zentrel
