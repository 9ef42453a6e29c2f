#pragma once
#include "engines/GestProg.h"

namespace zentrel {

class TGestProgHEX : public TGestProg {
public:
    TGestProgHEX(TCombuffer& buffer, THost& host);
    void Reset() override;
    void Step() override;
};

} // namespace zentrel
