// UDP link: sender filter, zero byte, over-long datagrams, the loopback guard,
// a datagram the system refuses.
#include <thread>

#include "DriverFixture.h"

namespace zentrel::test {
namespace {

class UdpLink : public DriverFixture {};

TEST_F(UdpLink, ExchangesTextAndKeepsOnlyTheDevicesDatagrams) {
    UdpPeer device;
    UdpPeer stranger;
    quint16 local = FreeUdpPort();
    ASSERT_TRUE(OpenTo(TConnectionType::ctUDP, device.Port(), local));
    EXPECT_TRUE(driver->IsOpen());
    EXPECT_TRUE(driver->TimerActive());

    EXPECT_TRUE(driver->Transmit(":00000014EC\r"));
    ASSERT_TRUE(device.WaitBytes(12));
    EXPECT_EQ(device.received, ":00000014EC\r");

    stranger.SendTo(local, "XX");
    device.SendTo(local, QByteArray("AB\0CD", 5));
    ASSERT_TRUE(WaitGot("AB"));
    device.SendTo(local, "ok");
    ASSERT_TRUE(WaitGot("ABok")); // the stranger's datagram never arrives
}

TEST_F(UdpLink, SenderAddressIsComparedAsWritten) {
    UdpPeer device;
    quint16 local = FreeUdpPort();
    driver->SetRemoteIP("127.000.000.001");
    driver->SetRemotePort(device.Port());
    driver->SetLocalPort(local);
    driver->SetConType(TConnectionType::ctUDP);
    ASSERT_TRUE(driver->Open());

    // The datagram goes out to the address read in decimal ...
    EXPECT_TRUE(driver->Transmit("?"));
    ASSERT_TRUE(device.WaitBytes(1));
    // ... but replies from "127.0.0.1" are not from "127.000.000.001".
    device.SendTo(local, "lost");
    PumpFor(100);
    driver->SetRemoteIP("127.0.0.1"); // closes and reopens on the same port
    EXPECT_TRUE(driver->IsOpen());
    device.SendTo(local, "kept");
    ASSERT_TRUE(WaitGot("kept"));
}

TEST_F(UdpLink, DatagramLongerThanTheReceiveBufferIsLost) {
    UdpPeer device;
    quint16 local = FreeUdpPort();
    ASSERT_TRUE(OpenTo(TConnectionType::ctUDP, device.Port(), local));
    device.SendTo(local, QByteArray(9000, 'x'));
    device.SendTo(local, QByteArray(8192, 'y'));
    device.SendTo(local, "end");
    ASSERT_TRUE(WaitGot(std::string(8192, 'y') + "end"));
}

TEST_F(UdpLink, LocalPortInUseFailsToOpen) {
    UdpPeer device;
    UdpPeer occupant;
    EXPECT_FALSE(OpenTo(TConnectionType::ctUDP, device.Port(), occupant.Port()));
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_FALSE(driver->TimerActive());
}

// The guard itself is checked on numbers only: a test must never hand the driver a
// destination outside loopback, since a broken guard would then send for real.
TEST(LoopbackGuard, OnlyLoopbackDestinationsAreAllowed) {
    struct Case {
        const char* ip;
        bool allowed;
    };
    const Case cases[] = {{"127.0.0.1", true},        {"127.5.6.7", true},
                          {"127.255.255.254", true},  {"192.168.0.10", false},
                          {"10.0.0.1", false},        {"128.0.0.1", false},
                          {"126.255.255.255", false}, {"0.0.0.0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        std::uint32_t address = 0;
        ASSERT_TRUE(ParseIPv4(c.ip, address));
        EXPECT_EQ(DestinationAllowed(address), c.allowed);
    }
}

TEST_F(UdpLink, AddressesThatAreNotDottedDecimalNeverOpen) {
    // Malformed texts are refused before any socket call (no name look-up either).
    for (TConnectionType type : {TConnectionType::ctUDP, TConnectionType::ctTCP}) {
        for (const char* ip : {"localhost", "127.0.0", "127.0.0.1.5", "127.0.0.256", ""}) {
            SCOPED_TRACE(std::string(ip) + (type == TConnectionType::ctUDP ? " UDP" : " TCP"));
            auto d = std::make_unique<TComDriverZentrel>();
            d->SetRawMode(true);
            d->SetRemoteIP(ip);
            d->SetRemotePort(FreeTcpPort());
            d->SetLocalPort(FreeUdpPort());
            d->SetConType(type);
            EXPECT_FALSE(d->Open());
            EXPECT_FALSE(d->IsOpen());
            EXPECT_FALSE(d->Connecting());
            EXPECT_EQ(d->ReconnectAt(), 0u);
            EXPECT_FALSE(d->Transmit("?"));
        }
    }
}

TEST_F(UdpLink, ReopeningAnOpenEndpointKeepsItWorking) {
    // Engines open the link again before each phase; the bound endpoint must stay.
    UdpPeer device;
    quint16 local = FreeUdpPort();
    ASSERT_TRUE(OpenTo(TConnectionType::ctUDP, device.Port(), local));
    ASSERT_TRUE(driver->Open());
    EXPECT_TRUE(driver->IsOpen());
    EXPECT_TRUE(driver->Transmit("?"));
    ASSERT_TRUE(device.WaitBytes(1));
    device.SendTo(local, "DEV7\r\n");
    ASSERT_TRUE(WaitGot("DEV7\r\n"));
}

TEST_F(UdpLink, DatagramThatCannotBeSentClosesTheLink) {
    // Larger than any datagram: the system refuses it.
    const std::string tooLong(70000, 'x');
    UdpPeer device;
    ASSERT_TRUE(OpenTo(TConnectionType::ctUDP, device.Port()));
    EXPECT_FALSE(driver->Transmit(tooLong));
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_FALSE(driver->Transmit("?"));

    // From another thread the endpoint stops sending at once and is closed on
    // the main thread.
    ASSERT_TRUE(driver->Open());
    std::thread sequencer([&] {
        driver->SendRaw(tooLong);
        driver->SendRaw("dropped");
    });
    sequencer.join();
    ASSERT_TRUE(PumpUntil([&] { return !driver->IsOpen(); }));
    PumpFor(50);
    EXPECT_EQ(device.received, "");
    ASSERT_TRUE(driver->Open());
    EXPECT_TRUE(driver->Transmit("again"));
    ASSERT_TRUE(device.WaitBytes(5));
    EXPECT_EQ(device.received, "again");
}

} // namespace
} // namespace zentrel::test
