// A link given on zentrel-cli's command line: used for the one run, never saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support_e2e.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
// The demo installation in the build folder; each test copies it into a fresh home so a run never
// touches the shared copy.
const fs::path kDemo = fs::path(ZENTREL_BUILD_DIR) / "demo";

// The saved link is serial (COM1) while --tcp points at the simulator, so success proves the
// override was used, and comparing Zentrel.ini byte for byte afterwards proves nothing was written
// back.
TEST(LinkOverrideE2e, TcpOverrideProgramsTheDeviceAndLeavesTheSettingsAlone) {
    e2e::TSim sim({});
    ASSERT_GT(sim.Port, 0);
    const fs::path dir = e2e::FreshTestFolder();
    fs::copy(kDemo, dir / "home", fs::copy_options::recursive);
    // The saved link is a serial port that does not exist here.
    const std::string settings = "[Config]\r\nCOMPort=COM1\r\nConType=1\r\nRemoteIP=127.0.0.1\r\n"
                                 "RemotePort=10500\r\nLocalPort=10000\r\n";
    e2e::WriteText(dir / "home" / "Zentrel.ini", settings);
    int fd = -1;
    const pid_t pid =
        e2e::Spawn(e2e::kCliProgram, {"-s", "-x", "--tcp=127.0.0.1:" + std::to_string(sim.Port)},
                   {{"ZENTREL_HOME", (dir / "home").string()}, {"ZENTREL_LOOPBACK_ONLY", "1"}}, fd);
    const e2e::TProcessResult r = e2e::Finish(pid, fd, 120000);
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_NE(r.Output.find("Program operation completed"), std::string::npos) << r.Output;
    EXPECT_EQ(e2e::ReadText(dir / "home" / "Zentrel.ini"), settings);
}

// Port 99999 is above 65535, so the --udp value is rejected before any link opens; the run ends
// with status 3, quotes the value, and leaves no Zentrel.ini behind.
TEST(LinkOverrideE2e, BadValueIsABadCommandLineNamingTheValue) {
    const fs::path dir = e2e::FreshTestFolder();
    fs::copy(kDemo, dir / "home", fs::copy_options::recursive);
    int fd = -1;
    const pid_t pid =
        e2e::Spawn(e2e::kCliProgram, {"-s", "-x", "--udp=127.0.0.1:99999"},
                   {{"ZENTREL_HOME", (dir / "home").string()}, {"ZENTREL_LOOPBACK_ONLY", "1"}}, fd);
    const e2e::TProcessResult r = e2e::Finish(pid, fd, 30000);
    EXPECT_EQ(r.Status, 3);
    EXPECT_NE(r.Output.find("'127.0.0.1:99999'"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("Bad command line."), std::string::npos) << r.Output;
    EXPECT_FALSE(fs::exists(dir / "home" / "Zentrel.ini"));
}

} // namespace
} // namespace zentrel
