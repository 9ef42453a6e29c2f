// A firmware transfer by zentrel-cli over a faulty link to zentrel-devsim: refused
// lines, spoilt and stray replies, progress records, a device that goes silent, a
// TCP peer that drops the connection and a pseudo-terminal that disappears. Every
// run either stores exactly the file's image or reports failure, and ends.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "formats/CryptedStringList.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kSim = std::string(ZENTREL_BIN_DIR) + "/zentrel-devsim";
const std::string kCli = std::string(ZENTREL_BIN_DIR) + "/zentrel-cli";

// ---- files, written out so the test shares no code with either side ----

std::string Hex(const Bytes& bytes) {
    std::string out;
    char two[3];
    for (auto b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        out += two;
    }
    return out;
}

std::string Record(std::uint8_t type, std::uint16_t address, const Bytes& data) {
    Bytes all = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                 static_cast<std::uint8_t>(address), type};
    all.insert(all.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (auto b : all)
        sum += b;
    return ":" + Hex(all) + Hex({static_cast<std::uint8_t>(-sum)});
}

// Intel HEX of bytes placed at address 0, 16 a record (at most 64 KiB).
std::string HexFile(const Bytes& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 16) {
        Bytes chunk(bytes.begin() + static_cast<long>(i),
                    bytes.begin() + static_cast<long>(std::min(bytes.size(), i + 16)));
        out += Record(0, static_cast<std::uint16_t>(i), chunk) + "\r\n";
    }
    return out + ":00000001FF\r\n";
}

Bytes RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

