// Programming scripts run by zentrel-cli against zentrel-devsim over TCP loopback:
// firmware transfer, extended boot loader, JTAG playback and mini boot command files.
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
#include <vector>

#include "formats/CryptedStringList.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kSim = std::string(ZENTREL_BIN_DIR) + "/zentrel-devsim";
const std::string kCli = std::string(ZENTREL_BIN_DIR) + "/zentrel-cli";

// ---- record and check codes, written out so the test shares no code with either side ----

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

// Intel HEX of bytes placed at base, 16 a record.
std::string HexFile(const Bytes& bytes, std::uint32_t base) {
    std::string out =
        Record(4, 0,
               {static_cast<std::uint8_t>(base >> 24), static_cast<std::uint8_t>(base >> 16)}) +
        "\r\n";
    for (std::size_t i = 0; i < bytes.size(); i += 16) {
        std::uint32_t a = base + static_cast<std::uint32_t>(i);
        if (i > 0 && (a & 0xFFFF) == 0)
            out +=
                Record(4, 0,
                       {static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16)}) +
                "\r\n";
        Bytes chunk(bytes.begin() + static_cast<long>(i),
                    bytes.begin() + static_cast<long>(std::min(bytes.size(), i + 16)));
        out += Record(0, static_cast<std::uint16_t>(a), chunk) + "\r\n";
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

// The block check of the mini boot loader: CRC-16, polynomial 0x1021, start 0xFFFF.
std::uint16_t BlockCrc(const Bytes& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (auto b : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (b << 8));
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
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

// ---- processes ----

struct TProcessResult {
    int Status = -1;
    std::string Output; // stdout and stderr together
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

// Reads until the program closes its output or the time is up (then it is killed).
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

// zentrel-devsim on a free loopback TCP port; Stop ends it (its dumps are then written).
class TSim {
public:
    explicit TSim(std::vector<std::string> extra) {
        std::vector<std::string> args{"--tcp", "0", "--bind", "127.0.0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = Spawn(kSim, args, {}, fd_);
        std::string line;
        char c;
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, 5000) > 0 && read(fd_, &c, 1) == 1 && c != '\n')
            line += c;
        std::istringstream in(line);
        std::string word, kind, address;
        in >> word >> kind >> address >> Port;
        if (word != "LISTENING")
            Port = 0;
    }
    ~TSim() { Stop(); }
    TSim(const TSim&) = delete;
    TSim& operator=(const TSim&) = delete;

    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            Finish(pid_, fd_, 5000);
            pid_ = -1;
        }
    }

    int Port = 0;

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// An installation for the demo device (type 5) whose identifier is listed unlocked;
// each script starts with the hand-over to the boot loader.
class ProgrammingTest : public ::testing::Test {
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
    }

    TProcessResult Run(int port, const std::string& script, bool verbose = false) {
        WriteText(dir / "script.ini", "[MAIN]\r\n%a=\r\n" + script);
        WriteText(dir / "Zentrel.ini", "[Config]\r\nCOMPort=\r\nConType=3\r\nRemoteIP=127.0.0.1\r\n"
                                       "RemotePort=" +
                                           std::to_string(port) + "\r\nLocalPort=0\r\n");
        std::vector<std::string> args{"-c=" + (dir / "Zentrel.ini").string()};
        if (verbose)
            args.push_back("--verbose");
        int fd = -1;
        pid_t pid =
            Spawn(kCli, args, {{"ZENTREL_HOME", dir.string()}, {"ZENTREL_LOOPBACK_ONLY", "1"}}, fd);
        return Finish(pid, fd, 120000);
    }

    fs::path dir;
};

TEST_F(ProgrammingTest, FirmwareArrivesByteForByteDespiteRefusals) {
    Bytes image = RandomBytes(64 * 1024, 11);
    WriteText(dir / "firm.hex", HexFile(image, 0));
    TSim sim({"--mode", "app", "--refuse", "5", "--seed", "3", "--log", (dir / "sim.log").string(),
              "--dump", (dir / "flash.bin").string()});
    ASSERT_NE(sim.Port, 0);
    TProcessResult r = Run(sim.Port, "Ii=\r\nTh=firm.hex\r\n");
    sim.Stop();
    EXPECT_EQ(r.Status, 0) << r.Output;
    std::string log = ReadText(dir / "sim.log");
    EXPECT_GT(Count(log, "-- refused"), 100); // about 5 % of 4099 lines
    std::string flash = ReadText(dir / "flash.bin");
    ASSERT_EQ(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin(), [](std::uint8_t a, char b) {
        return a == static_cast<std::uint8_t>(b);
    }));
}

