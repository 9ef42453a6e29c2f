#pragma once
// Base of the step engines: every instruction ends in the engine's end state,
// which frees the claim and returns to idle.
#include "engines/GestProg.h"

namespace zentrel {

template <typename TStateT, TStateT kIdle, TStateT kEnd> class TGestProgStates : public TGestProg {
public:
    using TState = TStateT;
    using TGestProg::TGestProg;

    void Decline(const std::string& message) override {
        TGestProg::Decline(message);
        ClearData();
        State = kEnd;
    }
    void Fail(const std::string& message) override {
        TGestProg::Fail(message);
        State = kEnd;
    }
    void Succeed() override {
        TGestProg::Succeed();
        State = kEnd;
    }
    void Reset() override {
        TGestProg::Reset();
        ClearData();
        State = kIdle;
    }

    TState State = kIdle;

protected:
    // Drops what the instruction loaded (kept after a failure until the end state).
    virtual void ClearData() {}
    // The end state's step.
    void Release() {
        ClearData();
        Host.OnSetClaimed(false);
        State = kIdle;
    }
};

} // namespace zentrel