// 1-Wire CRC-8 of the simulated device's identifier.
std::string DeviceId() {
    Bytes bytes{0x2D, 0x4E, 0x17, 0xA0, 0x5C, 0x01, 0x00};
    std::uint8_t crc = 0;
    for (std::uint8_t b : bytes)
        for (int i = 0; i < 8; ++i, b >>= 1)
            crc = static_cast<std::uint8_t>(((crc ^ b) & 1) ? (crc >> 1) ^ 0x8C : crc >> 1);
    bytes.push_back(crc);
    return Hex(bytes);
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool SameBytes(const Bytes& expected, const std::string& actual) {
    return expected.size() == actual.size() &&
           std::equal(expected.begin(), expected.end(), actual.begin(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

// ---- processes ----

struct TProcessResult {
    int Status = -1; // exit status; -1 when killed by a signal
    std::string Output;
};

pid_t Spawn(const std::string& program, std::vector<std::string> args,
            const std::vector<std::pair<std::string, std::string>>& env, int& outFd) {
    int out[2];
    if (pipe(out) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        for (auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    outFd = out[0];
    return pid;
}

// Reads until the program closes its output or the time is up (then it is killed:
// a program that does not end on its own fails the test through its status).
TProcessResult Finish(pid_t pid, int fd, int timeoutMs) {
    TProcessResult result;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        result.Output.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// zentrel-devsim on a free loopback TCP port or a pseudo-terminal.
class TSim {
public:
    explicit TSim(std::vector<std::string> args) {
        pid_ = Spawn(kSim, args, {}, fd_);
        std::string line;
        char c;
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, 5000) > 0 && read(fd_, &c, 1) == 1 && c != '\n')
            line += c;
        std::istringstream in(line);
        std::string word, address;
        in >> word >> Kind;
        if (word != "LISTENING")
            Kind.clear();
        else if (Kind == "pty")
            in >> Where;
        else
            in >> address >> Where;
    }
    ~TSim() { Stop(SIGTERM); }
    TSim(const TSim&) = delete;
    TSim& operator=(const TSim&) = delete;

    // SIGTERM ends it cleanly (its dumps are written); SIGKILL makes it vanish.
    int Stop(int signal) {
        if (pid_ <= 0)
            return -1;
        kill(pid_, signal);
        int status = Finish(pid_, fd_, 5000).Status;
        pid_ = -1;
        return status;
    }

    std::string Kind;  // "tcp" or "pty"; empty when it did not start
    std::string Where; // port or device path

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// An installation for the demo device whose identifier is listed unlocked; the
// script hands the device over to its boot loader, identifies it and transfers
// firm.hex, a 16 KiB image.
class LinkFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::absolute(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        WriteText(dir / "Product.ini", "[INFO]\r\nCompanyName=Test\r\nProductName=Demo\r\n"
                                       "Version=1.00\r\n");
        TCryptedStringList dev;
        dev.Lines = {"5,Demo,Demo Board"};
        dev.SaveToFile((dir / "Dev.lst").string(), kListKey);
        TCryptedStringList rev;
        rev.Lines = {"[Rev1]", "Firmware=Main"};
        rev.SaveToFile((dir / "Rev.lst").string(), kListKey);
        TCryptedStringList ids;
        ids.Lines = {DeviceId() + ",0,0", "1"};
        ids.SaveToFile((dir / "ID.lst").string(), kListKey);
        WriteText(dir / "script.ini", "[MAIN]\r\n%a=\r\nIi=\r\nTh=firm.hex\r\n");
        WriteText(dir / "firm.hex", HexFile(image));
    }

    std::vector<std::string> SimArgs(std::vector<std::string> faults, bool pty = false) const {
        std::vector<std::string> args;
        if (pty)
            args = {"--pty"};
        else
            args = {"--tcp", "0", "--bind", "127.0.0.1"};
        args.insert(args.end(), {"--mode", "app", "--log", (dir / "sim.log").string(), "--dump",
                                 (dir / "flash.bin").string()});
        args.insert(args.end(), faults.begin(), faults.end());
        return args;
    }

    // Starts zentrel-cli on the simulator; the caller finishes it.
    pid_t StartCli(const TSim& sim, std::vector<std::string> extra, int& fd) {
        std::string config = "[Config]\r\nRemoteIP=127.0.0.1\r\nLocalPort=10000\r\n";
        if (sim.Kind == "pty")
            config += "ConType=1\r\nCOMPort=" + sim.Where + "\r\nRemotePort=10500\r\n";
        else
            config += "ConType=3\r\nCOMPort=COM1\r\nRemotePort=" + sim.Where + "\r\n";
        WriteText(dir / "Zentrel.ini", config);
        std::vector<std::string> args{"-c=" + (dir / "Zentrel.ini").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return Spawn(kCli, args, {{"ZENTREL_HOME", dir.string()}, {"ZENTREL_LOOPBACK_ONLY", "1"}},
                     fd);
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

    Bytes image = RandomBytes(16 * 1024, 7);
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
        ASSERT_EQ(sim.Kind, "tcp");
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
    ASSERT_EQ(sim.Kind, "tcp");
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

// A device that stops answering: Ctrl-C (or the time-out option) ends the run.
TEST_F(LinkFaultTest, SilentDeviceIsEndedByStop) {
    for (bool interrupt : {true, false}) {
        SCOPED_TRACE(interrupt ? "SIGINT" : "--timeout");
        fs::remove(dir / "sim.log");
        // Data records are never answered: the first one waits for ever.
        TSim sim(SimArgs({"--silent", "00"}));
        ASSERT_EQ(sim.Kind, "tcp");
        int fd = -1;
        pid_t pid = StartCli(
            sim, interrupt ? std::vector<std::string>{} : std::vector<std::string>{"--timeout=2"},
            fd);
        if (interrupt) {
            ASSERT_TRUE(WaitForDataLines(1));
            kill(pid, SIGINT);
        }
        TProcessResult r = Finish(pid, fd, 60000);
        sim.Stop(SIGTERM);
        EXPECT_EQ(r.Status, 1) << r.Output;
        EXPECT_NE(r.Output.find("Process aborted by user."), std::string::npos) << r.Output;
    }
}

// The TCP peer drops the connection in the middle of the transfer: the link counts
// as closed and the engine waits for an acknowledgement that cannot come, until the
// operator's stop ends the run as a failure with part of the image stored.
TEST_F(LinkFaultTest, PeerClosingMidTransferIsEndedByTheOperatorsStop) {
    TSim sim(SimArgs({"--close-after", "300"}));
    ASSERT_EQ(sim.Kind, "tcp");
    int fd = -1;
    pid_t pid = StartCli(sim, {}, fd);
    ASSERT_TRUE(WaitForDataLines(290));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(pid, SIGINT);
    TProcessResult r = Finish(pid, fd, 60000);
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    EXPECT_EQ(r.Status, 1) << r.Output;
    EXPECT_NE(r.Output.find("Process aborted by user."), std::string::npos) << r.Output;
    std::string flash = ReadText(dir / "flash.bin");
    EXPECT_GT(flash.size(), 0u);
    EXPECT_LT(flash.size(), image.size());
}

// The pseudo-terminal vanishes (the device end is gone) during the transfer, which
// the simulated line speed stretches over several seconds: the run waits until the
// operator's stop ends it as a failure.
TEST_F(LinkFaultTest, VanishingPseudoTerminalIsEndedByTheOperatorsStop) {
    TSim sim(SimArgs({"--baud", "57600"}, true));
    ASSERT_EQ(sim.Kind, "pty");
    int fd = -1;
    pid_t pid = StartCli(sim, {"--timeout=10"}, fd);
    ASSERT_TRUE(WaitForDataLines(20));
    sim.Stop(SIGKILL);
    TProcessResult r = Finish(pid, fd, 60000);
    EXPECT_EQ(r.Status, 1) << r.Output;
    EXPECT_NE(r.Output.find("Process aborted by user."), std::string::npos) << r.Output;
}

} // namespace
} // namespace zentrel
