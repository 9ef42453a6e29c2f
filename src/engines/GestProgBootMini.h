#pragma once
// Engine of the resident mini boot loader: plays command files ("Lm") in its
// line-oriented text dialogue and queries the boot checksum ("C").
#include <cstdint>

#include "engines/GestProgFile.h"

namespace zentrel {

enum class TBootMiniState : std::uint8_t {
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

class TGestProgBootMini
    : public TGestProgFile<TBootMiniState, TBootMiniState::Idle, TBootMiniState::Finish> {
public:
    // Time allowed for the complete reply to a checksum or command line.
    static constexpr std::uint32_t kReplyTimeoutMs = 5000;

    TGestProgBootMini(TCombuffer& buffer, THost& host);

    void Step() override;

    std::uint32_t Deadline = 0;

private:
    void Load();
    // Checked before the first line is played: a line with control characters (a
    // binary or damaged file) or a record line that is no valid record fails the
    // instruction with its line number.
    bool CheckCommandLines();
    void NextLine();
    // True once a reply line with at least one character has arrived.
    bool ReplyComplete();
    void WaitBlockAck();
    void WaitResult();
    void Rewind();
    void WaitChecksum();
};

} // namespace zentrel
