// zentrel-gang end to end: several simulated devices programmed at once, a station
// that fails on its own, Ctrl-C, and command lines refused before anything starts.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support_e2e.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The demo installation from the build folder; each Gang copies it into its own test folder as
// home, so every run works on a copy.
const fs::path kDemo = fs::path(ZENTREL_BUILD_DIR) / "demo";
const std::string kGang = std::string(ZENTREL_BIN_DIR) + "/zentrel-gang";

// zentrel-gang started in dir (its stations' folders go there).
pid_t StartGang(const fs::path& dir, std::vector<std::string> args, int& fd) {
    // The shell receives the script, then dir as $0 and the gang with its arguments as $@. It
    // changes into dir and execs the gang, which keeps the shell's pid, so the returned pid and a
    // later SIGINT belong to the gang itself. For args {"--home=H", "st1=X"} the shell sees {"-c",
    // script, dir, kGang, "--home=H", "st1=X"}.
    args.insert(args.begin(), {"-c", "cd \"$0\" && exec \"$@\"", dir.string(), kGang});
    return e2e::Spawn("/bin/sh", args, {{"ZENTREL_LOOPBACK_ONLY", "1"}}, fd);
}

// Holds one test's folder, its demo copy and its simulators. Call Stations before Args, and call
// ReportStations only after the gang has ended; the simulators, held by unique_ptr, live as long
// as the Gang does.
struct Gang {
    fs::path dir = e2e::FreshTestFolder();
    std::vector<std::unique_ptr<e2e::TSim>> sims;

    Gang() { fs::copy(kDemo, dir / "home", fs::copy_options::recursive); }

    // One simulator each, with its own extra options.
    std::vector<std::string> Stations(const std::vector<std::vector<std::string>>& simOptions) {
        std::vector<std::string> stations;
        for (const auto& options : simOptions) {
            sims.push_back(std::make_unique<e2e::TSim>(options));
            stations.push_back("st" + std::to_string(sims.size()) +
                               "=tcp:127.0.0.1:" + std::to_string(sims.back()->Port));
        }
        return stations;
    }
    std::vector<std::string> Args(std::vector<std::string> stations, int timeout = 120) const {
        stations.insert(stations.begin(), {"--home=" + (dir / "home").string(),
                                           "--report=" + (dir / "report.json").string(),
                                           "--timeout=" + std::to_string(timeout)});
        return stations;
    }
    QJsonArray ReportStations(int round = 0) const {
        const QJsonObject report =
            QJsonDocument::fromJson(QByteArray::fromStdString(e2e::ReadText(dir / "report.json")))
                .object();
        // A missing or unparsable report, or a round index past the end, yields an empty array,
        // which the tests catch with their size assertions.
        return report.value("rounds").toArray().at(round).toObject().value("stations").toArray();
    }
    // Processes whose working folder lies in the test folder: the stations' children.
    int ChildrenLeft() const {
        int n = 0;
        // Every /proc entry is tried; the error_code overload skips entries that are not
        // processes, processes that vanished, and those whose cwd cannot be read, instead of
        // throwing.
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code ec;
            const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ec);
            // rfind at position 0 is a starts-with test on dir/st. It matches the station folders
            // st1, st2 and so on, but not the gang itself, whose working folder is dir.
            if (!ec && cwd.string().rfind((dir / "st").string(), 0) == 0)
                ++n;
        }
        return n;
    }
};

TEST(GangE2e, FourStationsAllSucceed) {
    Gang g;
    const auto stations = g.Stations({{}, {}, {}, {}});
    int fd = -1;
    const pid_t pid = StartGang(g.dir, g.Args(stations), fd);
    const e2e::TProcessResult r = e2e::Finish(pid, fd, 240000);
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_NE(r.Output.find("4 of 4 stations passed."), std::string::npos) << r.Output;
    const QJsonArray report = g.ReportStations();
    ASSERT_EQ(report.size(), 4) << r.Output;
    // The report lists stations in command-line order, so index i is st<i+1>.
    for (int i = 0; i < 4; ++i) {
        const QJsonObject s = report.at(i).toObject();
        SCOPED_TRACE(s.value("name").toString().toStdString());
        EXPECT_EQ(s.value("name").toString().toStdString(), "st" + std::to_string(i + 1));
        EXPECT_EQ(s.value("device_id").toString().toStdString(), e2e::DeviceId());
        EXPECT_TRUE(s.value("success").toBool());
        EXPECT_EQ(s.value("exit").toInt(), 0);
        EXPECT_EQ(s.value("result").toString().toStdString(), "Program operation completed");
        // The trace file stays in the station's own folder.
        const fs::path trace = s.value("trace").toString().toStdString();
        EXPECT_EQ(trace.parent_path(), g.dir / s.value("name").toString().toStdString());
        EXPECT_TRUE(fs::exists(trace));
    }
}

