// zentrel-cli end to end: the demo installation, the device simulator on a loopback
// TCP port, and the outcomes an operator or a test station relies on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "formats/CryptedStringList.h"
#include "support_e2e.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = ZENTREL_BIN_DIR;
const fs::path kDemo = fs::path(ZENTREL_BUILD_DIR) / "demo";

using e2e::ReadText;
using e2e::WriteText;

// Starts a program with its output in files; environment additions as NAME=VALUE.
pid_t Spawn(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& out,
            const fs::path& err, const std::vector<std::string>& env) {
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (::chdir(cwd.c_str()) != 0)
        ::_exit(127);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0)
        ::_exit(127);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    for (const std::string& kv : env)
        ::putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// Exit status, or -1 when the program had to be killed after the deadline.
int WaitFor(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct TRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

class CliEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(kDemo / "Product.ini")) << "demo installation missing";
        char pattern[] = "/tmp/zentrel-cli-e2e.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        home_ = dir_ / "home";
        work_ = dir_ / "work";
        fs::copy(kDemo, home_, fs::copy_options::recursive);
        fs::create_directory(work_);
    }

    void TearDown() override {
        StopSim();
        fs::remove_all(dir_);
    }

    // Starts the simulator on a free loopback port and writes the settings for it.
    void StartSim(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{kBin + "/zentrel-devsim", "--tcp", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        fs::remove(dir_ / "sim.out"); // never read the port of an earlier simulator
        sim_ = Spawn(argv, work_, dir_ / "sim.out", dir_ / "sim.err", {});
        int port = 0;
        for (int i = 0; i < 250 && port == 0; ++i) {
            port = e2e::ListeningPort(ReadText(dir_ / "sim.out"));
            if (port == 0)
                std::this_thread::sleep_for(20ms);
        }
        ASSERT_NE(port, 0) << ReadText(dir_ / "sim.err");
        simPort_ = port;
        Settings(std::to_string(port));
    }

    void StopSim() {
        if (sim_ > 0) {
            ::kill(sim_, SIGTERM);
            WaitFor(sim_, 10s);
            sim_ = -1;
        }
    }

    // TCP to 127.0.0.1 only; the default device address is never used.
    void Settings(const std::string& port) {
        e2e::WriteLoopbackSettings(dir_ / "station.ini", port, "COM1");
    }

    TRun Cli(std::vector<std::string> args, std::chrono::seconds limit = 120s) {
        std::vector<std::string> argv{kBin + "/zentrel-cli",
                                      "-c=" + (dir_ / "station.ini").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = Spawn(argv, work_, dir_ / "cli.out", dir_ / "cli.err",
                                {"ZENTREL_HOME=" + home_.string(), "ZENTREL_LOOPBACK_ONLY=1"});
        TRun r;
        r.Status = WaitFor(pid, limit);
        r.Out = ReadText(dir_ / "cli.out");
        r.Err = ReadText(dir_ / "cli.err");
        return r;
    }

    // Rewrites one scrambled list of the installation.
    void EditList(const std::string& name,
                  const std::function<void(std::vector<std::string>&)>& edit) {
        auto lines = TCryptedStringList::Decode(ReadText(home_ / name), kListKey, name);
        edit(lines);
        WriteText(home_ / name, TCryptedStringList::Encode(lines, kListKey));
    }

    fs::path dir_, home_, work_;
    pid_t sim_ = -1;
    int simPort_ = 0;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(CliEndToEnd, BrokenInstallationEndsWithStatus2AndLeavesSettingsAlone) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> spoil;
        std::string message;
    } cases[] = {
        {"no Product.ini", [](const fs::path& home) { fs::remove(home / "Product.ini"); },
         "error: Invalid installation.\nPlease reinstall the software and try again.\nNo "
         "Product.ini in " +
             home_.string() + ". "},
        {"corrupt device list",
         [](const fs::path& home) {
             std::string bytes = ReadText(home / "Dev.lst");
             bytes[bytes.size() / 2] ^= 0x20;
             WriteText(home / "Dev.lst", bytes);
         },
         "error: Incorrect device list file.\nFile '" + (home_ / "Dev.lst").string() +
             "' is corrupt"},
        {"device list without a name field",
         [](const fs::path& home) {
             WriteText(home / "Dev.lst", TCryptedStringList::Encode({"5,Demo"}, kListKey));
         },
         "error: Incorrect device list file.\n" + (home_ / "Dev.lst").string() +
             ": line 1: type,name,name expected\n"},
        {"corrupt identifier list",
         [](const fs::path& home) {
             std::string bytes = ReadText(home / "ID.lst");
             bytes[0] ^= 0x01;
             WriteText(home / "ID.lst", bytes);
         },
         "error: Incorrect device ID file.\nFile '" + (home_ / "ID.lst").string() + "' is corrupt"},
    };
    Settings("1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_);
        fs::copy(kDemo, home_, fs::copy_options::recursive);
        const bool hadSettings = fs::exists(home_ / "Zentrel.ini");
        const std::string settingsBefore = ReadText(home_ / "Zentrel.ini");
        c.spoil(home_);
        const TRun r = Cli({"-x"});
        EXPECT_EQ(r.Status, 2);
        // The fixed text first, then the file and the reason.
        EXPECT_EQ(r.Err.rfind(c.message, 0), 0u) << r.Err;
        // The tool ended before loading the settings: it must not write them.
        EXPECT_EQ(fs::exists(home_ / "Zentrel.ini"), hadSettings);
        // Nor does a start-up that failed leave an empty trace file behind.
        EXPECT_TRUE(fs::is_empty(work_));
        EXPECT_EQ(ReadText(home_ / "Zentrel.ini"), settingsBefore);
    }
}

