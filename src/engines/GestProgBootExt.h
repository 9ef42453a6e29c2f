#pragma once
#include "engines/GestProg.h"

namespace zentrel {

class TGestProgBootExt : public TGestProg {
public:
    TGestProgBootExt(TCombuffer& buffer, THost& host);
    void Reset() override;
    void Step() override;
};

} // namespace zentrel
