// zentrel-devsim: a simulated device for trying scripts and for end-to-end tests.
// See docs/devsim.md.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

#include "SimDevice.h"
#include "SimServer.h"
#include "formats/IniFile.h"

using namespace zentrel;

namespace {

// The self-pipe that ends the server: the signal handler writes a byte to [1], and Run polls [0].
// It is global because a signal handler can reach only global state.
int gStopPipe[2] = {-1, -1};

void OnStopSignal(int) {
    char c = 1;
    // write is async-signal-safe. The write end is made non-blocking below, so a full pipe cannot
    // hang the handler, and a failed write does no harm once a byte is already waiting.
    [[maybe_unused]] ssize_t n = write(gStopPipe[1], &c, 1);
}

const char* kUsage =
    "Usage: zentrel-devsim (--tcp PORT | --udp PORT | --pty) [options]\n"
    "\n"
    "Simulates a device on a loopback link for the tool's tests and demos.\n"
    "\n"
    "  --bind ADDR        loopback address to bind (127.0.0.0/8 only; default 127.0.0.1)\n"
    "  --profile FILE     device profile (INI, section [Device])\n"
    "  --mode M           start mode: app, isp or loader (overrides the profile)\n"
    "  --baud N           pseudo-terminal pacing in baud (10 bits a byte)\n"
    "  --delay MS         delay before each reply\n"
    "  --refuse PERCENT   refuse this share of transfer lines and block checks\n"
    "  --seed N           seed for refusals and garbage (default 1)\n"
    "  --corrupt N[,N..]  spoil the N-th reply lines (first character becomes '#')\n"
    "  --garbage N        send a garbage line before every N-th reply\n"
    "  --silent TYPE      never answer requests of this record type (hex; repeatable)\n"
    "  --close-after N    drop the connection after N request lines\n"
    "  --progress TOTAL   send transfer total/position records during transfers\n"
    "  --log FILE         write received and sent lines to FILE\n"
    "  --dump FILE        write the flash image at exit (.hex: Intel HEX, else binary)\n"
    "  --dump-ram FILE    write the RAM image at exit (same formats)\n"
    "  -h, --help         show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 the link could not be opened, 2 bad command line.\n";

// The whole text must be a number no larger than max. A leading '-' is rejected because strtoul
// would otherwise accept "-1" and wrap it to a huge value. Base 16 serves --silent, where "1F"
// gives 31.
bool ToUnsigned(const std::string& text, unsigned long max, unsigned long& out, int base = 10) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(text.c_str(), &end, base);
    return errno == 0 && *end == 0 && out <= max && text[0] != '-';
}

