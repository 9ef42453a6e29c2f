// The desktop program as a process: unattended runs, exit statuses and remote
// control by a controlling program on the same computer.
#include <QCoreApplication>
#include <array>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "GuiTestSupport.h"
#include "control/ZentrelControl.h"

namespace zentrel {
namespace {

using test::PumpFor;
using test::PumpUntil;
using test::TStation;

// A remote index of this test program's own, so that parallel test programs do
// not meet on the same channel.
std::uint8_t OwnIndex(int offset) {
    return static_cast<std::uint8_t>(100 + (::getpid() * 7 + offset) % 150);
}

class Program {
public:
    Program(const TStation& station, std::vector<std::string> args) {
        std::vector<std::string> argv{std::string(ZENTREL_BIN_DIR) + "/zentrel"};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = (station.Dir / "zentrel.out").string();
        std::vector<char*> raw;
        raw.reserve(argv.size() + 1);
        for (std::string& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0)
                ::_exit(127);
            ::dup2(o, 1);
            ::dup2(o, 2);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
    }
    ~Program() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Ended() {
        if (status_ >= 0)
            return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        return true;
    }
    // Exit status, or -1 when the program did not end in time.
    int Wait(int timeoutMs = 90000) {
        PumpUntil([this] { return Ended(); }, timeoutMs);
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// The controlling program's end of the channel: collects what the tool reports.
struct Controller {
    explicit Controller(std::uint8_t index) {
        link.SetInstance(index);
        link.SetRole(false);
        link.OnCommand = [this](TZentrelControl&, std::uint8_t type, std::uint16_t address,
                                const std::array<std::uint8_t, 255>& data, std::uint8_t count) {
            if (type == kCtlProgress) {
                ++progress;
                if (count == 0 || data[0] > 100)
                    badProgress = true;
            } else if (type == kCtlText) {
                if (auto text = joiner.Add(address, data.data(), count))
                    events.push_back(*text);
            } else if (type == kCtlFinished) {
                events.emplace_back("<finished>");
            }
        };
        started = link.Start();
    }
    bool Has(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    TZentrelControl link;
    TTextJoiner joiner;
    std::vector<std::string> events;
    int progress = 0;
    bool badProgress = false;
    bool started = false;
};

TEST(GuiProcess, UnattendedSilentRunEndsWithItsStatus) {
    TStation station;
    station.StartSim();
    Program ok(station, {station.SettingsArg(), "-s", "-x"});
    EXPECT_EQ(ok.Wait(), 0) << test::ReadFile(station.Dir / "zentrel.out");

    const std::string bad = station.WriteScript("bad.ini", "[MAIN]\r\nQ=1\r\n");
    Program failed(station, {station.SettingsArg(), "-x", "-s", bad});
    EXPECT_EQ(failed.Wait(), 1);
}

TEST(GuiProcess, StartUpStatuses) {
    TStation station;
    station.WriteSettings("[Config]\r\nConType=0\r\n");
    EXPECT_EQ(Program(station, {"-s", "no-such-script.ini"}).Wait(), 3);
    // The index is taken by another tool: status 4, whatever else is wrong.
    TZentrelControl other;
    other.SetInstance(OwnIndex(1));
    other.SetRole(true);
    ASSERT_TRUE(other.Start());
    EXPECT_EQ(Program(station, {"-s", "-r=" + std::to_string(OwnIndex(1))}).Wait(), 4);
    std::filesystem::remove(station.Home / "Dev.lst");
    EXPECT_EQ(Program(station, {"-s", station.SettingsArg()}).Wait(), 2);
}

// Driven by commands: Start runs once, the end is reported as "finished" followed
// by the result text, Quit ends the program.
TEST(GuiProcess, RemoteControlledRuns) {
    TStation station;
    station.StartSim();
    Controller ctl(OwnIndex(2));
    ASSERT_TRUE(ctl.started);
    Program tool(station, {station.SettingsArg(), "-s", "-r=" + std::to_string(OwnIndex(2))});
    ASSERT_TRUE(PumpUntil([&] {
        return ctl.Has("Click on button START to begin program operation");
    })) << test::ReadFile(station.Dir / "zentrel.out");
    ASSERT_TRUE(ctl.link.OpenOutbox());
    ctl.link.SendCode(kCtlStart);
    ASSERT_TRUE(PumpUntil([&] { return ctl.Has("<finished>"); }, 90000));
    PumpFor(300);
    const auto finished = std::find(ctl.events.begin(), ctl.events.end(), "<finished>");
    ASSERT_NE(std::next(finished), ctl.events.end());
    EXPECT_EQ(*std::next(finished), "Program operation completed");
    EXPECT_GT(ctl.progress, 4);
    EXPECT_FALSE(ctl.badProgress);

    // Quit during a run: the run is stopped first, then the program ends.
    ctl.events.clear();
    ctl.link.SendCode(kCtlStart);
    ASSERT_TRUE(PumpUntil([&] { return !ctl.events.empty(); }));
    ctl.link.SendCode(kCtlQuit);
    EXPECT_EQ(tool.Wait(20000), 1);
}

} // namespace
} // namespace zentrel
