// Transfer benchmark: a firmware image in Intel HEX sent line by line to
// zentrel-devsim, once through the tool's own path (HEX engine, message buffer,
// connection driver with its Qt event loop) and once by a minimal blocking
// client that writes a line and reads until its acknowledgement.
//
// Each run is a child process (its own peak memory) against a fresh simulator.
// Only loopback TCP and pseudo-terminals are used.
//
//   zentrel-bench-transfer [--kib N] [--scenarios tcp,tcp-1ms,pty] [--devsim PATH]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "comms/ComBuffer.h"
#include "comms/ComDriverZentrel.h"
#include "engines/GestProgHEX.h"
#include "formats/IntelHex.h"
#include "formats/TextFile.h"
#include "formats/UtilsConvert.h"
#include "support/FakeHost.h"

using namespace zentrel;

namespace {

const char* const kImageName = "image.hex";
const std::string kErase = ":0000001DE3";
constexpr int kBaud = 115200;

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

double WallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// 16 data bytes a record, an extended linear address record every 64 KiB.
void WriteImage(const std::string& path, std::size_t bytes) {
    std::mt19937 rng(7);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t addr = 0; addr < bytes; addr += 16) {
        if (addr % 0x10000 == 0)
            out << MakeRecord(4, 0, IntToHex(static_cast<std::uint32_t>(addr >> 16), 4)) << "\r\n";
        std::string data;
        for (int i = 0; i < 16; ++i)
            data += IntToHex(rng() & 0xFF, 2);
        out << MakeRecord(0, static_cast<std::uint16_t>(addr & 0xFFFF), data) << "\r\n";
    }
    out << ":00000001FF\r\n";
}

// What one run reports on its standard output.
struct TRunResult {
    double Wall = 0, Cpu = 0;
    long Lines = 0, Refusals = 0, PeakKiB = 0;
    bool Ok = false;
};

void Report(const TRunResult& r) {
    std::printf("RESULT %d %.6f %.6f %ld %ld\n", r.Ok ? 1 : 0, r.Wall, r.Cpu, r.Lines, r.Refusals);
    std::fflush(stdout);
}

// ---- the tool's path ----

