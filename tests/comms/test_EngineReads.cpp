// During a run the thread that waits in the message buffer reads the link itself:
// replies reach it without the Qt thread, UDP keeps its sender filter, a reopen
// at another speed loses nothing sent after it, a peer's close during a wait ends
// the link as it always did, and the Qt thread reads again whenever the hand-over
// ends (variable mode, end of the run).
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <thread>
#include <unistd.h>

#include "QtTestSupport.h"
#include "comms/ComBuffer.h"
#include "comms/ComDriverZentrel.h"
#include "comms/TraceFile.h"
#include "formats/Tick.h"
#include <QFile>
#include <gtest/gtest.h>

namespace zentrel::test {
namespace {

class EngineReads : public ::testing::Test {
protected:
    EngineReads() {
        qputenv("ZENTREL_LOOPBACK_ONLY", "1");
        auto owned = std::make_unique<TComDriverZentrel>();
        driver = owned.get();
        buffer = std::make_unique<TCombuffer>(std::move(owned));
        driver->SetTimerInterval(24 * 3600 * 1000);
        driver->SetRawMode(true);
        driver->SetEngineReads(true);
    }
    ~EngineReads() override {
        buffer->Wake();
        PumpUntil([&] { return !waiter.valid() || Ready(); });
    }
    bool OpenTo(TConnectionType type, quint16 remotePort, quint16 localPort = 0) {
        driver->SetRemoteIP("127.0.0.1");
        driver->SetRemotePort(remotePort);
        driver->SetLocalPort(localPort != 0 ? localPort : FreeUdpPort());
        driver->SetConType(type);
        return driver->Open() && PumpUntil([&] { return driver->ReaderHandedOver(); });
    }
    // The engine's role: waits on its own thread for pattern while the test thread
    // plays the Qt thread.
    void WaitFor(const std::string& pattern) {
        waiter = std::async(std::launch::async, [this, pattern] {
            return buffer->Find(pattern, true, GetTickCount() + 10000);
        });
    }
    bool Ready() { return waiter.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    int Found() {
        if (!PumpUntil([&] { return Ready(); }, 15000))
            return -1;
        return waiter.get();
    }

    TComDriverZentrel* driver = nullptr;
    std::unique_ptr<TCombuffer> buffer;
    std::future<int> waiter;
};

TEST_F(EngineReads, TcpRepliesReachTheWaitingThread) {
    TcpPeer device;
    ASSERT_TRUE(OpenTo(TConnectionType::ctTCP, device.Port()));
    WaitFor(".1\r");
    PumpFor(50);
    device.Send(std::string("noise\r\0lost", 11));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    device.Send(".1\r");
    // The Qt thread runs no events meanwhile: the waiting thread reads the link.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 7);
    EXPECT_EQ(buffer->GetText(), "noise\r.1\r");
    buffer->Send(":00000027D9\r");
    ASSERT_TRUE(device.WaitBytes(12));
    // Traced as before, piece by piece.
    QFile trace(driver->TraceFilePath());
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray raw = trace.readAll();
    EXPECT_EQ(
        TTraceFile::Decode(std::string(raw.constData(), static_cast<std::size_t>(raw.size()))),
        "/*TCP*/noise\r.1\r\r\n/*:00000027D9\r");

    // Variable mode and the end of the run give the link back to the Qt thread.
    buffer->Clear();
    driver->SetRawMode(false);
    EXPECT_FALSE(driver->ReaderHandedOver());
    driver->SetRawMode(true);
    EXPECT_TRUE(driver->ReaderHandedOver());
    driver->SetEngineReads(false);
    EXPECT_FALSE(driver->ReaderHandedOver());
    device.Send("qt");
    EXPECT_TRUE(PumpUntil([&] { return buffer->GetText() == "qt"; }));
}

TEST_F(EngineReads, PeerCloseDuringAWaitEndsTheLinkWithoutReconnect) {
    TcpPeer device;
    ASSERT_TRUE(OpenTo(TConnectionType::ctTCP, device.Port()));
    ASSERT_TRUE(device.WaitConnected());
    WaitFor("never");
    PumpFor(50);
    device.client->close();
    ASSERT_TRUE(PumpUntil([&] { return !driver->IsOpen(); }));
    EXPECT_FALSE(driver->ReaderHandedOver());
    EXPECT_EQ(driver->ReconnectAt(), 0u);
    EXPECT_FALSE(driver->Connecting());
    // The wait goes on (nothing came) until the operator's request.
    PumpFor(50);
    EXPECT_FALSE(Ready());
    buffer->Wake();
    EXPECT_EQ(Found(), 0);
}

TEST_F(EngineReads, UdpKeepsItsSenderFilter) {
    UdpPeer device, stranger;
    ASSERT_TRUE(OpenTo(TConnectionType::ctUDP, device.Port()));
    const quint16 local = static_cast<quint16>(driver->LocalPort());
    WaitFor("ok");
    PumpFor(50);
    stranger.SendTo(local, "no");
    device.SendTo(local, QByteArray("o\0x", 3));
    device.SendTo(local, "k");
    EXPECT_EQ(Found(), 1);
    EXPECT_EQ(buffer->GetText(), "ok");
}

TEST_F(EngineReads, ReopenAtAnotherSpeedLosesNothingSentAfterIt) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    driver->SetComPort(ptsname(master));
    driver->SetBaudRate(9600);
    driver->SetConType(TConnectionType::ctRS232);
    ASSERT_TRUE(driver->Open());
    ASSERT_TRUE(driver->ReaderHandedOver());
    WaitFor("after\r");
    PumpFor(50);
    driver->SetBaudRate(115200); // closes and opens the port again
    ASSERT_TRUE(driver->ReaderHandedOver());
    ASSERT_EQ(::write(master, "after\r", 6), 6);
    EXPECT_EQ(Found(), 1);
    driver->SetConType(TConnectionType::ctNONE);
    ::close(master);
}

} // namespace
} // namespace zentrel::test