TEST_F(CliEndToEnd, DemoScriptProgramsTheSimulatedDevice) {
    const pid_t pid = Spawn({"/bin/bash", std::string(ZENTREL_SOURCE_DIR) + "/scripts/demo.sh"},
                            work_, dir_ / "demo.out", dir_ / "demo.err",
                            {"BUILD_DIR=" + std::string(ZENTREL_BUILD_DIR)});
    const int status = WaitFor(pid, 300s);
    const std::string out = ReadText(dir_ / "demo.out");
    const std::string err = ReadText(dir_ / "demo.err");
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_TRUE(Contains(out, "Device : Demo controller (5)\n")) << out;
    EXPECT_TRUE(Contains(out, "Program operation completed\n")) << out;
    EXPECT_TRUE(Contains(err, "info: Program operation completed\n")) << err;
}

TEST_F(CliEndToEnd, FailedRunsEndWithTheirMessageAndStatus1) {
    const struct {
        const char* what;
        std::string script; // empty: the installation's main script
        std::vector<std::string> sim;
        std::function<void()> prepare;
        std::string message;
    } cases[] = {
        {"invalid instruction", "[MAIN]\r\nQ=1\r\n", {}, [] {}, "Invalid instruction (Q=1)"},
        {"unknown device type",
         "",
         {},
         [this] {
             EditList("Dev.lst", [](std::vector<std::string>& lines) {
                 std::erase_if(lines, [](const std::string& l) { return l.rfind("5,", 0) == 0; });
             });
         },
         "Device not supported !"},
        {"locked identifier",
         "",
         {},
         [this] {
             EditList("ID.lst", [](std::vector<std::string>& lines) {
                 for (std::string& l : lines)
                     if (l.rfind("2D4E17A05C010031,", 0) == 0)
                         l = "2D4E17A05C010031,3,1";
             });
         },
         "Invalid ID (2)"},
        // The device refuses every firmware line: the transfer gives up.
        {"refused lines",
         "[MAIN]\r\n%o=\r\nIe=\r\nTh=Firmware.hex\r\n",
         {"--mode", "loader", "--refuse", "100"},
         [] {},
         "Too many transmission errors. Please check your cable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_);
        fs::copy(kDemo, home_, fs::copy_options::recursive);
        c.prepare();
        StartSim(c.sim);
        std::vector<std::string> args{"-x"};
        if (!c.script.empty()) {
            // Beside the firmware, so the script finds its files.
            WriteText(home_ / "Dev5" / "job.ini", c.script);
            args.push_back((home_ / "Dev5" / "job.ini").string());
        }
        const TRun r = Cli(args);
        StopSim();
        EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
        EXPECT_TRUE(Contains(r.Out, c.message + "\n")) << r.Out;
        EXPECT_TRUE(Contains(r.Err, "error: " + c.message + "\n")) << r.Err;
        EXPECT_FALSE(Contains(r.Out, "Program operation completed")) << r.Out;
    }
}

TEST_F(CliEndToEnd, JsonStreamOfASuccessfulRun) {
    StartSim();
    const TRun r = Cli({"--json", "-x"});
    EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
    std::vector<std::string> lines;
    std::istringstream in(r.Out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    int progress = 0;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.front(), '{') << line;
        EXPECT_EQ(line.back(), '}') << line;
        progress += line.rfind(R"j({"type":"progress",)j", 0) == 0;
    }
    EXPECT_GT(progress, 0);
    EXPECT_TRUE(Contains(r.Out, R"j({"type":"status","text":"Device : Demo controller (5)"})j"));
    EXPECT_TRUE(Contains(r.Out, R"j({"type":"device","id":"2D4E17A05C010031"})j"));
    EXPECT_EQ(
        lines.back().rfind(
            R"j({"type":"result","success":true,"reason":"success","message":"Program operation completed","exit":0,"duration_ms":)j",
            0),
        0u)
        << lines.back();
}

