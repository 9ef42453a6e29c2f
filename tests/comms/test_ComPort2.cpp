// Serial port through a pseudo-terminal pair: bytes both ways, raw and
// terminator delivery, open failures, terminator texts, and the driver's serial
// link with its close-and-reopen on a baud change.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "DriverFixture.h"
#include "comms/ComPort2.h"

namespace zentrel::test {
namespace {

// The master side of a pseudo-terminal; the port under test opens the slave.
class Pty {
public:
    // The constructor sets slave_ only when posix_openpt, grantpt and unlockpt all succeed, so
    // Ok() is false after any failure. The master is made non-blocking so that a read in WaitRead
    // returns at once rather than stalling the pump loop.
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            slave_ = ptsname(master_);
            fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pty() {
        if (master_ >= 0)
            close(master_);
    }
    bool Ok() const { return !slave_.empty(); }
    const std::string& Slave() const { return slave_; }
    // ASSERT_EQ inside a void helper ends only this function on a short write, but the test is
    // still marked as failed.
    void Write(const std::string& text) {
        ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Collects what the port wrote until n bytes came.
    bool WaitRead(std::size_t n) {
        // Each poll reads at most 256 bytes and appends them to received. The buffer is never
        // cleared, so n counts every byte read so far, not only the new ones.
        return PumpUntil([&] {
            char buf[256];
            ssize_t r = ::read(master_, buf, sizeof buf);
            if (r > 0)
                received.append(buf, static_cast<std::size_t>(r));
            return received.size() >= n;
        });
    }
    std::string received;

private:
    int master_ = -1;
    std::string slave_;
};

// Raw mode hands every byte to ReceiveCallBack unchanged, including NUL and 0xFF, so the strings
// here are built with an explicit length of 6 or 7 so that they are not cut at the NUL.
TEST(ComPort2, RawModeCarriesBytesBothWays) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    TComPort2 port;
    port.Port = pty.Slave();
    port.ReceiveMode = TReceiveMode::rmRAW;
    std::string got;
    port.ReceiveCallBack = [&](const std::string& data) { got += data; };
    int opens = 0;
    port.OnPortOpen = [&] { ++opens; };
    port.Open();
    ASSERT_TRUE(port.Opened());
    EXPECT_EQ(opens, 1);
    // A second Open on an open port does nothing, so OnPortOpen has still fired only once.
    port.Open(); // already open: nothing
    EXPECT_EQ(opens, 1);

    pty.Write(std::string("ping\0\xff", 6));
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 6; }));
    EXPECT_EQ(got, std::string("ping\0\xff", 6));
    port.Write(std::string(":00\r\n\0x", 7));
    ASSERT_TRUE(pty.WaitRead(7));
    EXPECT_EQ(pty.received, std::string(":00\r\n\0x", 7));

    // After Close, Write drops its text without throwing, and GetCTS reports false.
    port.Close();
    EXPECT_FALSE(port.Opened());
    port.Write("dropped");
    EXPECT_FALSE(port.GetCTS());
}

// No ReceiveMode is set, so the port delivers by the terminator CR LF. Each message keeps its
// terminator. "C" followed by a lone "\r" stays pending until the "\n" arrives.
TEST(ComPort2, TerminatorModeDeliversEachCompleteMessage) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    TComPort2 port;
    port.Port = pty.Slave();
    std::vector<std::string> messages;
    port.ReceiveCallBack = [&](const std::string& m) { messages.push_back(m); };
    port.Open();
    ASSERT_TRUE(port.Opened());
    pty.Write("A\r\nB\r\nC");
    ASSERT_TRUE(PumpUntil([&] { return messages.size() >= 2; }));
    pty.Write("\r");
    PumpFor(50);
    EXPECT_EQ(messages.size(), 2u);
    pty.Write("\n");
    ASSERT_TRUE(PumpUntil([&] { return messages.size() >= 3; }));
    EXPECT_EQ(messages, (std::vector<std::string>{"A\r\n", "B\r\n", "C\r\n"}));
}

// COM99 maps to a device path that is absent, yet the error names the text as given. The system's
// own reason follows the CR LF.
TEST(ComPort2, OpenFailureNamesThePort) {
    for (const char* name : {"COM99", "/nonexistent/tty0"}) {
        TComPort2 port;
        port.Port = name;
        try {
            port.Open();
            ADD_FAILURE() << name << " opened";
        } catch (const EComError& e) {
            std::string prefix = std::string("TCOMPORT : cannot open ") + name + "\r\n";
            EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix);
            EXPECT_GT(std::string(e.what()).size(), prefix.size()); // the system's text
        }
        EXPECT_FALSE(port.Opened());
    }
}

