#pragma once
#include "engines/GestProg.h"

namespace zentrel {

class TGestProgBootMini : public TGestProg {
public:
    TGestProgBootMini(TCombuffer& buffer, THost& host);
    void Reset() override;
    void Step() override;
};

} // namespace zentrel
