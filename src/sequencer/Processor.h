#pragma once
// The script interpreter: reads one line per step from the call stack, handles the
// call lines (letter X) itself and offers every other line to the device engines.
#include <cstdint>
#include <string>

#include "engines/GestProg.h"
#include "sequencer/Stack.h"

namespace zentrel {

class TProcessor : public TGestProg {
public:
    enum class TState : std::uint8_t {
        Idle = 0,
        NextLine = 1,
        Executing = 2,
        EndOfSection = 3,
        Finish = 4
    };

    TProcessor(TCombuffer& buffer, THost& host);

    // Empties the stack and starts on the section of the file. A file that cannot be
    // pushed is not reported here: the first step finds no line and the script ends.
    void Start(const std::string& file, const std::string& section);
    bool IsDone() const { return done_; }
    void Step() override;

    TState State() const { return state_; }
    const TStack& Stack() const { return stack_; }

private:
    void StepNextLine();
    void StepExecuting();
    void StepEndOfSection();
    // Handles a call line; the new state.
    TState Call(char modifier, const std::string& value);
    void Unwind();

    TStack stack_;
    bool done_ = false;
    TState state_ = TState::Idle;
};

} // namespace zentrel
