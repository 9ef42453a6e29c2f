#pragma once
// The tool's driver: variable 0 "DEV" (device type, asked with "?") and variable 1
// "ZENTREL" (boot loader hand-over, command "yU"); presence means DEV is not 0.
#include "comms/ComDriver.h"

namespace zentrel {

class TComDriverZentrel : public TComDriver {
    Q_OBJECT
public:
    explicit TComDriverZentrel(QObject* parent = nullptr);

    bool IsPresentValue(std::uint16_t value) override { return value != 0; }
    // Any thread: clears DEV at once, then sends "?" (variable mode only).
    void RequestPresence() override;
    bool CheckPresence() override { return IsPresentValue(GetVarValue(0)); }
    void DeviceLost() override { WriteVar(0, 0); }
    void DeviceFound() override {}
    bool DeviceFoundStep() override { return true; }
};

} // namespace zentrel
