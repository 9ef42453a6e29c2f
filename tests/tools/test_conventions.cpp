// Every program of the project answers -h, --help and --version on stdout with
// status 0, and ends a bad command line with its usage status.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "formats/ScratchDir.h"

namespace zentrel {
namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

Result RunProgram(const test::ScratchDir& dir, const std::string& program,
                  const std::vector<std::string>& args) {
    // No display: the desktop program must answer without a window.
    std::string cmd = "cd '" + dir.Path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY " +
                      "QT_QPA_PLATFORM=minimal '" + program + "'";
    for (const std::string& arg : args)
        cmd += " '" + arg + "'";
    cmd += " >" + (dir / "stdout") + " 2>" + (dir / "stderr") + " </dev/null";
    Result r;
    const int rc = std::system(cmd.c_str());
    if (rc != -1 && WIFEXITED(rc))
        r.status = WEXITSTATUS(rc);
    r.out = test::ReadAll(dir / "stdout");
    r.err = test::ReadAll(dir / "stderr");
    return r;
}

TEST(ProgramConventions, HelpVersionAndUsageErrors) {
    const struct {
        const char* name;
        int usageStatus;
    } programs[] = {
        {"zentrel", 3},
        {"zentrel-cli", 3},
        {"zentrel-lst", 2},
        {"zentrel-ctl", 2},
        {"zentrel-devsim", 2},
        {"zentrel-bench-transfer", 2},
        {"zentrel-gang", 3},
        // 0: a bad command line is shown in a dialog, which would wait for the operator.
        {"zentrel-gang-window", 0},
    };
    test::ScratchDir dir;
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        const std::string path = std::string(ZENTREL_BIN_DIR) + "/" + p.name;
        if (::access(path.c_str(), X_OK) != 0) {
            // The desktop program and the benchmark are optional parts of a build.
            const std::string name = p.name;
            EXPECT_TRUE(
                ((name == "zentrel" || name == "zentrel-gang-window") && !ZENTREL_HAVE_GUI) ||
                name == "zentrel-bench-transfer");
            continue;
        }
        for (const char* help : {"-h", "--help"}) {
            const Result r = RunProgram(dir, path, {help});
            EXPECT_EQ(r.status, 0) << help << r.err;
            EXPECT_EQ(r.out.rfind(std::string("Usage: ") + p.name + " ", 0), 0u) << help << r.out;
        }
        const Result version = RunProgram(dir, path, {"--version"});
        EXPECT_EQ(version.status, 0) << version.err;
        EXPECT_EQ(version.out, std::string(p.name) + " " + ZENTREL_VERSION_TEXT + "\n");
        if (p.usageStatus == 0)
            continue;
        // -s keeps the desktop program from showing its usage dialog.
        const bool desktop = std::string(p.name) == "zentrel";
        const Result bad = desktop ? RunProgram(dir, path, {"-s", "--no-such-option"})
                                   : RunProgram(dir, path, {"--no-such-option"});
        EXPECT_EQ(bad.status, p.usageStatus) << bad.err;
        EXPECT_EQ(bad.out, "");
        EXPECT_NE(bad.err.find("--no-such-option"), std::string::npos) << bad.err;
    }
}

} // namespace
} // namespace zentrel
