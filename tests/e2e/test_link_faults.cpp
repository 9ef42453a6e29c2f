// A firmware transfer by zentrel-cli over a faulty link to zentrel-devsim: refused
// lines, spoilt and stray replies, progress records, a device that goes silent, a
// TCP peer that drops the connection and a pseudo-terminal that disappears. Every
// run either stores exactly the file's image or reports failure, and ends.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support_e2e.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using e2e::DeviceId;
using e2e::Finish;
using e2e::HexRecord;
using e2e::RandomBytes;
using e2e::ReadText;
using e2e::TProcessResult;
using e2e::TSim;
using e2e::TSimLink;
using e2e::WriteText;

// Intel HEX of bytes placed at address 0, 16 a record (at most 64 KiB).
std::string HexFile(const Bytes& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 16) {
        Bytes chunk(bytes.begin() + static_cast<long>(i),
                    bytes.begin() + static_cast<long>(std::min(bytes.size(), i + 16)));
        out += HexRecord(0, static_cast<std::uint16_t>(i), chunk) + "\r\n";
    }
    return out + ":00000001FF\r\n";
}

bool SameBytes(const Bytes& expected, const std::string& actual) {
    return expected.size() == actual.size() &&
           std::equal(expected.begin(), expected.end(), actual.begin(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

// An installation for the demo device whose identifier is listed unlocked; the
// script hands the device over to its boot loader, identifies it and transfers
// firm.hex, a 16 KiB image.
class LinkFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = e2e::FreshTestFolder();
        e2e::WriteDemoInstallation(dir, {DeviceId() + ",0,0"});
        WriteText(dir / "script.ini", "[MAIN]\r\n%a=\r\nIi=\r\nTh=firm.hex\r\n");
        WriteText(dir / "firm.hex", HexFile(image));
    }

    std::vector<std::string> SimArgs(std::vector<std::string> faults) const {
        std::vector<std::string> args{"--mode", "app",
                                      "--log",  (dir / "sim.log").string(),
                                      "--dump", (dir / "flash.bin").string()};
        args.insert(args.end(), faults.begin(), faults.end());
        return args;
    }

    // Starts zentrel-cli on the simulator; the caller finishes it.
    pid_t StartCli(const TSim& sim, std::vector<std::string> extra, int& fd) {
        if (sim.PtyPath.empty())
            e2e::WriteLoopbackSettings(dir / "Zentrel.ini", std::to_string(sim.Port), "COM1");
        else
            e2e::WriteSerialSettings(dir / "Zentrel.ini", sim.PtyPath);
        return e2e::StartCli(dir, std::move(extra), fd);
    }

    TProcessResult RunCli(const TSim& sim, std::vector<std::string> extra = {}) {
        int fd = -1;
        pid_t pid = StartCli(sim, std::move(extra), fd);
        return Finish(pid, fd, 120000);
    }

    // Waits until the simulator's log holds the text count times.
    bool WaitForLog(const std::string& text, int count = 1) const {
        for (int i = 0; i < 1200; ++i) {
            std::string log = ReadText(dir / "sim.log");
            int n = 0;
            for (auto p = log.find(text); p != std::string::npos && n < count;
                 p = log.find(text, p + 1))
                ++n;
            if (n >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool WaitForDataLines(int lines) const { return WaitForLog("RX loader :10", lines); }

    Bytes image = RandomBytes(std::size_t{16} * 1024, 7);
    fs::path dir;
};

// Faults the transfer recovers from: the image arrives exactly.
TEST_F(LinkFaultTest, TransferRecoversFromNoise) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        const char* evidence; // in the simulator's log when the fault happened
    };
    const Case cases[] = {
        {"5 % refused lines", {"--refuse", "5", "--seed", "9"}, "-- refused"},
        {"garbage line before every third reply", {"--garbage", "3"}, "TX (garbage)"},
        {"progress records in every gap", {"--progress", "1025"}, "TX :02000025"},
        {"all at once",
         {"--refuse", "5", "--garbage", "2", "--progress", "1025", "--seed", "4"},
         "-- refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "flash.bin");
        fs::remove(dir / "sim.log");
        TSim sim(SimArgs(c.faults));
        ASSERT_NE(sim.Port, 0);
        TProcessResult r = RunCli(sim, {"--json"});
        EXPECT_EQ(sim.Stop(SIGTERM), 0);
        EXPECT_EQ(r.Status, 0) << r.Output;
        EXPECT_NE(r.Output.find("\"success\":true"), std::string::npos) << r.Output;
        EXPECT_TRUE(SameBytes(image, ReadText(dir / "flash.bin")));
        EXPECT_NE(ReadText(dir / "sim.log").find(c.evidence), std::string::npos);
    }
}

// A spoilt acknowledgement leaves the engine waiting for it (it has no time-out of
// its own): the operator's stop ends the run as a failure.
TEST_F(LinkFaultTest, SpoiltAcknowledgementIsEndedByTheOperatorsStop) {
    TSim sim(SimArgs({"--corrupt", "400"}));
    ASSERT_NE(sim.Port, 0);
    int fd = -1;
    pid_t pid = StartCli(sim, {}, fd);
    ASSERT_TRUE(WaitForLog("-- corrupted reply 400"));
    // Time for the rest of the transfer, were the engine to go on.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(pid, SIGINT);
    TProcessResult r = Finish(pid, fd, 60000);
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    EXPECT_EQ(r.Status, 1) << r.Output;
    EXPECT_NE(r.Output.find("Process aborted by user."), std::string::npos) << r.Output;
    EXPECT_LT(ReadText(dir / "flash.bin").size(), image.size());
}

// A device that stops answering: its silence is said in one status line; Ctrl-C (or
// the time-out option, whose text is then the result) ends the run.
TEST_F(LinkFaultTest, SilentDeviceIsSaidAndEndedByStop) {
    for (bool interrupt : {true, false}) {
        SCOPED_TRACE(interrupt ? "SIGINT" : "--timeout");
        fs::remove(dir / "sim.log");
        // Data records are never answered: the first one waits for ever. The demo
        // reaches them after about 2.5 s, so the time-out leaves room for the
        // silence to be said first.
        TSim sim(SimArgs({"--silent", "00"}));
        ASSERT_NE(sim.Port, 0);
        int fd = -1;
        pid_t pid = StartCli(sim,
                             interrupt ? std::vector<std::string>{}
                                       : std::vector<std::string>{"--timeout=8", "--json"},
                             fd);
        if (interrupt) {
            ASSERT_TRUE(WaitForDataLines(1));
            std::this_thread::sleep_for(std::chrono::seconds(3));
            kill(pid, SIGINT);
        }
        TProcessResult r = Finish(pid, fd, 60000);
        sim.Stop(SIGTERM);
        EXPECT_EQ(r.Status, 1) << r.Output;
        const std::string silent =
            "No answer from the device at 127.0.0.1:" + std::to_string(sim.Port) + " for 1 s.";
        const auto first = r.Output.find(silent);
        EXPECT_NE(first, std::string::npos) << r.Output;
        EXPECT_EQ(r.Output.find(silent, first + 1), std::string::npos) << r.Output; // once
        if (interrupt) {
            EXPECT_NE(r.Output.find("error: Process aborted by user."), std::string::npos)
                << r.Output;
        } else {
            EXPECT_NE(r.Output.find("error: Time-out of 8 s reached."), std::string::npos)
                << r.Output;
            EXPECT_NE(r.Output.find("\"reason\":\"timeout\""), std::string::npos) << r.Output;
        }
    }
}

// A link that fails during the transfer is said at once in one status line.
// Unattended (-x) the run ends with that line as its result; otherwise it keeps
// waiting, here until the time-out stops it.
TEST_F(LinkFaultTest, FailingLinkIsSaidAndEndsAnUnattendedRun) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        TSimLink link;
        bool killSim;     // the device end vanishes after 20 data lines
        std::string line; // "%a": the simulator's address
    };
    const Case cases[] = {
        {"silent device",
         {"--silent", "00"},
         TSimLink::Tcp,
         false,
         "No answer from the device at %a for 1 s."},
        {"peer closes mid-transfer",
         {"--close-after", "300"},
         TSimLink::Tcp,
         false,
         "Connection to %a closed by the device."},
        {"pseudo-terminal vanishes",
         {"--baud", "57600"},
         TSimLink::Pty,
         true,
         "Serial port %a is gone: check the cable or the adapter."},
    };
    for (const Case& c : cases) {
        for (bool autoStart : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (autoStart ? " -x" : " --timeout"));
            fs::remove(dir / "sim.log");
            fs::remove(dir / "flash.bin");
            TSim sim(SimArgs(c.faults), c.link);
            ASSERT_TRUE(sim.Port != 0 || !sim.PtyPath.empty());
            std::string line = c.line;
            const std::string address =
                sim.PtyPath.empty() ? "127.0.0.1:" + std::to_string(sim.Port) : sim.PtyPath;
            line.replace(line.find("%a"), 2, address);
            int fd = -1;
            pid_t pid = StartCli(sim, {autoStart ? "-x" : "--timeout=8", "--json"}, fd);
            if (c.killSim) {
                ASSERT_TRUE(WaitForDataLines(20));
                sim.Stop(SIGKILL);
            }
            TProcessResult r = Finish(pid, fd, 60000);
            sim.Stop(SIGTERM);
            EXPECT_EQ(r.Status, 1) << r.Output;
            EXPECT_NE(r.Output.find("\"text\":\"" + line + "\""), std::string::npos) << r.Output;
            if (autoStart) {
                EXPECT_NE(r.Output.find("error: " + line + "\n"), std::string::npos) << r.Output;
                EXPECT_NE(r.Output.find("\"reason\":\"link\""), std::string::npos) << r.Output;
            } else {
                EXPECT_NE(r.Output.find("error: Time-out of 8 s reached.\n"), std::string::npos)
                    << r.Output;
            }
            EXPECT_LT(ReadText(dir / "flash.bin").size(), image.size());
        }
    }
}

} // namespace
} // namespace zentrel