// Remote mode: the controlling program presses Start, follows the run (the end of
// the run comes before its result text) and then presses Quit.
TEST_F(CliEndToEnd, RemoteModeRunsWhenToldAndQuits) {
    StartSim();
    const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + dir_.string(),
                                       "ZENTREL_LOOPBACK_ONLY=1"};
    const pid_t ctl = Spawn({kBin + "/zentrel-ctl", "-r=23", "start", "--timeout=100"}, work_,
                            dir_ / "ctl.out", dir_ / "ctl.err", env);
    std::this_thread::sleep_for(300ms); // its status endpoint exists before the tool starts
    const pid_t cli = Spawn(
        {kBin + "/zentrel-cli", "-c=" + (dir_ / "station.ini").string(), "-r=23"}, work_,
        dir_ / "cli.out", dir_ / "cli.err", {"ZENTREL_HOME=" + home_.string(), env[0], env[1]});
    EXPECT_EQ(WaitFor(ctl, 120s), 0) << ReadText(dir_ / "ctl.err");
    const std::string reports = ReadText(dir_ / "ctl.out");
    const auto finished = reports.find("finished\n");
    ASSERT_NE(finished, std::string::npos) << reports;
    EXPECT_NE(reports.find("text Device : Demo controller (5)\n"), std::string::npos) << reports;
    EXPECT_NE(reports.find("text Program operation completed\n", finished), std::string::npos)
        << reports;
    EXPECT_NE(reports.find("progress 1 "), std::string::npos) << reports;

    // Still there, waiting for the next command.
    int status = 0;
    EXPECT_EQ(::waitpid(cli, &status, WNOHANG), 0);
    const pid_t quit =
        Spawn({kBin + "/zentrel-ctl", "-r=23", "quit"}, work_, dir_ / "q.out", dir_ / "q.err", env);
    EXPECT_EQ(WaitFor(quit, 30s), 0) << ReadText(dir_ / "q.err");
    EXPECT_EQ(WaitFor(cli, 30s), 0) << ReadText(dir_ / "cli.err");
}

// Remote mode, a run waiting for a reply the device never sends: Quit ends the
// program at once (the run's wait is woken, not polled). The bound is generous.
TEST_F(CliEndToEnd, RemoteQuitEndsAWaitOnASilentDevice) {
    StartSim({"--mode", "loader", "--silent", "16"});
    WriteText(work_ / "job.ini", "[MAIN]\r\n%o=\r\nIg=\r\n");
    const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + dir_.string(),
                                       "ZENTREL_LOOPBACK_ONLY=1"};
    const pid_t ctl = Spawn({kBin + "/zentrel-ctl", "-r=25", "start", "--timeout=60"}, work_,
                            dir_ / "ctl.out", dir_ / "ctl.err", env);
    std::this_thread::sleep_for(300ms);
    const pid_t cli = Spawn(
        {kBin + "/zentrel-cli", "job.ini", "-c=" + (dir_ / "station.ini").string(), "-r=25"}, work_,
        dir_ / "cli.out", dir_ / "cli.err", {"ZENTREL_HOME=" + home_.string(), env[0], env[1]});
    for (int i = 0; i < 500 && !Contains(ReadText(dir_ / "cli.out"), "Click on button START"); ++i)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(2s); // started, the link open and the request sent
    int status = 0;
    ASSERT_EQ(::waitpid(cli, &status, WNOHANG), 0) << ReadText(dir_ / "cli.err");
    // One controller at a time holds the status channel.
    ::kill(ctl, SIGTERM);
    WaitFor(ctl, 30s);
    const auto quitAt = std::chrono::steady_clock::now();
    const pid_t quit =
        Spawn({kBin + "/zentrel-ctl", "-r=25", "quit"}, work_, dir_ / "q.out", dir_ / "q.err", env);
    EXPECT_EQ(WaitFor(quit, 30s), 0) << ReadText(dir_ / "q.err");
    EXPECT_NE(WaitFor(cli, 30s), -1) << ReadText(dir_ / "cli.err");
    EXPECT_LT(std::chrono::steady_clock::now() - quitAt, 10s);
}