TEST(GangE2e, RoundsRunUnattendedAndJsonTagsEveryObjectWithItsStation) {
    Gang g;
    auto args = g.Args(g.Stations({{}}));
    args.insert(args.begin(), {"--rounds=2", "--json"});
    int fd = -1;
    const pid_t pid = StartGang(g.dir, args, fd);
    const e2e::TProcessResult r = e2e::Finish(pid, fd, 240000);
    ASSERT_EQ(r.Status, 0) << r.Output;
    int results = 0, rounds = 0;
    std::istringstream lines(r.Output);
    for (std::string line; std::getline(lines, line);) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        // With --json every output line must parse as a non-empty object; any plain text line
        // fails the test here.
        ASSERT_FALSE(o.isEmpty()) << line;
        // Round objects carry no station, so they are only counted; every other object must name
        // st1.
        if (o.value("type") == "round") {
            ++rounds;
            continue;
        }
        EXPECT_EQ(o.value("station").toString(), "st1") << line;
        if (o.value("type") == "result") {
            ++results;
            // Result rounds are numbered from 1 and checked against the running count: the first
            // result must say round 1, the second round 2.
            EXPECT_EQ(o.value("round").toInt(), results);
            EXPECT_TRUE(o.value("success").toBool()) << line;
        }
    }
    EXPECT_EQ(results, 2);
    EXPECT_EQ(rounds, 2);
    EXPECT_EQ(g.ReportStations(1).at(0).toObject().value("device_id").toString().toStdString(),
              e2e::DeviceId());
}

TEST(GangE2e, AFailingStationFailsAloneWithItsOwnMessage) {
    Gang g;
    // The third device is of a type the installation does not know.
    e2e::WriteText(g.dir / "unknown.ini", "[Device]\nType=99\n");
    auto stations = g.Stations({{}, {}, {"--profile", (g.dir / "unknown.ini").string()}, {}});
    // The fourth device's simulator is gone before the run: its station ends with the
    // link's status line.
    g.sims[3]->Stop(SIGKILL);
    int fd = -1;
    // A timeout of 20 instead of the default 120 keeps the wait on the unreachable fourth station
    // short.
    const pid_t pid = StartGang(g.dir, g.Args(stations, 20), fd);
    const e2e::TProcessResult r = e2e::Finish(pid, fd, 300000);
    // Status 1 once any station fails, while stations 1 and 2 must still succeed, so a failure
    // stays with its own station.
    EXPECT_EQ(r.Status, 1) << r.Output;
    const QJsonArray report = g.ReportStations();
    ASSERT_EQ(report.size(), 4) << r.Output;
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(report.at(i).toObject().value("success").toBool()) << r.Output;
    for (int i = 2; i < 4; ++i) {
        const QJsonObject s = report.at(i).toObject();
        EXPECT_FALSE(s.value("success").toBool()) << r.Output;
        EXPECT_EQ(s.value("exit").toInt(), 1);
        EXPECT_FALSE(s.value("result").toString().isEmpty());
        EXPECT_NE(s.value("result").toString(), "Program operation completed");
    }
    // Only the third station's text is fixed; the fourth needs just some non-empty, non-success
    // result.
    EXPECT_EQ(report.at(2).toObject().value("result").toString().toStdString(),
              "Device not supported !");
}

