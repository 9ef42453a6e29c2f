// Transfer benchmark: a firmware image in Intel HEX sent line by line to
// zentrel-devsim by three runners:
//   tool    the tool's own path: HEX engine on its thread, message buffer, and the
//           connection driver on a Qt event loop;
//   engine  HEX engine and message buffer over a bare link that the engine's
//           thread reads in its wait, without Qt or trace file (what the engine
//           and buffer cost alone);
//   client  a minimal blocking client that writes a line and reads its answer;
//   cli     (TCP only) the whole program, zentrel-cli, on a script that hands over
//           to the boot loader and programs the image, less the same script
//           without the transfer.
//
// Each run is a child process (its own peak memory) against a fresh simulator.
// Only loopback TCP and pseudo-terminals are used.
//
//   zentrel-bench-transfer [--kib N] [--repeat N] [--scenarios tcp,tcp-1ms,pty] [--devsim PATH]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/prctl.h>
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
#include "formats/CryptedStringList.h"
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

// ---- a link opened with plain system calls ----

// Opens the simulator's TCP port or pseudo-terminal as a blocking descriptor.
int OpenLink(const std::string& link, const std::string& target) {
    if (link == "tcp") {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(std::atoi(target.c_str())));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    int fd = open(target.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

bool WriteAll(int fd, const std::string& s) {
    for (std::size_t off = 0; off < s.size();) {
        ssize_t n = write(fd, s.data() + off, s.size() - off);
        if (n <= 0)
            return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// The HEX engine on the calling thread (the sequencer's role) over the buffer.
TRunResult TransferWithEngine(TCombuffer& buffer) {
    test::FakeHost host;
    TGestProgHEX engine(buffer, host);
    host.Engines = {&engine};
    host.UpdateAllowed = true;
    host.ScriptDir = "./";
    TRunResult result;
    double cpu0 = CpuSeconds(), wall0 = WallSeconds();
    host.RunLine("Th", kImageName, 1 << 30);
    result.Wall = WallSeconds() - wall0;
    result.Cpu = CpuSeconds() - cpu0;
    result.Ok = host.Success;
    result.Lines = host.Maximum[0] + 1;
    result.Refusals = engine.ErrorCount;
    if (!host.Success)
        std::fprintf(stderr, "engine: %s\n", host.ResultMessage.c_str());
    return result;
}

// ---- the tool's path: engine, buffer and the connection driver on a Qt event loop ----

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
    // As in a run of the sequencer: the engine's thread reads the link itself.
    driver->SetEngineReads(true);
    TRunResult result;
    std::thread worker([&] {
        result = TransferWithEngine(buffer);
        QMetaObject::invokeMethod(
            &app, [&app] { app.quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    worker.join();
    Report(result);
    return result.Ok ? 0 : 1;
}

// ---- engine and buffer over a bare link, read by the engine's thread in its wait ----

class TBareLink : public TNoLink {
public:
    // The engine's thread reads the descriptor in its wait, as in a run of the tool.
    explicit TBareLink(int fd) : fd_(fd) {
        reader_.Publish(fd_, [this](short) {
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return false;
            if (n > 0) {
                {
                    std::lock_guard<std::mutex> lock(m_);
                    rx_.append(buf, static_cast<std::size_t>(n));
                }
                if (onRawData_)
                    onRawData_();
            }
            return true;
        });
    }
    ~TBareLink() override {
        reader_.Withdraw();
        close(fd_);
    }
    TLinkReader* Reader() override { return &reader_; }
    void SendRaw(const std::string& text) override { WriteAll(fd_, text); }
    std::string ReadRaw() override {
        std::lock_guard<std::mutex> lock(m_);
        std::string out;
        out.swap(rx_);
        return out;
    }
    void SetOnRawData(std::function<void()> handler) override { onRawData_ = std::move(handler); }

    TConnectionType GetConType() const override { return TConnectionType::ctTCP; }
    bool Open() override { return true; }
    bool IsOpen() const override { return true; }

private:
    int fd_;
    std::mutex m_;
    std::string rx_;
    std::function<void()> onRawData_;
    TLinkReader reader_;
};

int RunEngine(const std::string& link, const std::string& target) {
    int fd = OpenLink(link, target);
    if (fd < 0) {
        std::fprintf(stderr, "engine: cannot connect\n");
        return 1;
    }
    TRunResult result;
    {
        TCombuffer buffer(std::make_unique<TBareLink>(fd));
        result = TransferWithEngine(buffer);
    }
    Report(result);
    return result.Ok ? 0 : 1;
}

// ---- the minimal blocking client ----

// Reads until a ".1" or ".0" line: '1' or '0', 0 when the link fails.
char ReadAck(int fd, std::string& rx) {
    for (;;) {
        std::size_t cr = rx.find('\r');
        if (cr != std::string::npos) {
            std::string line = rx.substr(0, cr);
            rx.erase(0, cr + 1);
            if (line.size() >= 2 && line[line.size() - 2] == '.' &&
                (line.back() == '1' || line.back() == '0'))
                return line.back();
            continue;
        }
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return 0;
        rx.append(buf, static_cast<std::size_t>(n));
    }
}

int RunClient(const std::string& link, const std::string& target) {
    int fd = OpenLink(link, target);
    if (fd < 0) {
        std::fprintf(stderr, "client: cannot connect\n");
        return 1;
    }
    TRunResult result;
    std::string rx;
    double cpu0 = CpuSeconds(), wall0 = WallSeconds();
    auto lines = ReadTextLines(kImageName);
    auto send = [&](const std::string& line) {
        for (;;) {
            if (!WriteAll(fd, line + '\r'))
                return false;
            char r = ReadAck(fd, rx);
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
    close(fd);
    Report(result);
    return result.Ok ? 0 : 1;
}

// ---- orchestration ----

struct TChild {
    pid_t Pid = -1;
    int Out = -1;
};

TChild Spawn(const std::vector<std::string>& args, bool withStderr = false) {
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return {};
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A benchmark that is stopped (SIGTERM, Ctrl-C) takes its children along.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        dup2(pipefd[1], STDOUT_FILENO);
        if (withStderr)
            dup2(pipefd[1], STDERR_FILENO);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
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
    bool Bounded; // paced at kBaud: compare with the byte-time bound
    bool Cli;     // also run the whole program
};

// Starts the simulator, runs one child against it, stops the simulator.
// An installation for the simulator's demo device in the working folder, whose
// MAIN section hands over to the boot loader, allows the update and, with
// transfer, programs the image.
void WriteInstallation(int port, bool transfer) {
    auto write = [](const std::string& name, const std::string& text) {
        std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
    };
    write("Product.ini", "[INFO]\r\nCompanyName=Bench\r\nProductName=Bench\r\nVersion=1.00\r\n");
    TCryptedStringList dev, rev, ids;
    dev.Lines = {"5,Demo,Demo Board"};
    dev.SaveToFile("Dev.lst", kListKey);
    rev.Lines = {"[Rev1]", "Firmware=Main"};
    rev.SaveToFile("Rev.lst", kListKey);
    ids.Lines = {"1"};
    ids.SaveToFile("ID.lst", kListKey);
    write("script.ini", std::string("[MAIN]\r\n%a=\r\nIi=\r\n") +
                            (transfer ? std::string("Th=") + kImageName + "\r\n" : ""));
    write("Zentrel.ini", "[Config]\r\nCOMPort=\r\nConType=3\r\nRemoteIP=127.0.0.1\r\nRemotePort=" +
                             std::to_string(port) + "\r\nLocalPort=0\r\n");
}

// Starts the simulator, runs one child against it, stops the simulator. The roles
// "cli" and "cli-base" run the whole program (zentrel-cli) on a script with and
// without the transfer; their difference is the transfer.
bool RunOnce(const std::string& self, const std::string& devsim, const TScenario& s,
             const std::string& role, TRunResult& result) {
    const bool cli = role == "cli" || role == "cli-base";
    std::vector<std::string> args = {devsim, "--mode", cli ? "app" : "loader"};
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
        TChild run;
        double wall0 = WallSeconds();
        if (cli) {
            WriteInstallation(std::atoi(target.c_str()), role == "cli");
            char cwd[4096];
            setenv("ZENTREL_HOME", getcwd(cwd, sizeof cwd), 1);
            run = Spawn({std::string(ZENTREL_BIN_DIR) + "/zentrel-cli", "-c=Zentrel.ini"}, true);
            char buf[4096];
            while (read(run.Out, buf, sizeof buf) > 0) {
            }
        } else {
            run = Spawn({self, "--run", role, link, target});
            std::istringstream out(ReadLine(run.Out));
            int good = 0;
            out >> word >> good >> result.Wall >> result.Cpu >> result.Lines >> result.Refusals;
            ok = word == "RESULT" && good == 1;
        }
        int status = 0;
        rusage ru{};
        wait4(run.Pid, &status, 0, &ru);
        close(run.Out);
        result.PeakKiB = ru.ru_maxrss;
        if (cli) {
            result.Wall = WallSeconds() - wall0;
            result.Cpu = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
            ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        result.Ok = ok;
    }
    kill(sim.Pid, SIGTERM);
    waitpid(sim.Pid, nullptr, 0);
    close(sim.Out);
    return ok;
}

// The run with the median time of each role (runs of the roles alternate, so a
// busy moment of the machine does not fall on one role only).
struct TRoleRuns {
    std::vector<TRunResult> Runs;
    TRunResult Median() const {
        std::vector<TRunResult> sorted = Runs;
        std::sort(sorted.begin(), sorted.end(),
                  [](const TRunResult& a, const TRunResult& b) { return a.Wall < b.Wall; });
        return sorted.empty() ? TRunResult{} : sorted[sorted.size() / 2];
    }
};

void Print(const std::string& scenario, const std::string& role, const TRunResult& r) {
    std::printf("%-8s %-7s %9.3f s %9.1f lines/s %8.2f us CPU/line %8ld KiB peak%s\n",
                scenario.c_str(), role.c_str(), r.Wall, r.Lines / r.Wall, 1e6 * r.Cpu / r.Lines,
                r.PeakKiB, r.Ok ? "" : "  FAILED");
}

int Orchestrate(const std::string& self, const std::string& devsim, std::size_t kib,
                const std::vector<std::string>& wanted, int repeat) {
    WriteImage(kImageName, kib * 1024);
    auto lines = ReadTextLines(kImageName);
    std::size_t toDevice = kErase.size() + 1, fromDevice = 3 * (lines->size() + 1);
    for (const auto& l : *lines)
        toDevice += l.size() + 1;
    std::printf("image: %zu KiB, %zu lines, %zu bytes to the device; median of %d runs\n", kib,
                lines->size(), toDevice, repeat);
    const std::vector<TScenario> all = {
        {"tcp", {"--tcp", "0"}, false, true},
        {"tcp-1ms", {"--tcp", "0", "--delay", "1"}, false, true},
        {"pty", {"--pty", "--baud", std::to_string(kBaud)}, true, false},
    };
    const std::vector<std::string> roles = {"tool", "engine", "client"};
    bool allOk = true;
    for (const auto& s : all) {
        if (std::find(wanted.begin(), wanted.end(), s.Name) == wanted.end())
            continue;
        std::vector<std::string> order = roles;
        if (s.Cli)
            order.insert(order.end(), {"cli", "cli-base"});
        std::map<std::string, TRoleRuns> runs;
        for (int i = 0; i < repeat; ++i)
            for (const auto& role : order) {
                TRunResult r;
                allOk &= RunOnce(self, devsim, s, role, r);
                runs[role].Runs.push_back(r);
            }
        TRunResult tool = runs["tool"].Median(), engine = runs["engine"].Median(),
                   client = runs["client"].Median();
        for (const auto& role : roles)
            Print(s.Name, role, runs[role].Median());
        std::printf("%-8s speed tool/client %.3f  engine/client %.3f   CPU per line tool/client "
                    "%.2f  engine/client %.2f\n",
                    s.Name.c_str(), client.Wall / tool.Wall, client.Wall / engine.Wall,
                    tool.Cpu / client.Cpu, engine.Cpu / client.Cpu);
        if (s.Cli) {
            // The whole program, less the same script without the transfer.
            TRunResult full = runs["cli"].Median(), base = runs["cli-base"].Median();
            TRunResult cli = full;
            cli.Wall = full.Wall - base.Wall;
            cli.Cpu = full.Cpu - base.Cpu;
            cli.Lines = client.Lines;
            cli.Ok = full.Ok && base.Ok;
            Print(s.Name, "cli", cli);
            std::printf(
                "%-8s cli: whole run %.3f s, without the transfer %.3f s   speed cli/client "
                "%.3f   CPU per line cli/client %.2f\n",
                s.Name.c_str(), full.Wall, base.Wall, client.Wall / cli.Wall, cli.Cpu / client.Cpu);
        }
        if (s.Bounded) {
            // Both directions share the one line in turn: every byte costs 10 bit times.
            double bound = static_cast<double>(toDevice + fromDevice) * 10.0 / kBaud;
            std::printf("%-8s byte-time bound %.3f s   speed tool/bound %.3f  client/bound %.3f\n",
                        s.Name.c_str(), bound, bound / tool.Wall, bound / client.Wall);
        }
    }
    return allOk ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    setenv("ZENTREL_LOOPBACK_ONLY", "1", 1);
    std::vector<std::string> args(argv + 1, argv + argc);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (args.size() == 4 && args[0] == "--run") {
        if (args[1] == "tool")
            return RunTool(args[2], args[3]);
        return args[1] == "engine" ? RunEngine(args[2], args[3]) : RunClient(args[2], args[3]);
    }

    std::size_t kib = 512;
    int repeat = 3;
    std::vector<std::string> scenarios = {"tcp", "tcp-1ms", "pty"};
    std::string devsim = std::string(ZENTREL_BIN_DIR) + "/zentrel-devsim";
    const char* const usage =
        "Usage: zentrel-bench-transfer [--kib N] [--repeat N] [--scenarios LIST] [--devsim PATH]\n"
        "\n"
        "Measures HEX transfers to the device simulator over loopback links.\n"
        "\n"
        "  --kib N           size of the firmware image in KiB (default 512)\n"
        "  --repeat N        runs per role and scenario (default 3)\n"
        "  --scenarios LIST  comma-separated, of tcp, tcp-1ms, pty (default all)\n"
        "  --devsim PATH     the device simulator to use\n"
        "  -h, --help        show this help and exit\n"
        "  --version         show the version and exit\n"
        "\n"
        "Exit status: 0 all runs succeeded, 1 a run failed, 2 bad command line.\n";
    const auto bad = [usage](const std::string& why) {
        std::fprintf(stderr, "zentrel-bench-transfer: %s\n\n%s", why.c_str(), usage);
        return 2;
    };
    for (const std::string& arg : args) {
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("zentrel-bench-transfer %s\n", ZENTREL_VERSION_TEXT);
            return 0;
        }
    }
    const auto number = [](const std::string& text, unsigned long max) -> long {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
            text.size() > 9)
            return -1;
        const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
        return v >= 1 && v <= max ? static_cast<long>(v) : -1;
    };
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string& opt = args[i];
        if (opt != "--kib" && opt != "--repeat" && opt != "--devsim" && opt != "--scenarios")
            return bad("unknown argument '" + opt + "'");
        if (i + 1 >= args.size())
            return bad(opt + " needs a value");
        const std::string& value = args[i + 1];
        if (opt == "--kib") {
            const long v = number(value, 64L * 1024);
            if (v < 0)
                return bad("--kib: a size from 1 to 65536 KiB is expected, not '" + value + "'");
            kib = static_cast<std::size_t>(v);
        } else if (opt == "--repeat") {
            const long v = number(value, 1000);
            if (v < 0)
                return bad("--repeat: a count from 1 to 1000 is expected, not '" + value + "'");
            repeat = static_cast<int>(v);
        } else if (opt == "--devsim") {
            devsim = value;
        } else {
            scenarios.clear();
            std::stringstream list(value);
            for (std::string s; std::getline(list, s, ',');) {
                if (s != "tcp" && s != "tcp-1ms" && s != "pty")
                    return bad("--scenarios: unknown scenario '" + s + "'");
                scenarios.push_back(s);
            }
        }
    }
    if (access(devsim.c_str(), X_OK) != 0)
        return bad("the device simulator " + devsim + " cannot be run");
    // Trace files of the driver land in the working folder: use a scratch one.
    char scratch[] = "/tmp/zentrel-bench-XXXXXX";
    if (!mkdtemp(scratch) || chdir(scratch) != 0)
        return 1;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = 0;
    int rc = Orchestrate(self, devsim, kib, scenarios, repeat);
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return rc;
}