// Returns the bad-command-line status so that main can return it directly.
int Usage(const std::string& message) {
    std::cerr << "zentrel-devsim: " << message << "\n\n" << kUsage;
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    TSimServerOptions server;
    TSimFaults faults;
    std::string profilePath, logPath, dumpPath, dumpRamPath, mode;
    bool haveLink = false;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        if (opt == "--help" || opt == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (opt == "--version") {
            std::cout << "zentrel-devsim " << ZENTREL_VERSION_TEXT << "\n";
            return 0;
        }
        // --pty is the only option without a value; every other option takes the next argument, so
        // a value-taking option at the end is reported as missing its value.
        if (opt == "--pty") {
            server.Link = TSimLink::Pty;
            haveLink = true;
            continue;
        }
        if (i + 1 >= argc)
            return Usage("missing value for " + opt);
        std::string val = argv[++i];
        unsigned long n = 0;
        // Port 0 is allowed: the kernel then picks a port, which the LISTENING line reports. If
        // several link options are given, the last one wins.
        if (opt == "--tcp" || opt == "--udp") {
            if (!ToUnsigned(val, 65535, n))
                return Usage("bad port " + val);
            server.Link = opt == "--tcp" ? TSimLink::Tcp : TSimLink::Udp;
            server.Port = static_cast<std::uint16_t>(n);
            haveLink = true;
        } else if (opt == "--bind") {
            server.Address = val;
        } else if (opt == "--profile") {
            profilePath = val;
        } else if (opt == "--mode") {
            mode = val;
        } else if (opt == "--baud") {
            // 0 is refused here because a zero Baud means no pacing.
            if (!ToUnsigned(val, 10000000, n) || n == 0)
                return Usage("bad baud rate " + val);
            server.Baud = static_cast<unsigned>(n);
        } else if (opt == "--delay") {
            if (!ToUnsigned(val, 600000, n))
                return Usage("bad delay " + val);
            server.DelayMs = static_cast<unsigned>(n);
        } else if (opt == "--refuse") {
            char* end = nullptr;
            double pct = std::strtod(val.c_str(), &end);
            if (*end != 0 || !(pct >= 0 && pct <= 100))
                return Usage("bad share " + val);
            // The percentage becomes parts per million, rounded: 2.5 gives 25 000 and 100 gives 1
            // 000 000. The negated range test also rejects NaN.
            faults.RefusePerMillion = static_cast<unsigned>(std::lround(pct * 10000));
        } else if (opt == "--seed") {
            if (!ToUnsigned(val, 0xFFFFFFFF, n))
                return Usage("bad seed " + val);
            faults.Seed = static_cast<std::uint32_t>(n);
        } else if (opt == "--corrupt") {
            std::size_t pos = 0;
            // The list is split on commas, and each item must be a reply number of 1 or more:
            // "3,,4" or a trailing comma gives an empty item, which ToUnsigned rejects. Duplicate
            // numbers merge in the set.
            while (pos <= val.size()) {
                std::size_t comma = val.find(',', pos);
                std::string item =
                    val.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                if (!ToUnsigned(item, 0xFFFFFFFF, n) || n == 0)
                    return Usage("bad reply number " + item);
                faults.CorruptReplies.insert(static_cast<unsigned>(n));
                if (comma == std::string::npos)
                    break;
                pos = comma + 1;
            }
        } else if (opt == "--garbage") {
            if (!ToUnsigned(val, 0xFFFFFFFF, n) || n == 0)
                return Usage("bad garbage interval " + val);
            faults.GarbageEvery = static_cast<unsigned>(n);
        } else if (opt == "--silent") {
            if (!ToUnsigned(val, 255, n, 16))
                return Usage("bad record type " + val);
            faults.SilentTypes.insert(static_cast<unsigned>(n));
        } else if (opt == "--close-after") {
            if (!ToUnsigned(val, 0xFFFFFFFF, n) || n == 0)
                return Usage("bad line count " + val);
            faults.CloseAfter = static_cast<unsigned>(n);
        } else if (opt == "--progress") {
            // The progress total must be between 1 and 65535.
            if (!ToUnsigned(val, 65535, n) || n == 0)
                return Usage("bad progress total " + val);
            faults.ProgressTotal = static_cast<unsigned>(n);
        } else if (opt == "--log") {
            logPath = val;
        } else if (opt == "--dump") {
            dumpPath = val;
        } else if (opt == "--dump-ram") {
            dumpRamPath = val;
        } else {
            return Usage("unknown option " + opt);
        }
    }
    if (!haveLink)
        return Usage("choose --tcp, --udp or --pty");

    TSimProfile profile;
    if (!profilePath.empty()) {
        auto ini = TIniFile::Load(profilePath);
        if (!ini) {
            std::cerr << "zentrel-devsim: cannot read profile " << profilePath << "\n";
            return 2;
        }
        std::string error;
        if (!profile.Load(*ini, error)) {
            std::cerr << "zentrel-devsim: profile " << profilePath << ": " << error << "\n";
            return 2;
        }
    }
    // The mode is applied after the profile loads, so --mode overrides the profile's StartMode
    // whatever order the options came in.
    if (mode == "app")
        profile.StartMode = TSimMode::App;
    else if (mode == "isp")
        profile.StartMode = TSimMode::Isp;
    else if (mode == "loader")
        profile.StartMode = TSimMode::Loader;
    else if (!mode.empty())
        return Usage("bad mode " + mode);

    std::ofstream log;
    if (!logPath.empty()) {
        // The log is truncated, so it holds only this run.
        log.open(logPath, std::ios::trunc);
        if (!log) {
            std::cerr << "zentrel-devsim: cannot write log " << logPath << "\n";
            return 2;
        }
    }

    TSimDevice device(profile, faults);
    const std::uint64_t start = SimNowMs();
    if (log.is_open())
        device.SetLog([&](const std::string& text) {
            log << (SimNowMs() - start) << ' ' << text << '\n';
            log.flush();
        });

    TSimServer link(server, device);
    std::string error, listening;
    // A link that cannot be opened is exit status 1, as the usage text states.
    if (!link.Open(error, listening)) {
        std::cerr << "zentrel-devsim: " << error << "\n";
        return 1;
    }
    if (pipe(gStopPipe) != 0) {
        std::cerr << "zentrel-devsim: pipe failed\n";
        return 1;
    }
    fcntl(gStopPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // These handlers are installed without SA_RESTART, so a signal interrupts ppoll and the loop
    // then finds the stop pipe readable.
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writes to a closed peer then fail with an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    // endl flushes, so a test that starts the simulator and reads its stdout gets the address and
    // port at once.
    std::cout << listening << std::endl;
    link.Run(gStopPipe[0]);

    int status = 0;
    // Dumps are written after the loop ends. Each failure is reported and sets status 1, but both
    // dumps are still tried.
    if (!dumpPath.empty() && !WriteImage(device.Flash(), dumpPath)) {
        std::cerr << "zentrel-devsim: cannot write " << dumpPath << "\n";
        status = 1;
    }
    if (!dumpRamPath.empty() && !WriteImage(device.Ram(), dumpRamPath)) {
        std::cerr << "zentrel-devsim: cannot write " << dumpRamPath << "\n";
        status = 1;
    }
    return status;
}
