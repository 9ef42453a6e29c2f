#include "comms/LinkReader.h"

namespace zentrel {

void TLinkReader::Publish(int fd, TRead read) {
    std::unique_lock<std::mutex> lock(m_);
    Retire(lock);
    fd_ = fd;
    read_ = std::move(read);
    changed_.Signal();
}

void TLinkReader::Withdraw() {
    std::unique_lock<std::mutex> lock(m_);
    Retire(lock);
}

bool TLinkReader::Published() const {
    std::lock_guard<std::mutex> lock(m_);
    return fd_ >= 0;
}

TLinkReader::TWatch TLinkReader::Begin() {
    changed_.Reset();
    std::lock_guard<std::mutex> lock(m_);
    active_ = true;
    return {fd_, changed_.Fd()};
}

void TLinkReader::End(short revents) {
    bool gaveBack = false;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (revents != 0 && fd_ >= 0 && !read_(revents)) {
            fd_ = -1;
            read_ = nullptr;
            gaveBack = true;
        }
        active_ = false;
        ++waits_;
    }
    idle_.notify_all();
    if (gaveBack && OnGiveBack)
        OnGiveBack();
}

void TLinkReader::Retire(std::unique_lock<std::mutex>& lock) {
    fd_ = -1;
    read_ = nullptr;
    changed_.Signal();
    // The engine thread may enter its next wait at once; that one no longer sees
    // the descriptor, so only the current one is waited for.
    const std::uint64_t current = waits_;
    idle_.wait(lock, [&] { return !active_ || waits_ != current; });
}

} // namespace zentrel
