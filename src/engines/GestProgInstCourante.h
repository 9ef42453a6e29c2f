#pragma once
// Engine of the single-line instructions: device queries, serial control lines,
// flags, delays, identification and the other one-shot rows of a script.
#include <cstdint>
#include <optional>
#include <string>

#include "engines/GestProg.h"

namespace zentrel {

class TGestInstCourante : public TGestProg {
public:
    TGestInstCourante(TCombuffer& buffer, THost& host);

    void Reset() override;
    void Step() override;
};

} // namespace zentrel
