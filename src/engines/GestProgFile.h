#pragma once
// Base of the engines that send the lines of one file of the script folder: the
// file's path and lines, how an instruction ends, and the device's usual answers.
#include <cstdint>
#include <string>
#include <vector>

#include "engines/GestProg.h"

namespace zentrel {

// Reads the device's answer to a command: true once it is accepted; a refusal or
// any other answer fails the instruction.
bool CommandAccepted(TGestProg& engine);

// The file part, apart from the engine's own states.
class TGestProgFileBase : public TGestProg {
public:
    using TGestProg::TGestProg;

    std::string FilePath;
    std::vector<std::string> Lines;

protected:
    // Reads the file the instruction names, relative to the script folder; when it
    // cannot be read the instruction fails.
    bool LoadInstructionFile();
    // False, with the instruction declined, when the loaded file has no line.
    bool HasLines();
    // Sends the line at LineIndex; false once every line has gone.
    bool SendNextLine();
    // Reads the answer to the line just sent: true when a line is to be sent next
    // (the following one, or the same after a refusal). Refusals beyond maxRefusals
    // and unknown commands fail the instruction; stray replies are skipped.
    bool LineAnswered(std::int32_t maxRefusals);
};

// Every instruction of such an engine ends in kFinish, which frees the claim and
// returns to kIdle.
template <typename TStateT, TStateT kIdle, TStateT kFinish>
class TGestProgFile : public TGestProgFileBase {
public:
    using TState = TStateT;
    using TGestProgFileBase::TGestProgFileBase;

    void Decline(const std::string& message) override {
        TGestProg::Decline(message);
        Lines.clear();
        State = kFinish;
    }
    void Fail(const std::string& message) override {
        TGestProg::Fail(message);
        State = kFinish;
    }
    void Succeed() override {
        TGestProg::Succeed();
        State = kFinish;
    }
    void Reset() override {
        TGestProg::Reset();
        Lines.clear();
        State = kIdle;
    }

    TState State = kIdle;

protected:
    void Finish() {
        Lines.clear();
        Host.OnSetClaimed(false);
        State = kIdle;
    }
};

} // namespace zentrel
