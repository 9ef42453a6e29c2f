#pragma once
// Engine of the resident mini boot loader: plays command files ("Lm") in its
// line-oriented text dialogue and queries the boot checksum ("C").
#include <cstdint>
#include <string>
#include <vector>

#include "engines/GestProg.h"

namespace zentrel {

class TGestProgBootMini : public TGestProg {
public:
    enum class TState : std::uint8_t {
        Idle = 0,
        Load = 1,
        NextLine = 2,
        WaitBlockAck = 3,
        WaitResult = 4,
        Pace = 5,
        QueryChecksum = 9,
        WaitChecksum = 10,
        Finish = 11,
    };

    // Time allowed for the complete reply to a checksum or command line.
    static constexpr std::uint32_t kReplyTimeoutMs = 5000;

    TGestProgBootMini(TCombuffer& buffer, THost& host);

    void Decline(const std::string& message) override;
    void Fail(const std::string& message) override;
    void Succeed() override;
    void Reset() override;
    void Step() override;

    TState State = TState::Idle;
    std::string FilePath;
    std::vector<std::string> Lines;
    std::uint32_t Deadline = 0;

private:
    void Load();
    void NextLine();
    // True once a reply line with at least one character has arrived.
    bool ReplyComplete();
    void WaitBlockAck();
    void WaitResult();
    void Rewind();
    void WaitChecksum();
    void Finish();
};

} // namespace zentrel