TEST_F(ProgrammingTest, ExtendedBootLoaderIsVerifiedByChecksum) {
    WriteText(dir / "ext.hex", HexFile(RandomBytes(0x1000, 12), 0x40000040));
    {
        TSim sim({"--mode", "app"});
        ASSERT_NE(sim.Port, 0);
        TProcessResult r = Run(sim.Port, "Le=ext.hex\r\n");
        EXPECT_EQ(r.Status, 0) << r.Output;
        EXPECT_EQ(r.Output.find("Checksum error"), std::string::npos) << r.Output;
    }
    // A RAM map that sums a shorter window than the device does: the sums differ.
    WriteText(dir / "RamMapping.ini", "[INFO]\r\nMAP_FUNC_BOOTEXT2MINI_END=0x400000FF\r\n");
    TSim sim({"--mode", "app"});
    ASSERT_NE(sim.Port, 0);
    TProcessResult r = Run(sim.Port, "Le=ext.hex\r\n");
    EXPECT_NE(r.Output.find("Checksum error"), std::string::npos) << r.Output;
}

TEST_F(ProgrammingTest, CorruptedJtagCaptureStopsAtItsLine) {
    // Ten vectors; even ones capture (type 0x51), odd ones are only acknowledged
    // (0x41). The device captures the complement of what is shifted in.
    std::string vectors, expected, masks;
    for (int i = 0; i < 10; ++i) {
        Bytes data = RandomBytes(4, 20 + i);
        bool capture = i % 2 == 0;
        vectors += Record(capture ? 0x51 : 0x41, static_cast<std::uint16_t>(i), data) + "\r\n";
        Bytes complement;
        for (auto b : data)
            complement.push_back(static_cast<std::uint8_t>(~b));
        if (i == 6)
            complement[2] ^= 0x10; // the expected data of line 6 are wrong in one bit
        expected += (capture ? Hex(complement) : "") + "\r\n";
        masks += (capture ? "FFFFFFFF" : "") + std::string("\r\n");
    }
    WriteText(dir / "prog.svf", vectors);
    WriteText(dir / "prog.tdo", expected);
    WriteText(dir / "prog.mask", masks);
    TSim sim({"--mode", "app", "--log", (dir / "sim.log").string()});
    ASSERT_NE(sim.Port, 0);
    TProcessResult r = Run(sim.Port, "Ii=\r\nTj=prog.svf\r\n", true);
    sim.Stop();
    EXPECT_NE(r.Output.find("Error while executing SVF line 6."), std::string::npos) << r.Output;
    std::string log = ReadText(dir / "sim.log");
    EXPECT_NE(log.find(Record(0x51, 6, RandomBytes(4, 26))), std::string::npos);
    EXPECT_EQ(log.find(Record(0x41, 7, RandomBytes(4, 27))), std::string::npos) << log;
}

TEST_F(ProgrammingTest, MiniBootBlocksAreResentUntilTheDeviceAcceptsThem) {
    // Eight blocks of four 16-byte data lines, each closed by its check line.
    const std::uint32_t base = 0x40001000;
    Bytes all = RandomBytes(8 * 64, 13);
    std::string file = "A 40001000\r\n";
    for (int block = 0; block < 8; ++block) {
        Bytes bytes(all.begin() + block * 64, all.begin() + (block + 1) * 64);
        for (int line = 0; line < 4; ++line)
            file += Hex(Bytes(bytes.begin() + line * 16, bytes.begin() + (line + 1) * 16)) + "\r\n";
        char check[16];
        std::snprintf(check, sizeof check, "K *%04X\r\n", BlockCrc(bytes));
        file += check;
    }
    WriteText(dir / "boot.txt", file);
    TSim sim({"--mode", "app", "--refuse", "30", "--seed", "5", "--log", (dir / "sim.log").string(),
              "--dump-ram", (dir / "ram.bin").string()});
    ASSERT_NE(sim.Port, 0);
    TProcessResult r = Run(sim.Port, "Lm=boot.txt\r\n");
    sim.Stop();
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_GT(Count(ReadText(dir / "sim.log"), "-- refused"), 0);
    std::string ram = ReadText(dir / "ram.bin");
    ASSERT_EQ(ram.size(), all.size()) << "RAM from 0x" << std::hex << base;
    EXPECT_TRUE(std::equal(all.begin(), all.end(), ram.begin(), [](std::uint8_t a, char b) {
        return a == static_cast<std::uint8_t>(b);
    }));
}

} // namespace
} // namespace zentrel