TEST(GangE2e, CtrlCStopsEveryStationAndLeavesNoChild) {
    Gang g;
    // Slow devices, so the round is surely still running at the Ctrl-C.
    const auto stations = g.Stations({{"--delay", "30"}, {"--delay", "30"}, {"--delay", "30"}});
    int fd = -1;
    const pid_t pid = StartGang(g.dir, g.Args(stations), fd);
    // Polls up to 100 times, 100 ms apart, for all three stations' children to appear, then waits
    // 1.5 s more so the Ctrl-C comes while the delayed devices are still working.
    for (int i = 0; i < 100 && g.ChildrenLeft() < 3; ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(g.ChildrenLeft(), 3);
    std::this_thread::sleep_for(1500ms);
    ::kill(pid, SIGINT);
    const e2e::TProcessResult r = e2e::Finish(pid, fd, 60000);
    EXPECT_EQ(r.Status, 1) << r.Output;
    // Checked after Finish: the gang must have ended its stations' children before exiting, and it
    // must still write a report in which every station is marked aborted.
    EXPECT_EQ(g.ChildrenLeft(), 0);
    const QJsonArray report = g.ReportStations();
    ASSERT_EQ(report.size(), 3) << r.Output;
    for (const auto& s : report)
        EXPECT_EQ(s.toObject().value("result").toString().toStdString(), "Process aborted by user.")
            << r.Output;
}

TEST(GangE2e, BadCommandLinesStartNothing) {
    const fs::path dir = e2e::FreshTestFolder();
    fs::copy(kDemo, dir / "home", fs::copy_options::recursive);
    // The third line of this file, right, has no address, and the --stations case expects the
    // message to cite that line.
    e2e::WriteText(dir / "stations.ini", "[Stations]\nleft=tcp:127.0.0.1:5000\nright\n");
    const std::string home = "--home=" + (dir / "home").string();
    // Each case gives the arguments, the expected exit status and a fragment the output must
    // contain. A refused command line exits with 3; 2 is expected where --home names the test
    // folder itself, which is not an installation.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{home, "tcp:127.0.0.1"}, 3, "'tcp:127.0.0.1'"},
        {{home, "udp:127.0.0.1:5000:70000"}, 3, "'70000'"},
        {{home, "tcp:192.168.0.10:10500"}, 3, "ZENTREL_LOOPBACK_ONLY"},
        {{home, "a=tcp:127.0.0.1:5000", "a=tcp:127.0.0.1:5001"}, 3, "'a' given twice"},
        {{home, "a=tcp:127.0.0.1:5000", "A=tcp:127.0.0.1:5001"}, 3, "given twice"},
        {{home, "tcp:127.0.0.1:5000", "tcp:127.000.0.1:5000"}, 3, "device 127.0.0.1:5000"},
        {{home, "COM1", "/dev/ttyS0"}, 3, "serial /dev/ttyS0"},
        {{home, "udp:127.0.0.1:5000", "udp:127.0.0.1:5001"}, 3, "local UDP port"},
        {{home, "../up=COM1"}, 3, "'../up'"},
        {{home}, 3, "No station given"},
        {{home, "-r=1", "COM1"}, 3, "-r="},
        {{home, "--check", "COM1"}, 3, "--check is not for a gang"},
        {{home, "--tcp=127.0.0.1:5000", "COM1"}, 3, "as a station"},
        {{home, "--rounds=0", "COM1"}, 3, "--rounds=0"},
        {{home, "missing.ini", "COM1"}, 3, "'missing.ini'"},
        {{home, "--stations=" + (dir / "stations.ini").string()}, 3, "line 3"},
        {{"--home=" + dir.string(), "COM1"}, 2, "Invalid installation."},
    };
    for (const Case& c : cases) {
        // Traces by the last argument; several cases end in COM1, so a failure is told apart by
        // the expected fragment printed with it.
        SCOPED_TRACE(c.args.back());
        int fd = -1;
        const pid_t pid = StartGang(dir, c.args, fd);
        const e2e::TProcessResult r = e2e::Finish(pid, fd, 30000);
        EXPECT_EQ(r.Status, c.status) << r.Output;
        EXPECT_NE(r.Output.find(c.says), std::string::npos) << r.Output;
    }
    // Nothing started: no station folder was made.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_TRUE(entry.path().filename() == "home" || entry.path().filename() == "stations.ini")
            << entry.path();
}

} // namespace
} // namespace zentrel
