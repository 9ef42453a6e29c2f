#pragma once
#include "engines/GestProg.h"

namespace zentrel {

class TGestProgJTAG : public TGestProg {
public:
    TGestProgJTAG(TCombuffer& buffer, THost& host);
    void Reset() override;
    void Step() override;
};

} // namespace zentrel