int RunTool(const std::string& link, const std::string& target) {
    int argc = 1;
    char name[] = "zentrel-bench-transfer";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto owned = std::make_unique<TComDriverZentrel>();
    TComDriverZentrel* driver = owned.get();
    TCombuffer buffer(std::move(owned));
    if (link == "tcp") {
        driver->SetRemoteIP("127.0.0.1");
        driver->SetRemotePort(std::atoi(target.c_str()));
        driver->SetConType(TConnectionType::ctTCP);
    } else {
        driver->SetComPort(target);
        driver->SetBaudRate(kBaud);
        driver->SetConType(TConnectionType::ctRS232);
    }
    driver->SetRawMode(true);
    driver->Open();
    QElapsedTimer waited;
    waited.start();
    while (!driver->IsOpen() && waited.elapsed() < 5000)
        app.processEvents(QEventLoop::AllEvents, 10);
    if (!driver->IsOpen()) {
        std::fprintf(stderr, "tool: link did not open\n");
        return 1;
    }

    test::FakeHost host;
    TGestProgHEX engine(buffer, host);
    host.Engines = {&engine};
    host.UpdateAllowed = true;
    host.ScriptDir = "./";
    TRunResult result;
    std::thread worker([&] {
        double cpu0 = CpuSeconds(), wall0 = WallSeconds();
        host.RunLine("Th", kImageName, 1 << 30);
        result.Wall = WallSeconds() - wall0;
        result.Cpu = CpuSeconds() - cpu0;
        result.Ok = host.Success;
        result.Lines = host.Maximum[0] + 1;
        result.Refusals = engine.ErrorCount;
        if (!host.Success)
            std::fprintf(stderr, "tool: %s\n", host.ResultMessage.c_str());
        QMetaObject::invokeMethod(
            &app, [&app] { app.quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    worker.join();
    Report(result);
    return result.Ok ? 0 : 1;
}

// ---- the minimal blocking client ----

class TBlockingLink {
public:
    ~TBlockingLink() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Connect(const std::string& link, const std::string& target) {
        if (link == "tcp") {
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<std::uint16_t>(std::atoi(target.c_str())));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            int one = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        }
        fd_ = open(target.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0)
            return false;
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        cfsetspeed(&tio, B115200);
        return tcsetattr(fd_, TCSANOW, &tio) == 0;
    }
    bool SendLine(const std::string& line) {
        std::string s = line + '\r';
        for (std::size_t off = 0; off < s.size();) {
            ssize_t n = write(fd_, s.data() + off, s.size() - off);
            if (n <= 0)
                return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    // '1' accepted, '0' refused, 0 on a link failure; other lines are skipped.
    char Reply() {
        for (;;) {
            std::size_t cr = rx_.find('\r');
            if (cr != std::string::npos) {
                std::string line = rx_.substr(0, cr);
                rx_.erase(0, cr + 1);
                if (line.size() >= 2 && line[line.size() - 2] == '.' &&
                    (line.back() == '1' || line.back() == '0'))
                    return line.back();
                continue;
            }
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0)
                return 0;
            rx_.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::string rx_;
};

int RunClient(const std::string& link, const std::string& target) {
    TBlockingLink dev;
    if (!dev.Connect(link, target)) {
        std::fprintf(stderr, "client: cannot connect\n");
        return 1;
    }
    TRunResult result;
    double cpu0 = CpuSeconds(), wall0 = WallSeconds();
    auto lines = ReadTextLines(kImageName);
    auto send = [&](const std::string& line) {
        for (;;) {
            if (!dev.SendLine(line))
                return false;
            char r = dev.Reply();
            if (r == '1')
                return true;
            if (r != '0')
                return false;
            ++result.Refusals;
        }
    };
    result.Ok = lines && send(kErase);
    for (std::size_t i = 0; result.Ok && i < lines->size(); ++i)
        result.Ok = send((*lines)[i]);
    result.Wall = WallSeconds() - wall0;
    result.Cpu = CpuSeconds() - cpu0;
    result.Lines = lines ? static_cast<long>(lines->size()) : 0;
    Report(result);
    return result.Ok ? 0 : 1;
}

// ---- orchestration ----

struct TChild {
    pid_t Pid = -1;
    int Out = -1;
};

TChild Spawn(const std::vector<std::string>& args) {
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    return {pid, pipefd[0]};
}

std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

struct TScenario {
    std::string Name;
    std::vector<std::string> DevsimArgs;
    bool Client;
    bool Bounded; // paced at kBaud: compare with the byte-time bound
};

// Starts the simulator, runs one child against it, stops the simulator.
bool RunOnce(const std::string& self, const std::string& devsim, const TScenario& s,
             const std::string& role, TRunResult& result) {
    std::vector<std::string> args = {devsim, "--mode", "loader"};
    args.insert(args.end(), s.DevsimArgs.begin(), s.DevsimArgs.end());
    TChild sim = Spawn(args);
    std::istringstream listening(ReadLine(sim.Out));
    std::string word, link, target;
    listening >> word >> link;
    if (link == "tcp")
        listening >> word; // the address
    listening >> target;
    bool ok = false;
    if (!target.empty()) {
        TChild run = Spawn({self, "--run", role, link, target});
        std::istringstream out(ReadLine(run.Out));
        int good = 0;
        out >> word >> good >> result.Wall >> result.Cpu >> result.Lines >> result.Refusals;
        int status = 0;
        rusage ru{};
        wait4(run.Pid, &status, 0, &ru);
        close(run.Out);
        result.PeakKiB = ru.ru_maxrss;
        result.Ok = ok = word == "RESULT" && good == 1;
    }
    kill(sim.Pid, SIGTERM);
    waitpid(sim.Pid, nullptr, 0);
    close(sim.Out);
    return ok;
}

void Print(const std::string& scenario, const std::string& role, const TRunResult& r) {
    std::printf("%-8s %-7s %9.3f s %9.1f lines/s %8.2f us CPU/line %8ld KiB peak%s\n",
                scenario.c_str(), role.c_str(), r.Wall, r.Lines / r.Wall, 1e6 * r.Cpu / r.Lines,
                r.PeakKiB, r.Ok ? "" : "  FAILED");
}

int Orchestrate(const std::string& self, const std::string& devsim, std::size_t kib,
                const std::vector<std::string>& wanted) {
    WriteImage(kImageName, kib * 1024);
    auto lines = ReadTextLines(kImageName);
    std::size_t toDevice = kErase.size() + 1, fromDevice = 3 * (lines->size() + 1);
    for (const auto& l : *lines)
        toDevice += l.size() + 1;
    std::printf("image: %zu KiB, %zu lines, %zu bytes to the device\n", kib, lines->size(),
                toDevice);
    const std::vector<TScenario> all = {
        {"tcp", {"--tcp", "0"}, true, false},
        {"tcp-1ms", {"--tcp", "0", "--delay", "1"}, true, false},
        {"pty", {"--pty", "--baud", std::to_string(kBaud)}, true, true},
    };
    bool allOk = true;
    for (const auto& s : all) {
        if (std::find(wanted.begin(), wanted.end(), s.Name) == wanted.end())
            continue;
        TRunResult tool, client;
        allOk &= RunOnce(self, devsim, s, "tool", tool);
        Print(s.Name, "tool", tool);
        if (s.Client) {
            allOk &= RunOnce(self, devsim, s, "client", client);
            Print(s.Name, "client", client);
            std::printf("%-8s speed tool/client %.3f   CPU per line tool/client %.2f\n",
                        s.Name.c_str(), client.Wall / tool.Wall, tool.Cpu / client.Cpu);
        }
        if (s.Bounded) {
            // Both directions share the one line in turn: every byte costs 10 bit times.
            double bound = static_cast<double>(toDevice + fromDevice) * 10.0 / kBaud;
            std::printf("%-8s byte-time bound %.3f s   speed tool/bound %.3f   client/bound %.3f\n",
                        s.Name.c_str(), bound, bound / tool.Wall,
                        s.Client ? bound / client.Wall : 0.0);
        }
    }
    return allOk ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    setenv("ZENTREL_LOOPBACK_ONLY", "1", 1);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "--run")
        return args[1] == "tool" ? RunTool(args[2], args[3]) : RunClient(args[2], args[3]);

    std::size_t kib = 512;
    std::vector<std::string> scenarios = {"tcp", "tcp-1ms", "pty"};
    std::string devsim = std::string(ZENTREL_BIN_DIR) + "/zentrel-devsim";
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--kib")
            kib = std::strtoul(args[i + 1].c_str(), nullptr, 10);
        else if (args[i] == "--devsim")
            devsim = args[i + 1];
        else if (args[i] == "--scenarios") {
            scenarios.clear();
            std::stringstream list(args[i + 1]);
            for (std::string s; std::getline(list, s, ',');)
                scenarios.push_back(s);
        }
    }
    if (kib == 0 || access(devsim.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "usage: zentrel-bench-transfer [--kib N] [--scenarios "
                             "tcp,tcp-1ms,pty] [--devsim PATH]\n");
        return 2;
    }
    // Trace files of the driver land in the working folder: use a scratch one.
    char scratch[] = "/tmp/zentrel-bench-XXXXXX";
    if (!mkdtemp(scratch) || chdir(scratch) != 0)
        return 1;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = 0;
    int rc = Orchestrate(self, devsim, kib, scenarios);
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return rc;
}
