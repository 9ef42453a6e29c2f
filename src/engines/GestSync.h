#pragma once
// Engine of the synchronisation instructions ("%" lines): link opening, ISP
// auto-baud handshake, hand-over to the application and break-in.
#include <cstdint>
#include <functional>
#include <string>

#include "engines/GestProg.h"

namespace zentrel {

class TGestSync : public TGestProg {
public:
    TGestSync(TCombuffer& buffer, THost& host);

    void Reset() override;
    void Step() override;

    // Called each time the handshake starts another attempt (the link was reopened).
    std::function<void()> OnRetry;
};

} // namespace zentrel