// A station without a device: with -x the refused connection ends the run with its
// own text; without it the retries go on until the time-out stops the run, whose
// result then says so (the abort status line stays as it is).
TEST_F(CliEndToEnd, NoDeviceFailsFastWithAutoStartAndStopsAtTheTimeout) {
    StartSim();
    const int port = simPort_;
    StopSim(); // its port now refuses connections
    WriteText(work_ / "job.ini", "[MAIN]\r\n%f=p\r\n%p=\r\n");
    const std::string refused = "Cannot connect to 127.0.0.1:" + std::to_string(port) +
                                ": connection refused; retrying every 10 s.";
    for (const bool autoStart : {true, false}) {
        SCOPED_TRACE(autoStart ? "-x" : "--timeout=3");
        const TRun r = Cli({"job.ini", "--json", autoStart ? "-x" : "--timeout=3"}, 60s);
        EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
        // Said once, not once per retry.
        const std::string line = R"j({"type":"status","text":")j" + refused;
        const auto first = r.Out.find(line);
        EXPECT_NE(first, std::string::npos) << r.Out;
        EXPECT_EQ(r.Out.find(line, first + 1), std::string::npos) << r.Out;
        if (autoStart) {
            EXPECT_TRUE(Contains(r.Err, "error: " + refused + "\n")) << r.Err;
            EXPECT_TRUE(Contains(r.Out, "\"reason\":\"link\"")) << r.Out;
        } else {
            EXPECT_TRUE(Contains(r.Err, "error: Time-out of 3 s reached.\n")) << r.Err;
            EXPECT_TRUE(Contains(r.Out, "\"reason\":\"timeout\"")) << r.Out;
            EXPECT_TRUE(Contains(r.Out, "Process aborted by user.")) << r.Out;
        }
    }
}

// A free loopback UDP port (bound, read and let go).
static int FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// A UDP device that never answers: nothing refuses a datagram, so its silence is
// what the station hears of; unattended, that ends the run.
TEST_F(CliEndToEnd, SilentUdpDeviceEndsAnUnattendedRun) {
    const int device = FreeUdpPort();
    const int local = FreeUdpPort();
    ASSERT_NE(device, 0);
    ASSERT_NE(local, 0);
    WriteText(dir_ / "station.ini", "[Config]\r\nConType=2\r\nRemoteIP=127.0.0.1\r\nRemotePort=" +
                                        std::to_string(device) +
                                        "\r\nLocalPort=" + std::to_string(local) + "\r\n");
    const TRun r = Cli({"-x"}, 60s);
    EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
    const std::string silent =
        "No answer from the device at 127.0.0.1:" + std::to_string(device) + " for 1 s.";
    EXPECT_TRUE(Contains(r.Out, silent + "\n")) << r.Out;
    EXPECT_TRUE(Contains(r.Err, "error: " + silent + "\n")) << r.Err;
}

// Remote and unattended: the run starts at once and the program ends after it; a
// controlling program that was there first sees the whole run.
TEST_F(CliEndToEnd, RemoteAutoStartRunsOnceAndEnds) {
    StartSim();
    const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + dir_.string(),
                                       "ZENTREL_LOOPBACK_ONLY=1"};
    const pid_t ctl = Spawn({kBin + "/zentrel-ctl", "-r=24", "watch", "--timeout=100"}, work_,
                            dir_ / "ctl.out", dir_ / "ctl.err", env);
    std::this_thread::sleep_for(300ms);
    const pid_t cli = Spawn(
        {kBin + "/zentrel-cli", "-c=" + (dir_ / "station.ini").string(), "-r=24", "-x"}, work_,
        dir_ / "cli.out", dir_ / "cli.err", {"ZENTREL_HOME=" + home_.string(), env[0], env[1]});
    EXPECT_EQ(WaitFor(cli, 120s), 0) << ReadText(dir_ / "cli.err");
    EXPECT_EQ(WaitFor(ctl, 30s), 0) << ReadText(dir_ / "ctl.err");
    const std::string reports = ReadText(dir_ / "ctl.out");
    const auto finished = reports.find("finished\n");
    ASSERT_NE(finished, std::string::npos) << reports;
    EXPECT_NE(reports.find("text Program operation completed\n", finished), std::string::npos)
        << reports;
}

