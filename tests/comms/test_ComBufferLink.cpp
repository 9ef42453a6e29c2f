// The message buffer on the real driver: replies over TCP become records, and
// sends from the sequencer's thread reach the device in order.
#include <thread>

#include "QtTestSupport.h"
#include "comms/ComBuffer.h"
#include "comms/ComDriverZentrel.h"
#include <gtest/gtest.h>

namespace zentrel::test {
namespace {

TEST(ComBufferLink, AcknowledgementOverTcpIsARecord) {
    qputenv("ZENTREL_LOOPBACK_ONLY", "1");
    TcpPeer device;
    TCombuffer buffer(std::make_unique<TComDriverZentrel>());
    TComLink& link = buffer.Driver();
    link.SetRawMode(true);
    link.SetConType(TConnectionType::ctNONE);
    link.SetRemoteIP("127.0.0.1");
    link.SetRemotePort(device.Port());
    link.SetLocalPort(FreeUdpPort());
    link.SetConType(TConnectionType::ctTCP);
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(device.WaitConnected());
    ASSERT_TRUE(PumpUntil([&] { return link.IsOpen(); }));

    std::thread sequencer([&] {
        for (int i = 0; i < 50; ++i)
            buffer.SendLine(":0" + std::to_string(i));
    });
    std::string expected;
    for (int i = 0; i < 50; ++i)
        expected += ":0" + std::to_string(i) + "\r";
    bool arrived = device.WaitBytes(expected.size());
    sequencer.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(device.received, expected);

    device.Send("noise\r.1\r");
    ASSERT_TRUE(PumpUntil([&] { return buffer.Find(".1\r", false) != 0; }));
    EXPECT_FALSE(buffer.ReadRecord(false)); // "noise" is swallowed
    EXPECT_TRUE(buffer.ReadRecord(false));
    EXPECT_EQ(buffer.LastRecord().RecType, 0x14);
    EXPECT_EQ(buffer.GetText(), "");
}

} // namespace
} // namespace zentrel::test
