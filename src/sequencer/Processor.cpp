/*
 * The script runs as a state machine, one Step at a time. Start pushes the first file and section.
 * Each NextLine step reads a line: call lines (letter X) push a file or section, and other lines
 * are offered to the device engines through the host. While an engine claims a line, the processor
 * stays in Executing. A finished section is popped and its component progress is set. Errors
 * unwind the whole stack, and Finish sets done and returns to Idle.
 */
#include "sequencer/Processor.h"

#include "formats/PathResolve.h"
#include "formats/Text.h"

namespace zentrel {

namespace {
const char* const kMainSection = "MAIN";
const char* const kScriptName = "script.ini";
} // namespace

TProcessor::TProcessor(TCombuffer& buffer, THost& host) : TGestProg(buffer, host) {}

void TProcessor::Start(const std::string& file, const std::string& section) {
    stack_.Clear();
    // Set before the first Push so that the first file's folder also reaches the host.
    stack_.OnFolder = [this](const std::string& folder) { Host.OnSetScriptDir(folder); };
    stack_.Push(file, section);
    done_ = false;
    state_ = TState::NextLine;
}

void TProcessor::Step() {
    switch (state_) {
    case TState::Idle: break;
    case TState::NextLine: StepNextLine(); break;
    case TState::Executing: StepExecuting(); break;
    case TState::EndOfSection: StepEndOfSection(); break;
    case TState::Finish:
        done_ = true;
        state_ = TState::Idle;
        break;
    }
}

void TProcessor::StepNextLine() {
    std::string key, value;
    if (!stack_.NextLine(key, value)) {
        state_ = TState::EndOfSection;
        return;
    }
    // The host's instruction, flags and message are reset for each line, so nothing carries over
    // from the line before.
    Host.OnSetInstruction(key, value);
    Host.OnSetSuccess(false);
    Host.OnSetError(false);
    Host.OnSetResultMessage(std::string());
    Host.OnShowVerboseLine(key + "=" + value);

    // Lines the processor completes itself count as succeeded, so a script ending with
    // a skipped component or a blank line is not reported as failed.
    if (key.empty()) {
        Host.OnSetSuccess(true);
        return;
    }
    const char letter = Host.OnGetInstructionLetter();
    if (letter == 'X') {
        state_ = Call(Host.OnGetInstructionModifier(), value);
        return;
    }
    Host.OnStepEngines();
    if (Host.OnGetClaimed()) {
        state_ = TState::Executing;
    } else {
        Host.OnSetResultMessage(FormatText("Invalid instruction (%s=%s)", {key, value}));
        state_ = TState::Finish;
    }
}

// d loads the Dev<device type> sub-folder script and u the Rev<board revision> one, both on
// section MAIN. f loads a file relative to the current one, and s loads a section of the current
// file, skipped when that component is unchecked. Unknown modifiers pass as success. With device
// type 7, d opens script.ini in the Dev7 sub-folder next to the current file.
TProcessor::TState TProcessor::Call(char modifier, const std::string& value) {
    const std::string folder = ExtractFilePath(stack_.CurrentFile());
    std::string file;
    std::string section = kMainSection;
    switch (modifier) {
    case 'd': file = folder + "Dev" + ToDec(Host.OnGetDeviceType()) + kPathSep + kScriptName; break;
    case 'f':
        // Installations made on Windows write sub-folders with backslashes.
        file = folder + NormalizeSeparators(value);
        break;
    case 's':
        if (Host.OnIsComponentUnchecked(value)) {
            Host.OnSetSuccess(true);
            return TState::NextLine;
        }
        file = stack_.CurrentFile();
        section = value;
        break;
    case 'u':
        file = folder + "Rev" + ToDec(Host.OnGetBoardRevision()) + kPathSep + kScriptName;
        break;
    default: Host.OnSetSuccess(true); return TState::NextLine;
    }
    if (stack_.Push(file, section)) {
        Host.OnSetSuccess(true);
        return TState::NextLine;
    }

    // A failed push ends the script: past the depth limit the stack is unwound with an error,
    // otherwise only the load message is set.
    const std::string key = Host.OnGetInstructionKey();
    if (stack_.DepthExceeded()) {
        // A script that calls itself would otherwise grow the stack without end.
        Host.OnSetResultMessage(FormatText("Script calls nested more than %d levels deep (%s=%s)",
                                           {ToDec(TStack::kMaxDepth), key, value}));
        Host.OnSetError(true);
        Unwind();
    } else {
        // Without a message the operator would see an empty error report.
        Host.OnSetResultMessage(FormatText("Unable to load %s !", {file}));
    }
    return TState::Finish;
}

// The engines are polled once per step until none claims the line. Then an error unwinds, success
// moves on, and a decline ends the current section.
void TProcessor::StepExecuting() {
    Host.OnStepEngines();
    if (Host.OnGetClaimed())
        return;
    if (Host.OnGetError()) {
        Unwind();
        state_ = TState::Finish;
    } else if (Host.OnGetSuccess() || Host.OnIsComponentChecked(stack_.CurrentSection())) {
        // A decline goes on too when the operator's selection forces the component.
        state_ = TState::NextLine;
    } else {
        state_ = TState::EndOfSection;
    }
}

// Marks the finished section's component in the progress (position 1) before popping it. When
// nothing is left to pop, the script finishes.
void TProcessor::StepEndOfSection() {
    if (stack_.Depth() == 0) {
        state_ = TState::Finish;
        return;
    }
    const std::string section = stack_.CurrentSection();
    if (Host.OnComponentExists(section)) {
        const int index = Host.OnGetComponentIndex(section);
        if (index >= 0)
            Host.OnSetProgressPosition(1, index);
    }
    state_ = stack_.Pop() ? TState::NextLine : TState::Finish;
}

// Pops until the stack reports it is empty.
void TProcessor::Unwind() {
    while (stack_.Pop()) {
    }
}

} // namespace zentrel