// A Start that cannot begin a run ends the program with status 1 after its reason,
// unattended or not.
TEST_F(CliEndToEnd, RefusedStartEndsWithStatus1) {
    const std::string missing = (home_ / "script.ini").string();
    const struct {
        const char* what;
        std::string settings;
        bool removeScript;
        std::string line;
    } cases[] = {
        {"no connection type", "[Config]\r\nConType=0\r\n", false,
         "Please check communication settings."},
        {"TCP without a port", "[Config]\r\nConType=3\r\nRemoteIP=127.0.0.1\r\nRemotePort=0\r\n",
         false, "Please check communication settings."},
        {"main script missing", "[Config]\r\nConType=3\r\nRemoteIP=127.0.0.1\r\nRemotePort=1\r\n",
         true, "Unable to load " + missing + " !"},
    };
    for (const auto& c : cases) {
        for (const char* mode : {"-x", "-s"}) {
            SCOPED_TRACE(std::string(c.what) + " " + mode);
            WriteText(dir_ / "station.ini", c.settings);
            if (c.removeScript)
                fs::remove(home_ / "script.ini");
            const TRun r = Cli({mode}, 30s);
            EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
            EXPECT_TRUE(Contains(r.Out, c.line + "\n")) << r.Out;
            EXPECT_TRUE(Contains(r.Err, "error: " + c.line + "\n")) << r.Err;
        }
    }
}

// Ctrl-C stops the run like the Stop button; no settings file is written.
TEST_F(CliEndToEnd, InterruptStopsTheRunAndWritesNoSettings) {
    StartSim();
    StopSim(); // no device: the hand-over waits for ever
    WriteText(work_ / "job.ini", "[MAIN]\r\n%a=\r\n");
    fs::remove(home_ / "Zentrel.ini");
    const pid_t pid =
        Spawn({kBin + "/zentrel-cli", "-c=" + (dir_ / "station.ini").string(), "job.ini"}, work_,
              dir_ / "cli.out", dir_ / "cli.err",
              {"ZENTREL_HOME=" + home_.string(), "ZENTREL_LOOPBACK_ONLY=1"});
    for (int i = 0; i < 500 && !Contains(ReadText(dir_ / "cli.out"), "Click on button START"); ++i)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(1s);
    ::kill(pid, SIGINT);
    EXPECT_EQ(WaitFor(pid, 30s), 1);
    EXPECT_TRUE(Contains(ReadText(dir_ / "cli.err"), "error: Process aborted by user.\n"));
    EXPECT_FALSE(fs::exists(home_ / "Zentrel.ini"));
}

