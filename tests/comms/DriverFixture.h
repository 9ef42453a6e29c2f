#pragma once
// A tool driver on a loopback link, collecting what it hands over in raw mode.
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "QtTestSupport.h"
#include "comms/ComDriverZentrel.h"

namespace zentrel::test {

class DriverFixture : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("ZENTREL_LOOPBACK_ONLY", "1");
        driver = std::make_unique<TComDriverZentrel>();
        // Tests run the timer's work themselves.
        driver->SetTimerInterval(24 * 3600 * 1000);
        driver->SetOnRawData([this] { got += driver->ReadRaw(); });
        driver->SetRawMode(true);
    }

    // Opens the given kind towards 127.0.0.1:remotePort.
    bool OpenTo(TConnectionType type, quint16 remotePort, quint16 localPort = 0) {
        driver->SetRemoteIP("127.0.0.1");
        driver->SetRemotePort(remotePort);
        driver->SetLocalPort(localPort != 0 ? localPort : FreeUdpPort());
        driver->SetConType(type);
        return driver->Open();
    }

    bool WaitGot(const std::string& expected, int timeoutMs = 5000) {
        return PumpUntil([&] { return got == expected; }, timeoutMs);
    }

    std::unique_ptr<TComDriverZentrel> driver;
    std::string got;
};

} // namespace zentrel::test
