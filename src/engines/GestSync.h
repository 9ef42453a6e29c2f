#pragma once
// Engine of the synchronisation instructions ("%" lines): link opening, ISP
// auto-baud handshake, hand-over to the application and break-in.
#include <cstdint>
#include <functional>
#include <string>

#include "engines/GestProgStates.h"

namespace zentrel {

enum class TSyncState : std::uint8_t {
    Idle = 0,
    OpenIsp = 1,
    SetLinkMode = 2,
    IspOpen = 3,
    IspSync = 4,
    IspSyncEcho = 5,
    IspFrequency = 6,
    IspEchoOff = 7,
    HandOverOpen = 8,
    HandOverPresence = 9,
    HandOverRequest = 10,
    HandOverConfirm = 11,
    HandOverPause = 12,
    BreakInOpen = 13,
    BreakInAnswer = 14,
    BreakInRecord = 15,
    RawOpen = 16,
    RawPrompt = 17,
    RawRequest = 18,
    RawPause = 19,
    RawConfirm = 20,
    TestOpen = 21,
    TestPresence = 22,
    TestRequest = 23,
    TestConfirm = 24,
    TestPause = 25,
    TestBreakInOpen = 26,
    TestBreakInAnswer = 27,
    TestBreakInRecord = 28,
    Done = 29,
};

class TGestSync : public TGestProgStates<TSyncState, TSyncState::Idle, TSyncState::Done> {
public:
    TGestSync(TCombuffer& buffer, THost& host);

    void Step() override;

    // Called each time the handshake starts another attempt (link mode "p" or "g").
    std::function<void()> OnRetry;

    std::uint32_t Deadline = 0;
    std::int32_t RetriesLeft = 0;

private:
    void StepIdle();
    void IspOpen();
    void IspSync();
    // States 5 to 7: true when a complete answer line holds the expected text (then
    // cleared); any other complete answer fails.
    bool IspAnswer(const std::string& expected);
    void IspReply(const std::string& text, TState next);
    void OpenVariables(TState next);
    void AwaitPresence(TState next);
    // True once the hand-over variable holds the value; fails at the deadline.
    bool HandOverValue(std::uint16_t value);
    void AskHandOver(TState next);
    void ConfirmHandOver(TState next);
    void BreakInOpen();
    void BreakInAnswer();
    void BreakInRecord();
    void RawPrompt();
    void AwaitText(const std::string& text, std::uint32_t pause, TState next);
    void TestBreakInOpen();
    void TestBreakInAnswer();
    void TestBreakInRecord();

    // The deadline has come (the tick count is not below it).
    bool DeadlineReached() const;
    // Waits for the deadline in 1 ms slices, then moves on.
    void Pause(TState next);
    void SetDeadline(std::uint32_t ms);
    void Synchronised();
};

} // namespace zentrel
