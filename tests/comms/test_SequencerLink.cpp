// The sequencer on the real driver: it applies its settings through the Qt
// dispatcher, opens the TCP link, and a script line's request reaches the device.
#include <gtest/gtest.h>

#include "QtTestSupport.h"
#include "comms/ComDriverZentrel.h"
#include "comms/QtGuiDispatcher.h"
#include "formats/IntelHex.h"
#include "sequencer/SeqTestUtil.h"
#include "sequencer/Sequenceur.h"

namespace zentrel::test {
namespace {

TEST(SequencerLink, ScriptRequestReachesTheDeviceOverTcp) {
    qputenv("ZENTREL_LOOPBACK_ONLY", "1");
    TempDir dir;
    WriteInstallation(dir.Path(), "[MAIN]\n%o1=\nOg1=\n");
    TcpPeer device;
    const std::string request = MakeRecord(0x22, 0, "") + "\r";
    // The device answers the option-word query with its word.
    QObject::connect(&device.server, &QTcpServer::newConnection, [&] {
        QObject::connect(device.client, &QTcpSocket::readyRead, [&] {
            if (device.received.find(request) != std::string::npos && device.client)
                device.Send(MakeRecord(0x22, 0, "1234") + "\r");
        });
    });

    TQtGuiDispatcher gui;
    auto seq =
        std::make_unique<TSequenceur>(std::make_unique<TComDriverZentrel>(), gui, dir.Path());
    seq->SetConfigFile(dir / "Zentrel.ini");
    ASSERT_TRUE(seq->LoadConfiguration());
    seq->SetConType(TConnectionType::ctTCP);
    seq->SetRemoteIP("127.0.0.1");
    seq->SetRemotePort(device.Port());
    seq->SetLocalPort(FreeUdpPort());
    seq->Start();
    bool finished = PumpUntil([&] { return seq->IsFinished(); }, 30000);
    std::string result = seq->TakeResultMessage();
    if (!finished)
        seq->Stop();
    PumpUntil([&] { return !seq->IsRunning(); });
    gui.Shutdown();
    seq.reset();

    ASSERT_TRUE(finished);
    EXPECT_EQ(result, "Program operation completed");
    EXPECT_EQ(device.connections, 1);
    EXPECT_NE(device.received.find(request), std::string::npos) << device.received;
}

} // namespace
} // namespace zentrel::test
