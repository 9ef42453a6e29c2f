// Where the programs find their installation: the --home option, ZENTREL_HOME and
// the program's own folder, in that order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/InstallFolder.h"
#include "formats/ScratchDir.h"

using namespace zentrel;

namespace {

// Each row leaves out a higher-ranked source so that the next one shows. The "installed" folder
// gets a Product.ini and "bin" holds only an empty zentrel-cli. So a bare program folder gives
// None with an empty Path. The option and environment folders are never created, yet the rows
// expect them returned as given. The env + "//" row expects both separators dropped: ".../env//"
// comes back as ".../env".
TEST(InstallFolderTest, OptionThenEnvironmentThenProgramFolder) {
    const test::ScratchDir dir;
    const std::string option = dir.Path() + "/option";
    const std::string env = dir.Path() + "/env";
    const std::string withProduct = dir.Path() + "/installed";
    const std::string bare = dir.Path() + "/bin";
    dir.Write("installed/Product.ini", "[INFO]\n");
    dir.Write("bin/zentrel-cli", "");
    const struct {
        const char* what;
        std::string option, env, program;
        TInstallSource source;
        std::string path;
    } cases[] = {
        {"option first", option, env, withProduct, TInstallSource::HomeOption, option},
        {"then the environment", "", env, withProduct, TInstallSource::Environment, env},
        {"trailing separators go", "", env + "//", bare, TInstallSource::Environment, env},
        {"then an installed program folder", "", "", withProduct, TInstallSource::ProgramFolder,
         withProduct},
        {"a program folder without Product.ini is none", "", "", bare, TInstallSource::None, ""},
        {"nothing at all", "", "", "", TInstallSource::None, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The arguments are passed in precedence order: the --home value, the ZENTREL_HOME value,
        // then the program's folder.
        const TInstallFolder found = FindInstallFolder(c.option, c.env, c.program);
        EXPECT_EQ(found.Source, c.source);
        EXPECT_EQ(found.Path, c.path);
    }
}

// Only presence is checked. The message must name the folder it looked in, the marker file, and
// both ways to point at an installation, in any order.
TEST(InstallFolderTest, MessageNamesTheThreeWays) {
    const std::string text = NoInstallationMessage("/usr/bin");
    for (const char* part : {"/usr/bin", "Product.ini", "--home=DIR", "ZENTREL_HOME"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
}

// Relative --home values resolve against the cwd argument, not the process's working folder. So
// "../inst" seen from ".../work" gives ".../inst", and "." gives cwd itself. A trailing slash is
// dropped. A file, a missing folder, an empty value, a bare "--home" and a path to Product.ini are
// all refused. The last row puts "-s" before the refused option.
TEST(InstallFolderTest, HomeOptionOnTheCommandLine) {
    const test::ScratchDir dir;
    dir.Write("inst/Product.ini", "[INFO]\n");
    dir.Write("work/a file", "");
    const std::string cwd = dir.Path() + "/work";
    const struct {
        std::vector<std::string> args;
        bool bad;
        std::string home;
    } cases[] = {
        {{"--home=" + dir.Path() + "/inst"}, false, dir.Path() + "/inst"},
        {{"--home=" + dir.Path() + "/inst/"}, false, dir.Path() + "/inst"},
        {{"--home=../inst"}, false, dir.Path() + "/inst"}, // from the working folder
        {{"--home=."}, false, cwd},
        {{"--home=../inst", "--home=" + cwd}, false, cwd}, // the later one wins
        {{"--home=a file"}, true, ""},                     // not a folder
        {{"--home=../missing"}, true, ""},
        {{"--home="}, true, ""},
        {{"--home"}, true, ""},
        {{"-s", "--home=" + dir.Path() + "/inst/Product.ini"}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // The working folder is passed in explicitly, so these rows do not depend on where the
        // test runs.
        const TParseResult r = ParseCommandLine(c.args, cwd);
        EXPECT_EQ(r.Bad, c.bad);
        EXPECT_EQ(r.Options.Home, c.home);
        // Every bad row puts the refused argument last, so that argument is what BadArgument must
        // hold. A bad line also leaves Home empty, even where an earlier --home was good.
        EXPECT_EQ(r.BadArgument, c.bad ? c.args.back() : "");
    }
}

} // namespace
