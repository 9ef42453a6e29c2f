/*
 * Runs the "%" synchronisation instructions as a state machine that the caller steps again and
 * again through Step. StepIdle claims an instruction and picks the first state of one of five
 * flows by its modifier. Each state then either waits, by returning or sleeping until Deadline, or
 * moves State on. Deadline is shared by all waiting states: SetDeadline sets it relative to the
 * tick count and DeadlineReached tests it. Every flow ends through Succeed, Fail or Decline, which
 * move to Done, whose step (Release) frees the claim; RetriesLeft counts the break-in attempts of
 * the "%t" flows.
 */
#include "engines/GestSync.h"

#include "formats/Text.h"
#include "formats/Tick.h"

namespace zentrel {

namespace {

// Used for every failed link reopen, and by RawPrompt when the prompt answer holds "?".
const char* const kPortError = "Unable to open selected port.\r\n"
                               "Please check settings in the Port/Setup menu, and that\r\n"
                               "no other program is using the port.";
const char* const kCommError = "Communication error.";
const char* const kSyncError = "Cannot synchronize.";
const char* const kUnsupported = "Device not supported !";

// Protocol variables of the device application.
constexpr int kVarDevice = 0;
// AwaitPresence writes the ask value, AskHandOver waits to read it back and writes the go value,
// and ConfirmHandOver waits until the variable holds the go value.
constexpr int kVarHandOver = 1;
constexpr std::uint16_t kHandOverAsk = 1;
constexpr std::uint16_t kHandOverGo = 254;

// Record type of the boot loader's answer after a break-in.
constexpr std::uint8_t kBootAnswer = 0x11;

// Wait times in milliseconds, added to the tick count by SetDeadline.
constexpr std::uint32_t kIspWait = 500;
constexpr std::uint32_t kPresenceWait = 500;
constexpr std::uint32_t kStepWait = 1000;
constexpr std::uint32_t kPromptWait = 5000;
// Loaded into RetriesLeft by Synchronised.
constexpr std::int32_t kBreakInAttempts = 5;

} // namespace

TGestSync::TGestSync(TCombuffer& buffer, THost& host) : TGestProgStates(buffer, host) {}

// Does one step per call; the OpenIsp, SetLinkMode and RawPause cases are handled inline, the
// others by helpers.
void TGestSync::Step() {
    switch (State) {
    case TState::Idle: StepIdle(); break;
    case TState::OpenIsp:
        // Succeeds as soon as the link reopens, with no handshake.
        if (Host.OnReopenLink(true, true, false))
            Succeed();
        else
            Fail(kPortError);
        break;
    case TState::SetLinkMode:
        // The mode set here later decides whether IspSync retries after a timeout ("p" or "g") or
        // declines.
        Host.OnSetLinkMode(Host.OnGetInstructionValue());
        Succeed();
        break;
    case TState::IspOpen: IspOpen(); break;
    case TState::IspSync: IspSync(); break;
    // The ISP chain: each reply waits for an "OK" line before sending the next text, and the last
    // state expects "0".
    case TState::IspSyncEcho: IspReply(Host.OnGetInstructionValue(), TState::IspFrequency); break;
    case TState::IspFrequency: IspReply("A 0", TState::IspEchoOff); break;
    case TState::IspEchoOff:
        if (IspAnswer("0\r\n"))
            Succeed();
        break;
    // The "%a" flow: hand-over through the protocol variables, then a break-in that repeats on
    // timeout without limit.
    case TState::HandOverOpen: OpenVariables(TState::HandOverPresence); break;
    case TState::HandOverPresence: AwaitPresence(TState::HandOverRequest); break;
    case TState::HandOverRequest: AskHandOver(TState::HandOverConfirm); break;
    case TState::HandOverConfirm: ConfirmHandOver(TState::HandOverPause); break;
    case TState::HandOverPause: Pause(TState::BreakInOpen); break;
    case TState::BreakInOpen: BreakInOpen(); break;
    case TState::BreakInAnswer: BreakInAnswer(); break;
    case TState::BreakInRecord: BreakInRecord(); break;
    // The "%t=r" flow: a text prompt exchange with the application in place of the variable
    // hand-over.
    case TState::RawOpen:
        if (!Host.OnReopenLink(false, false, true)) {
            Fail(kPortError);
            break;
        }
        SetDeadline(kPromptWait);
        State = TState::RawPrompt;
        break;
    case TState::RawPrompt: RawPrompt(); break;
    // After "2yU" arrives, a pause of kIspWait comes before "yU253" is sent.
    case TState::RawRequest: AwaitText("2yU", kIspWait, TState::RawPause); break;
    case TState::RawPause:
        if (!DeadlineReached()) {
            Buffer.SleepUntil(Deadline);
            break;
        }
        Buffer.Send("yU253\r");
        SetDeadline(kStepWait);
        State = TState::RawConfirm;
        break;
    // Reaching TestPause here makes AwaitText call Synchronised, so the break-in that follows gets
    // its full number of attempts.
    case TState::RawConfirm: AwaitText("253yU", kStepWait, TState::TestPause); break;
    case TState::TestOpen: OpenVariables(TState::TestPresence); break;
    case TState::TestPresence: AwaitPresence(TState::TestRequest); break;
    case TState::TestRequest: AskHandOver(TState::TestConfirm); break;
    case TState::TestConfirm: ConfirmHandOver(TState::TestPause); break;
    case TState::TestPause: Pause(TState::TestBreakInOpen); break;
    case TState::TestBreakInOpen: TestBreakInOpen(); break;
    case TState::TestBreakInAnswer: TestBreakInAnswer(); break;
    case TState::TestBreakInRecord: TestBreakInRecord(); break;
    case TState::Done: Release(); break;
    // A state value outside the enum falls back to Idle.
    default: State = TState::Idle; break;
    }
}

void TGestSync::StepIdle() {
    // Leaves the instruction alone while a claim is held or the instruction is not a "%" line.
    if (Host.OnGetClaimed() || Host.OnGetInstructionLetter() != '%')
        return;
    switch (Host.OnGetInstructionModifier()) {
    case 'o': State = TState::OpenIsp; break;
    case 'f': State = TState::SetLinkMode; break;
    case 'p': State = TState::IspOpen; break;
    case 'a': State = TState::HandOverOpen; break;
    case 't':
        // Only the value "r" selects the raw flow; any other value selects the variable-based test
        // flow.
        State = Host.OnGetInstructionValue() == "r" ? TState::RawOpen : TState::TestOpen;
        break;
    default:
        // Not claimed: the engine stays idle, with no claim of its own to release,
        // so the base's Fail, not this engine's, records the failure.
        TGestProg::Fail( // NOLINT(bugprone-parent-virtual-call)
            FormatText("Invalid instruction (%s=%s)",
                       {Host.OnGetInstructionKey(), Host.OnGetInstructionValue()}));
        return;
    }
    // The claim is taken only once a valid modifier has chosen a state.
    Host.OnSetClaimed(true);
}

void TGestSync::IspOpen() {
    if (!Host.OnReopenLink(true, true, false)) {
        Fail(kPortError);
        return;
    }
    // Sends "?" and waits up to kIspWait for the "Synchronized" answer.
    Buffer.Send("?");
    SetDeadline(kIspWait);
    State = TState::IspSync;
}

void TGestSync::IspSync() {
    // The attempt ends once the tick count is above the deadline.
    if (Buffer.Find("Synchronized\r\n", true, Deadline + 1) > 0) {
        // The buffer is cleared before the echo so that later answer lines start fresh.
        Buffer.Clear();
        Buffer.SendLine("Synchronized");
        State = TState::IspSyncEcho;
        return;
    }
    if (!TickPassed(GetTickCount(), Deadline))
        return;
    // At the deadline, modes "p" and "g" start again from IspOpen, which reopens the link; any
    // other mode declines with an empty message, and the base then also clears the data.
    std::string mode = Host.OnGetLinkMode();
    if (mode == "p" || mode == "g") {
        if (OnRetry)
            OnRetry();
        Buffer.Clear();
        State = TState::IspOpen;
    } else {
        Decline("");
    }
}

bool TGestSync::IspAnswer(const std::string& expected) {
    // With no complete line yet, this returns false without failing, so the calling state is
    // stepped again.
    if (Buffer.Find("\r\n", true) == 0)
        return false;
    if (Buffer.Find(expected, false) == 0) {
        Fail(kCommError);
        return false;
    }
    Buffer.Clear();
    return true;
}

void TGestSync::IspReply(const std::string& text, TState next) {
    // Sends the text only after an OK line; otherwise the state is unchanged or has already
    // failed.
    if (!IspAnswer("OK\r\n"))
        return;
    Buffer.SendLine(text);
    State = next;
}

void TGestSync::OpenVariables(TState next) {
    if (!Host.OnReopenLink(false, false, false)) {
        Fail(kPortError);
        return;
    }
    // Asks the driver for a presence answer and allows up to kPresenceWait for it.
    Buffer.Driver().RequestPresence();
    SetDeadline(kPresenceWait);
    State = next;
}

void TGestSync::AwaitPresence(TState next) {
    TComLink& link = Buffer.Driver();
    if (link.CheckPresence()) {
        // The device type comes from protocol variable 0, and an unknown type fails before the
        // hand-over starts.
        Host.OnSetDeviceType(link.GetVarValue(kVarDevice));
        if (!Host.OnIsDeviceTypeKnown()) {
            Fail(kUnsupported);
            return;
        }
        link.WriteVar(kVarHandOver, kHandOverAsk);
        SetDeadline(kStepWait);
        State = next;
    } else if (DeadlineReached()) {
        // No application answered: go straight to the break-in.
        if (State == TState::TestPresence) {
            // One break-in attempt only; setting Deadline to now lets TestPause move on at once.
            RetriesLeft = 1;
            Deadline = GetTickCount();
            State = TState::TestPause;
        } else {
            // The deadline has already passed, so HandOverPause moves to the break-in on its next
            // step.
            State = TState::HandOverPause;
        }
    } else {
        // The driver reports every variable line it takes.
        Buffer.WaitData(Deadline);
    }
}

bool TGestSync::HandOverValue(std::uint16_t value) {
    // Compares against the variable value the driver last received; waiting for data lets new
    // variable lines arrive before the next check.
    if (Buffer.Driver().GetVarValue(kVarHandOver) == value)
        return true;
    if (DeadlineReached())
        Fail(kSyncError);
    else
        Buffer.WaitData(Deadline);
    return false;
}

void TGestSync::AskHandOver(TState next) {
    if (!HandOverValue(kHandOverAsk))
        return;
    Buffer.Driver().WriteVar(kVarHandOver, kHandOverGo);
    SetDeadline(kStepWait);
    State = next;
}

void TGestSync::ConfirmHandOver(TState next) {
    if (!HandOverValue(kHandOverGo))
        return;
    SetDeadline(kStepWait);
    // The deadline set here is the pause that comes before the break-in.
    Synchronised();
    State = next;
}

void TGestSync::BreakInOpen() {
    if (!Host.OnReopenLink(true, false, false)) {
        Fail(kSyncError);
        return;
    }
    // Sends "%" after reopening the link and waits up to kStepWait for a "." answer.
    Buffer.Send("%");
    SetDeadline(kStepWait);
    State = TState::BreakInAnswer;
}

void TGestSync::BreakInAnswer() {
    // Other text than the answer does not end the wait; Find then waits for more
    // text until the deadline.
    if (Buffer.HasData(true, Deadline)) {
        // On "." the engine answers "." and goes on to read a record; at the deadline it reopens
        // and sends "%" again.
        if (Buffer.Find(".", true, Deadline) > 0) {
            Buffer.Clear();
            Buffer.Send(".");
            State = TState::BreakInRecord;
        } else if (DeadlineReached()) {
            Buffer.Clear();
            State = TState::BreakInOpen;
        }
    } else if (DeadlineReached()) {
        State = TState::BreakInOpen;
    }
}

void TGestSync::BreakInRecord() {
    // Waits for a record with no deadline; only record type 0x11 succeeds, and any other type
    // fails.
    if (!Buffer.ReadRecord(true))
        return;
    if (Buffer.LastRecord().RecType == kBootAnswer)
        Succeed();
    else
        Fail(kSyncError);
}

void TGestSync::RawPrompt() {
    // Any data counts as the prompt; unless it holds "?", "\ryU2\r" is sent.
    if (Buffer.HasData(true, Deadline)) {
        if (Buffer.Find("?", false) == 0) {
            Fail(kPortError);
            return;
        }
        Buffer.Send("\ryU2\r");
        SetDeadline(kStepWait);
        State = TState::RawRequest;
    } else if (DeadlineReached()) {
        // The application stayed silent: break in once, as when it does not
        // answer the presence request.
        RetriesLeft = 1;
        Deadline = GetTickCount();
        State = TState::TestPause;
    }
}

void TGestSync::AwaitText(const std::string& text, std::uint32_t pause, TState next) {
    // Fails only at the deadline; until then Find keeps waiting for the text.
    if (Buffer.Find(text, true, Deadline) > 0) {
        SetDeadline(pause);
        if (next == TState::TestPause)
            Synchronised();
        State = next;
    } else if (DeadlineReached()) {
        Fail(kSyncError);
    }
}

void TGestSync::TestBreakInOpen() {
    if (!Host.OnReopenLink(true, false, false)) {
        Fail(kPortError);
        return;
    }
    Buffer.Send("%");
    // Each "%" sent uses one attempt: after Synchronised, up to 5 are sent; after a silent
    // application, 1.
    --RetriesLeft;
    SetDeadline(kStepWait);
    State = TState::TestBreakInAnswer;
}

void TGestSync::TestBreakInAnswer() {
    if (Buffer.HasData(true, Deadline)) {
        if (Buffer.Find(".", true, Deadline) > 0) {
            Buffer.Clear();
            Buffer.Send(".");
            SetDeadline(kStepWait);
            State = TState::TestBreakInRecord;
        } else if (DeadlineReached()) {
            Buffer.Clear();
            // Text other than "." at the deadline also counts as success, with no further attempt.
            Succeed();
        }
    } else if (DeadlineReached()) {
        // With no answer at all, the engine retries while attempts remain and succeeds once they
        // are used up.
        if (RetriesLeft != 0) {
            State = TState::TestBreakInOpen;
        } else {
            Buffer.Clear();
            Succeed();
        }
    }
}

void TGestSync::TestBreakInRecord() {
    // A boot answer record (type 0x11) declines the instruction; any other record, or no record by
    // the deadline, succeeds, and the buffer is cleared in every case.
    if (Buffer.ReadRecord(true, Deadline)) {
        bool bootAnswer = Buffer.LastRecord().RecType == kBootAnswer;
        Buffer.Clear();
        if (bootAnswer)
            Decline("");
        else
            Succeed();
    } else if (DeadlineReached()) {
        Buffer.Clear();
        Succeed();
    }
}

bool TGestSync::DeadlineReached() const {
    return TickReached(GetTickCount(), Deadline);
}

void TGestSync::Pause(TState next) {
    if (DeadlineReached())
        State = next;
    else
        Buffer.SleepUntil(Deadline);
}

void TGestSync::SetDeadline(std::uint32_t ms) {
    // The uint32 sum wraps modulo 2^32 when the tick count is near its top.
    Deadline = GetTickCount() + ms;
}

void TGestSync::Synchronised() {
    // The break-in attempts of "%t"; "%a" tries without limit and ignores them.
    RetriesLeft = kBreakInAttempts;
    Host.OnSetSynchronized(true);
}

} // namespace zentrel
