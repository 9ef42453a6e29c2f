// zentrel-cli finding its installation as an installed program would: the --home
// option (relative to the working folder), over ZENTREL_HOME, over the program's
// own folder; and the start-up errors when it finds none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support_e2e.h"

namespace zentrel::e2e {
namespace {

namespace fs = std::filesystem;

// The demo installation, copied into each test's folder as home.
const fs::path kDemo = fs::path(ZENTREL_BUILD_DIR) / "demo";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class InstallFolderEndToEnd : public ::testing::Test {
protected:
    // The demo must exist before anything else; a failed ASSERT in SetUp skips the test body. The
    // empty folder holds no installation, for ZENTREL_HOME to point at.
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(kDemo / "Product.ini")) << "demo installation missing";
        dir_ = FreshTestFolder();
        fs::copy(kDemo, dir_ / "home", fs::copy_options::recursive);
        fs::create_directory(dir_ / "empty");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The program with the environment given (ZENTREL_HOME "" counts as unset), in
    // the test program's working folder.
    TProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                       const std::string& envHome) {
        int fd = -1;
        // The program is started directly, without changing folder, so a relative --home resolves
        // against the test program's working folder. ZENTREL_HOME is always passed, either as the
        // value under test or empty.
        const pid_t pid =
            Spawn(program, args, {{"ZENTREL_HOME", envHome}, {"ZENTREL_LOOPBACK_ONLY", "1"}}, fd);
        return Finish(pid, fd, 120000);
    }

    fs::path dir_;
};

TEST_F(InstallFolderEndToEnd, EachWayProgramsTheSimulatedDevice) {
    const fs::path home = dir_ / "home";
    // A self-contained folder: the program beside Product.ini.
    fs::copy_file(kCliProgram, home / "zentrel-cli");
    const std::string relativeHome = fs::relative(home, fs::current_path()).string();
    // The path must not start with /, so that the first case really tests resolving --home against
    // the working folder.
    ASSERT_NE(relativeHome.front(), '/');
    // First case: --home wins although ZENTREL_HOME names a folder without an installation.
    // Second: only ZENTREL_HOME. Third: neither, so the program's own folder is used.
    const struct {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::string envHome;
    } cases[] = {
        {"--home over ZENTREL_HOME",
         kCliProgram,
         {"--home=" + relativeHome},
         (dir_ / "empty").string()},
        {"ZENTREL_HOME", kCliProgram, {}, home.string()},
        {"the program's own folder", (home / "zentrel-cli").string(), {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSim sim({});
        ASSERT_NE(sim.Port, 0);
        // Each case has a fresh simulator, so its port is written into the installation's
        // Zentrel.ini before the run.
        WriteLoopbackSettings(home / "Zentrel.ini", std::to_string(sim.Port));
        std::vector<std::string> args = c.args;
        args.emplace_back("-x");
        const TProcessResult r = Run(c.program, args, c.envHome);
        EXPECT_EQ(r.Status, 0) << r.Output;
        EXPECT_TRUE(Contains(r.Output, "Program operation completed")) << r.Output;
    }
}

TEST_F(InstallFolderEndToEnd, WithoutAnInstallationStartUpFails) {
    // A copy in a bin folder with no Product.ini, so none of the three ways finds an installation.
    const fs::path lone = dir_ / "bin" / "zentrel-cli";
    fs::create_directories(lone.parent_path());
    fs::copy_file(kCliProgram, lone);
    // A copy beside the demo installation, for the case where ZENTREL_HOME must win over it.
    fs::copy_file(kCliProgram, dir_ / "home" / "zentrel-cli");
    // A missing or invalid installation gives status 2, a bad argument 3. The --check case shows
    // that the installation check itself cannot start without an installation.
    const struct {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::string envHome;
        int status;
        std::string message;
    } cases[] = {
        {"nothing names an installation",
         lone.string(),
         {"-x"},
         "",
         2,
         "error: No product installation found: the program's folder " +
             lone.parent_path().string() + " holds no Product.ini.\nName the installation folder"},
        {"the installation check without an installation",
         lone.string(),
         {"--check"},
         "",
         2,
         "error: No product installation found: the program's folder " +
             lone.parent_path().string() + " holds no Product.ini.\nName the installation folder"},
        // An explicit choice is not overruled by an installation beside the program.
        {"ZENTREL_HOME over the program's folder",
         (dir_ / "home" / "zentrel-cli").string(),
         {"-x"},
         (dir_ / "empty").string(),
         2,
         "error: Invalid installation.\n"},
        {"--home that is a file",
         kCliProgram,
         {"--home=" + (dir_ / "home" / "Product.ini").string()},
         "",
         3,
         "error: Argument '--home=" + (dir_ / "home" / "Product.ini").string() +
             "': " + (dir_ / "home" / "Product.ini").string() + " is not an existing folder.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TProcessResult r = Run(c.program, c.args, c.envHome);
        EXPECT_EQ(r.Status, c.status) << r.Output;
        // rfind at 0 requires the output to begin with the expected message, not merely contain
        // it.
        EXPECT_EQ(r.Output.rfind(c.message, 0), 0u) << r.Output;
    }
    // The message names the three ways to give an installation.
    const TProcessResult r = Run(lone.string(), {}, "");
    for (const char* way : {"--home=DIR", "ZENTREL_HOME", "copy of the program"})
        EXPECT_TRUE(Contains(r.Output, way)) << r.Output;
}

} // namespace
} // namespace zentrel::e2e
