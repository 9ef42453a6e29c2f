// Identification scripts run by zentrel-cli against zentrel-devsim over TCP loopback.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/CryptedStringList.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;

const std::string kSim = std::string(ZENTREL_BIN_DIR) + "/zentrel-devsim";
const std::string kCli = std::string(ZENTREL_BIN_DIR) + "/zentrel-cli";

// 1-Wire CRC-8, written out here so the test shares no code with either side.
std::uint8_t OneWireCrc(const std::vector<std::uint8_t>& bytes) {
    std::uint8_t crc = 0;
    for (std::uint8_t b : bytes)
        for (int i = 0; i < 8; ++i) {
            bool mix = (crc ^ b) & 1;
            crc >>= 1;
            if (mix)
                crc ^= 0x8C;
            b >>= 1;
        }
    return crc;
}

// The identifier of the simulated device (its profile holds the first seven bytes).
std::string DeviceId() {
    std::vector<std::uint8_t> bytes{0x2D, 0x4E, 0x17, 0xA0, 0x5C, 0x01, 0x00};
    bytes.push_back(OneWireCrc(bytes));
    std::string out;
    for (auto b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        out += hex;
    }
    return out;
}

struct TProcessResult {
    int Status = -1;
    std::string Output; // stdout and stderr together
};

// Starts a program with stdout and stderr on one pipe.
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

// zentrel-devsim on a free loopback TCP port, stopped with the object.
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
    ~TSim() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            Finish(pid_, fd_, 5000);
        }
    }
    TSim(const TSim&) = delete;
    TSim& operator=(const TSim&) = delete;

    int Port = 0;

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// An installation with the demo device (type 5) and one identifier list; the
// script is the MAIN section's lines.
class IdentificationTest : public ::testing::Test {
protected:
    void Install(const std::vector<std::string>& idLines, bool revisionFolder,
                 const std::string& script) {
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
        ids.Lines = idLines;
        ids.Lines.push_back("1");
        ids.SaveToFile((dir / "ID.lst").string(), kListKey);
        if (revisionFolder)
            fs::create_directories(dir / "Rev1");
        WriteText(dir / "script.ini", "[MAIN]\r\n" + script);
        WriteText(dir / "ReadID.ini", "[MAIN]\r\n" + script);
    }

    TProcessResult Run(int port) {
        WriteText(dir / "Zentrel.ini", "[Config]\r\nCOMPort=\r\nConType=3\r\nRemoteIP=127.0.0.1\r\n"
                                       "RemotePort=" +
                                           std::to_string(port) + "\r\nLocalPort=0\r\n");
        int fd = -1;
        pid_t pid = Spawn(kCli, {"-c=" + (dir / "Zentrel.ini").string()},
                          {{"ZENTREL_HOME", dir.string()}, {"ZENTREL_LOOPBACK_ONLY", "1"}}, fd);
        return Finish(pid, fd, 60000);
    }

    fs::path dir;
};

TEST_F(IdentificationTest, HandOverThenIdentify) {
    Install({DeviceId() + ",0,0"}, true, "%a=\r\nDe=\r\nIg=\r\nR=\r\n");
    TSim sim({"--mode", "app"});
    ASSERT_NE(sim.Port, 0);
    TProcessResult r = Run(sim.Port);
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_NE(r.Output.find("Device : Demo Board (5)"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("Device ID : " + DeviceId()), std::string::npos) << r.Output;
}

TEST_F(IdentificationTest, LockedAndUnlockedIdentifiers) {
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        std::string key;
        bool success;
    };
    const Case cases[] = {
        {"Id locked", {DeviceId() + ",7,1"}, "Id", true},
        {"Id unlocked", {DeviceId() + ",7,0"}, "Id", false},
        {"Id absent", {}, "Id", false},
        {"Ie locked", {DeviceId() + ",7,True"}, "Ie", false},
        {"Ie unlocked", {DeviceId() + ",7,False"}, "Ie", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install(c.ids, true, "%o=\r\n" + c.key + "=\r\n");
        TSim sim({"--mode", "loader"});
        ASSERT_NE(sim.Port, 0);
        TProcessResult r = Run(sim.Port);
        EXPECT_EQ(r.Status, c.success ? 0 : 1) << r.Output;
        EXPECT_NE(r.Output.find("Device ID : " + DeviceId()), std::string::npos) << r.Output;
        EXPECT_EQ(r.Output.find("Invalid ID (2)") == std::string::npos, c.success) << r.Output;
    }
}

TEST_F(IdentificationTest, BoardRevisionNeedsItsFolder) {
    for (bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "Rev1 present" : "Rev1 absent");
        Install({}, folder, "%o=\r\nR=\r\n");
        TSim sim({"--mode", "loader"});
        ASSERT_NE(sim.Port, 0);
        TProcessResult r = Run(sim.Port);
        EXPECT_EQ(r.Status, folder ? 0 : 1) << r.Output;
        EXPECT_EQ(r.Output.find("Board revision (1) not supported by this version.") ==
                      std::string::npos,
                  folder)
            << r.Output;
    }
}

} // namespace
} // namespace zentrel
