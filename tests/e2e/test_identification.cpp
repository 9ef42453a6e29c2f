// Identification scripts run by zentrel-cli against zentrel-devsim over TCP loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support_e2e.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
using e2e::DeviceId;
using e2e::TProcessResult;
using e2e::TSim;
using e2e::WriteText;

// An installation with the demo device (type 5) and one identifier list; the
// script is the MAIN section's lines.
class IdentificationTest : public ::testing::Test {
protected:
    // Each call starts a fresh folder, so loop iterations never share files. The same MAIN script,
    // with CRLF line ends, goes to both script.ini and ReadID.ini.
    void Install(const std::vector<std::string>& idLines, bool revisionFolder,
                 const std::string& script) {
        dir = e2e::FreshTestFolder();
        e2e::WriteDemoInstallation(dir, idLines);
        if (revisionFolder)
            fs::create_directories(dir / "Rev1");
        WriteText(dir / "script.ini", "[MAIN]\r\n" + script);
        WriteText(dir / "ReadID.ini", "[MAIN]\r\n" + script);
    }

    // No extra options; RunCli gets only the folder and the simulator's port.
    TProcessResult Run(int port) { return e2e::RunCli(dir, port, {}, 60000); }

    fs::path dir;
};

TEST_F(IdentificationTest, HandOverThenIdentify) {
    // Against an app-mode simulator the run must still name the demo device type 5 and report the
    // simulator's device id.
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
    // The third field of the id line decides the outcome: Id passes only on 1, Ie only on False,
    // and Id with no list fails. Every run prints the device id, and Invalid ID (2) appears
    // exactly when the run fails.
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
        // A new simulator for each case, scoped to the loop body.
        TSim sim({"--mode", "loader"});
        ASSERT_NE(sim.Port, 0);
        TProcessResult r = Run(sim.Port);
        EXPECT_EQ(r.Status, c.success ? 0 : 1) << r.Output;
        EXPECT_NE(r.Output.find("Device ID : " + DeviceId()), std::string::npos) << r.Output;
        EXPECT_EQ(r.Output.find("Invalid ID (2)") == std::string::npos, c.success) << r.Output;
    }
}

TEST_F(IdentificationTest, BoardRevisionNeedsItsFolder) {
    // The R line passes only when the installation has the Rev1 folder; otherwise the revision
    // message appears and the status is 1.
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