// Every case first sets "#4". A rejected text leaves "#13#10", not "#4", so a failure resets the
// terminator rather than keeping the earlier one. Worked example: in "x65#269" the first character
// is not checked and 269 keeps its low 8 bits, giving 13.
TEST(ComPort2, TerminatorTexts) {
    const std::string illegal =
        "Illegal terminator String.\rformat : #<asciicode>#<asciicode>#<...>"
        "\rexample: #13#10";
    struct Case {
        const char* text;
        const char* error; // nullptr: accepted
        const char* readBack;
    } cases[] = {
        {"#13#10", nullptr, "#13#10"},
        {"#3", nullptr, "#3"},
        {"x65#269", nullptr, "#65#13"}, // first character unchecked, low 8 bits
        {"#13#x", "illegal", "#13#10"},
        {"#13##10", "illegal", "#13#10"},
        {"#", "Terminator String cannot be empty!", "#13#10"},
        {"", "Terminator String cannot be empty!", "#13#10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TComPort2 port;
        port.SetTerminator("#4");
        try {
            port.SetTerminator(c.text);
            EXPECT_EQ(c.error, nullptr);
        } catch (const EComError& e) {
            ASSERT_NE(c.error, nullptr);
            EXPECT_EQ(e.what(), std::string(c.error) == "illegal" ? illegal : std::string(c.error));
        }
        EXPECT_EQ(port.Terminator(), c.readBack);
    }
}

// COMn becomes ttyS(n-1), so COM12 gives ttyS11. COM0 and COMx fall back, like any bare name, to a
// plain "/dev/" prefix. An absolute path is kept as it is.
TEST(ComPort2, PortNamesToDevicePaths) {
    EXPECT_EQ(ComPortDevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(ComPortDevicePath("COM12"), "/dev/ttyS11");
    EXPECT_EQ(ComPortDevicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(ComPortDevicePath("/dev/pts/3"), "/dev/pts/3");
    EXPECT_EQ(ComPortDevicePath("COM0"), "/dev/COM0");
    EXPECT_EQ(ComPortDevicePath("COMx"), "/dev/COMx");
}

class SerialLink : public DriverFixture {};

TEST_F(SerialLink, BaudChangeReopensRawModeChangeDoesNot) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    int opens = 0, closes = 0;
    driver->SerialPort().OnPortOpen = [&] { ++opens; };
    driver->SerialPort().OnPortClose = [&] { ++closes; };
    driver->SetComPort(pty.Slave());
    driver->SetConType(TConnectionType::ctRS232);
    ASSERT_TRUE(driver->Open());
    EXPECT_TRUE(driver->IsOpen());
    EXPECT_TRUE(driver->TimerActive());

    // A baud change on an open port closes it and opens it again, which makes two opens and one
    // close. Toggling raw mode leaves the port open.
    driver->SetBaudRate(115200);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(driver->IsOpen());
    EXPECT_EQ(driver->SerialPort().Baud(), 115200);
    driver->SetRawMode(false);
    driver->SetRawMode(true);
    EXPECT_EQ(closes, 1);

    EXPECT_TRUE(driver->Transmit("abc\r"));
    ASSERT_TRUE(pty.WaitRead(4));
    EXPECT_EQ(pty.received, "abc\r");
    pty.Write(".1\r");
    ASSERT_TRUE(WaitGot(".1\r"));

    driver->Close();
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_FALSE(driver->TimerActive());
    EXPECT_FALSE(driver->Transmit("x"));
}

// With no port name, Open still reports success and starts the timer, but no port is open, so
// Transmit fails.
TEST_F(SerialLink, EmptyPortNameOpensNothing) {
    driver->SetConType(TConnectionType::ctRS232);
    EXPECT_TRUE(driver->Open());
    EXPECT_TRUE(driver->TimerActive());
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_FALSE(driver->Transmit("x"));
}

// A port that cannot be opened makes Open fail and leaves the timer stopped, unlike the empty name
// above.
TEST_F(SerialLink, MissingPortFailsToOpen) {
    driver->SetComPort("COM99");
    driver->SetConType(TConnectionType::ctRS232);
    EXPECT_FALSE(driver->Open());
    EXPECT_FALSE(driver->TimerActive());
}

} // namespace
} // namespace zentrel::test
