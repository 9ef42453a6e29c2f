/*
 * Runs the device simulator and the command-line tool as child processes for end-to-end tests, and
 * builds the files those runs read. Spawn forks a program with stdout and stderr on one pipe.
 * Finish drains that pipe under a deadline and then reaps the child. TSim builds on both, reading
 * the simulator's first output line for its TCP port or pseudo-terminal path. StartCli and RunCli
 * write or expect loopback settings before launching the tool. The remaining helpers make hex
 * text, Intel HEX records, seeded random bytes, a checked device identifier and a scrambled demo
 * installation.
 */
#include "support_e2e.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "formats/CryptedStringList.h"

namespace zentrel::e2e {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

int ListeningPort(const std::string& text) {
    std::istringstream in(text);
    std::string word, kind, address;
    int port = 0;
    if (in >> word >> kind >> address >> port && word == "LISTENING")
        return port;
    return 0;
}

void WriteLoopbackSettings(const fs::path& file, const std::string& port,
                           const std::string& comPort) {
    WriteText(file, "[Config]\r\nCOMPort=" + comPort +
                        "\r\nConType=3\r\nRemoteIP=127.0.0.1\r\nRemotePort=" + port +
                        "\r\nLocalPort=0\r\n");
}

void WriteSerialSettings(const fs::path& file, const std::string& device) {
    WriteText(file, "[Config]\r\nCOMPort=" + device +
                        "\r\nConType=1\r\nRemoteIP=127.0.0.1\r\nRemotePort=10500\r\n"
                        "LocalPort=10000\r\n");
}

pid_t Spawn(const std::string& program, std::vector<std::string> args,
            const std::vector<std::pair<std::string, std::string>>& env, int& outFd) {
    int out[2];
    // A failed pipe returns -1 and leaves outFd as it was.
    if (pipe(out) != 0)
        return -1;
    pid_t pid = fork();
    // Only the child redirects both streams and sets the environment additions, each overriding
    // any inherited value.
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        for (auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        // args is taken by value, so each a.data() is a writable buffer that lives until execv.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails, so Finish then reports status 127.
        _exit(127);
    }
    // The parent must drop its write end, or read would never see end of file.
    close(out[1]);
    outFd = out[0];
    return pid;
}

TProcessResult Finish(pid_t pid, int fd, int timeoutMs) {
    TProcessResult result;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
        // The time left is recomputed before each poll, so many short reads together still stay
        // within timeoutMs.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        pollfd p{fd, POLLIN, 0};
        // A poll timeout or error kills the child, so waitpid below cannot block, and Status
        // becomes -1.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        // End of file means every holder of the write end has closed it.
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

TSim::TSim(std::vector<std::string> extra, TSimLink link) {
    std::vector<std::string> args;
    if (link == TSimLink::Pty)
        args = {"--pty"};
    else
        args = {"--tcp", "0", "--bind", "127.0.0.1"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = Spawn(kSimProgram, args, {}, fd_);
    std::string line;
    char c;
    pollfd p{fd_, POLLIN, 0};
    // One byte at a time, so nothing after the first line is taken from the pipe; each byte may
    // wait up to 5 s.
    while (poll(&p, 1, 5000) > 0 && read(fd_, &c, 1) == 1 && c != '\n')
        line += c;
    // "--tcp 0" lets the simulator pick a free port, which only its LISTENING line reveals.
    if (link == TSimLink::Tcp) {
        Port = ListeningPort(line);
        return;
    }
    std::istringstream in(line);
    std::string word, kind, path;
    if (in >> word >> kind >> path && word == "LISTENING" && kind == "pty")
        PtyPath = path;
}

int TSim::Stop(int signal) {
    if (pid_ <= 0)
        return -1;
    kill(pid_, signal);
    int status = Finish(pid_, fd_, 5000).Status;
    // Clearing pid_ makes the destructor's later Stop return -1 without signalling a reused pid.
    pid_ = -1;
    return status;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char two[3];
    for (auto b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        out += two;
    }
    return out;
}

std::string HexRecord(std::uint8_t type, std::uint16_t address,
                      const std::vector<std::uint8_t>& data) {
    // The length byte keeps only the low 8 bits of data.size().
    std::vector<std::uint8_t> all = {static_cast<std::uint8_t>(data.size()),
                                     static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address), type};
    all.reserve(all.size() + data.size());
    all.insert(all.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (auto b : all)
        sum += b;
    // The checksum makes all bytes sum to 0 mod 256: type 0, address 0x0100, data {0x12} sums to
    // 0x14, giving ":0101000012EC".
    return ":" + HexBytes(all) + HexBytes({static_cast<std::uint8_t>(-sum)});
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

std::string DeviceId() {
    std::vector<std::uint8_t> bytes{0x2D, 0x4E, 0x17, 0xA0, 0x5C, 0x01, 0x00};
    std::uint8_t crc = 0;
    for (std::uint8_t b : bytes)
        for (int i = 0; i < 8; ++i, b >>= 1)
            crc = static_cast<std::uint8_t>(((crc ^ b) & 1) ? (crc >> 1) ^ 0x8C : crc >> 1);
    bytes.push_back(crc);
    return HexBytes(bytes);
}

fs::path FreshTestFolder() {
    // Needs a running test; removing first clears files left by an earlier run of the same test.
    fs::path dir = fs::absolute(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void WriteDemoInstallation(const fs::path& dir, const std::vector<std::string>& idLines) {
    WriteText(dir / "Product.ini",
              "[INFO]\r\nCompanyName=Test\r\nProductName=Demo\r\nVersion=1.00\r\n");
    TCryptedStringList dev;
    dev.Lines = {"5,Demo,Demo Board"};
    dev.SaveToFile((dir / "Dev.lst").string(), kListKey);
    TCryptedStringList rev;
    rev.Lines = {"[Rev1]", "Firmware=Main"};
    rev.SaveToFile((dir / "Rev.lst").string(), kListKey);
    TCryptedStringList ids;
    ids.Lines = idLines;
    // "1" always follows the caller's lines as the list's last line.
    ids.Lines.emplace_back("1");
    ids.SaveToFile((dir / "ID.lst").string(), kListKey);
}

pid_t StartCli(const fs::path& dir, std::vector<std::string> args, int& outFd) {
    // The settings option goes before the caller's arguments.
    args.insert(args.begin(), "-c=" + (dir / "Zentrel.ini").string());
    return Spawn(kCliProgram, args,
                 {{"ZENTREL_HOME", dir.string()}, {"ZENTREL_LOOPBACK_ONLY", "1"}}, outFd);
}

TProcessResult RunCli(const fs::path& dir, int port, std::vector<std::string> args, int timeoutMs) {
    // Rewritten on each call, with an empty COMPort by default.
    WriteLoopbackSettings(dir / "Zentrel.ini", std::to_string(port));
    int fd = -1;
    pid_t pid = StartCli(dir, std::move(args), fd);
    return Finish(pid, fd, timeoutMs);
}

} // namespace zentrel::e2e
