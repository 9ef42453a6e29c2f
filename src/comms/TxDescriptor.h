#pragma once
// A link's descriptor for transmitting from any thread without handing the text
// to the Qt thread. The owner (on the Qt thread) publishes a duplicate of its Qt
// object's descriptor once the link is open and withdraws it before the object
// may close. A writer holds the transmit lock for a whole text, so texts never
// interleave and the duplicate is never closed under a writer; because it is a
// duplicate, a descriptor the Qt object closes on its own (peer gone) is never
// written to, nor a number the system hands out again.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>

namespace zentrel {

class TTxDescriptor {
public:
    enum class TResult { NotOpen, Sent, Failed };
    struct TOutcome {
        TResult Result;
        std::uint64_t Generation; // of the publication the text met
    };

    // A writer that made no progress for this long gives up; a stream socket is
    // then shut down, so its owner sees the connection end.
    static constexpr int kStallMs = 10000;
    // How often a blocked writer looks whether the descriptor is being withdrawn.
    static constexpr int kPollSliceMs = 10;

    TTxDescriptor() = default;
    ~TTxDescriptor();
    TTxDescriptor(const TTxDescriptor&) = delete;
    TTxDescriptor& operator=(const TTxDescriptor&) = delete;

    // Publishes a duplicate of fd (replacing one published before). destination:
    // where every datagram goes (datagram sockets), else null. False when the
    // descriptor cannot be duplicated; nothing is published then.
    bool Publish(int fd, const sockaddr_in* destination = nullptr);
    // A blocked writer gives up; on return no writer uses the descriptor.
    void Withdraw();
    bool Published() const { return published_; }
    std::uint64_t Generation() const;

    // Under the transmit lock: NotOpen when nothing is published (before is not
    // run), else before() and then the whole text. A datagram that cannot be
    // sent withdraws the descriptor.
    template <class Before> TOutcome Send(const char* data, std::size_t size, Before&& before) {
        std::lock_guard<std::mutex> lock(lock_);
        if (fd_ < 0)
            return {TResult::NotOpen, generation_};
        before();
        return {WriteAll(data, size), generation_};
    }

private:
    TResult WriteAll(const char* data, std::size_t size);
    void CloseLocked();

    mutable std::mutex lock_;
    std::atomic<bool> withdrawing_{false};
    std::atomic<bool> published_{false};
    // Guarded by lock_.
    int fd_ = -1;
    bool socket_ = false;
    bool datagram_ = false;
    sockaddr_in destination_{};
    std::uint64_t generation_ = 0;
};

} // namespace zentrel