TEST_F(CliEndToEnd, ReadIdentifierRunsTheReadIdentifierScript) {
    StartSim();
    TRun r = Cli({"-x", "--read-id"});
    EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
    EXPECT_TRUE(Contains(r.Out, "Reading the device identifier\n")) << r.Out;
    EXPECT_TRUE(Contains(r.Out, "Device ID : 2D4E17A05C010031\n")) << r.Out;
    EXPECT_FALSE(Contains(r.Out, "programming the demo controller")) << r.Out;

    fs::remove(home_ / "ReadID.ini");
    r = Cli({"-x", "--read-id"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(
        Contains(r.Err, "error: Unable to load " + (home_ / "ReadID.ini").string() + " !\n"))
        << r.Err;
}

// Manual mode programs only the components named (any letter case).
TEST_F(CliEndToEnd, ManualSelection) {
    StartSim();
    TRun r = Cli({"-x", "--manual=BOOT"});
    EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
    EXPECT_TRUE(Contains(r.Out, "Boot Checksum : 0D70\n")) << r.Out;

    r = Cli({"-x", "--manual=application"});
    EXPECT_FALSE(Contains(r.Out, "Boot Checksum")) << r.Out;

    // Group names are not components.
    for (const char* bad : {"--manual=Nope", "--manual=Boot,Firmware"}) {
        r = Cli({"-x", bad});
        EXPECT_EQ(r.Status, 3);
        EXPECT_TRUE(Contains(r.Err, "error: Unknown component '")) << r.Err;
        EXPECT_TRUE(Contains(r.Err, "Components: Boot, Application, CPLD\n")) << r.Err;
    }
}

// zentrel-cli cannot change a setting, so it never writes one: the installation's
// Zentrel.ini stays byte for byte as it was, whether it is the file read (a bad
// value in it replaced by its default for the run) or a -c= file is.
TEST_F(CliEndToEnd, SettingsFilesAreNeverWritten) {
    const std::string installed = "; station 3\n[Config]\nCOMPort=COM4\nConType=3\n"
                                  "RemoteIP=127.0.0.1\nRemotePort=1\nLocalPort=99999\n"
                                  "[Other]\nKeep=1\n";
    WriteText(home_ / "Zentrel.ini", installed);
    Settings("1");
    const std::string station = ReadText(dir_ / "station.ini");
    WriteText(work_ / "job.ini", "[MAIN]\r\nQ=1\r\n");
    for (const bool custom : {false, true}) {
        SCOPED_TRACE(custom ? "-c=" : "Zentrel.ini");
        std::vector<std::string> args{kBin + "/zentrel-cli", "job.ini", "-s"};
        if (custom)
            args.push_back("-c=" + (dir_ / "station.ini").string());
        const pid_t pid = Spawn(args, work_, dir_ / "cli.out", dir_ / "cli.err",
                                {"ZENTREL_HOME=" + home_.string(), "ZENTREL_LOOPBACK_ONLY=1"});
        EXPECT_EQ(WaitFor(pid, 30s), 1);
        EXPECT_EQ(Contains(ReadText(dir_ / "cli.out"),
                           "Corrupt configuration detected. Using default settings."),
                  !custom);
        EXPECT_TRUE(Contains(ReadText(dir_ / "cli.err"), "error: Invalid instruction (Q=1)\n"));
        EXPECT_EQ(ReadText(home_ / "Zentrel.ini"), installed);
        EXPECT_EQ(ReadText(dir_ / "station.ini"), station);
    }
}

TEST_F(CliEndToEnd, JsonCarriesEightBitScriptTextAsLatin1) {
    WriteText(work_ / "job.ini", "[MAIN]\r\nQ=\xA3\r\n");
    Settings("1");
    const TRun r = Cli({"job.ini", "--json"});
    EXPECT_EQ(r.Status, 1);
    std::vector<std::string> lines;
    std::istringstream in(r.Out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_EQ(line.front(), '{') << line;
        EXPECT_EQ(line.back(), '}') << line;
    }
    // The 8-bit script text arrives as its Latin-1 character.
    EXPECT_TRUE(Contains(r.Out, R"j({"type":"status","text":"Invalid instruction (Q=\u00a3)"})j"))
        << r.Out;
    EXPECT_EQ(
        lines.back().rfind(
            R"j({"type":"result","success":false,"reason":"failed","message":"Invalid instruction (Q=\u00a3)","exit":1,"duration_ms":)j",
            0),
        0u)
        << lines.back();
}

} // namespace zentrel

namespace zentrel {
namespace {

TEST_F(CliEndToEnd, CheckPassesTheDemoFindsAFaultAndTouchesNothing) {
    Settings("1"); // a link that would fail at once if it were opened
    TRun r = Cli({"--check"});
    EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
    EXPECT_EQ(r.Out, home_.string() + ": 0 error(s), 0 warning(s)\n");
    EXPECT_EQ(r.Err, "");

    fs::remove(home_ / "Dev5" / "Firmware.hex");
    r = Cli({"--check", "--json"});
    EXPECT_EQ(r.Status, 1);
    const std::string finding = "{\"type\":\"finding\",\"severity\":\"error\",\"file\":\"" +
                                (home_ / "Dev5" / "script.ini").string() + "\",\"line\":";
    EXPECT_EQ(r.Out.rfind(finding, 0), 0u) << r.Out;
    EXPECT_TRUE(Contains(r.Out, "\"errors\":1,\"warnings\":0,\"exit\":1}\n")) << r.Out;

    // No link was opened and nothing was written: no trace, no settings file.
    EXPECT_TRUE(fs::is_empty(work_));
    EXPECT_FALSE(fs::exists(home_ / "Zentrel.ini"));
}

} // namespace
} // namespace zentrel
