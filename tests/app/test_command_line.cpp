/*
 * Drives the command-line parsers against a real folder of script files. It checks each parsed
 * field, the bad argument named with its reason, the usage text and the program's own options.
 * Every test gets a fresh temporary folder as its working folder, so relative arguments resolve
 * against it. Expected values are built as absolute paths with P.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/CliOptions.h"
#include "app/CommandLine.h"

namespace fs = std::filesystem;
using namespace zentrel;

namespace {

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name holds the random seed and the test name, so tests never share a folder.
        dir_ = fs::temp_directory_path() /
               ("zentrel-cl-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "sub");
        for (const char* f : {"main.ini", "cfg.ini", "sub/other.ini"})
            std::ofstream(dir_ / f) << "[MAIN]\n";
        cwd_ = dir_.string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string P(const std::string& rel) const { return cwd_ + "/" + rel; }

    fs::path dir_;
    std::string cwd_;
};

// One row: the arguments, whether they are refused, and what the options must hold afterwards,
// refused or not.
struct Case {
    std::vector<std::string> args;
    bool bad;
    std::string script; // relative to cwd, "" for none
    std::string config;
    int remote; // -1 for none
    bool silent;
    bool autoStart;
};

TEST_F(CommandLineTest, ArgumentTable) {
    // The rows show the parser's rules. "./" and ".\" prefixes are dropped and backslashes become
    // slashes. Names are not searched in subfolders, and a later script or -c replaces an earlier
    // one. -r takes 0 to 255 in plain decimal, with leading zeros allowed but no sign, hex or
    // space.
    const Case cases[] = {
        {{}, false, "", "", -1, false, false},
        {{"main.ini"}, false, "main.ini", "", -1, false, false},
        {{"./main.ini"}, false, "main.ini", "", -1, false, false},
        {{".\\main.ini"}, false, "main.ini", "", -1, false, false},
        {{"sub/other.ini"}, false, "sub/other.ini", "", -1, false, false},
        {{"sub\\other.ini"}, false, "sub/other.ini", "", -1, false, false},
        {{"other.ini"}, true, "", "", -1, false, false}, // only below sub/
        {{"main.ini", "sub/other.ini"}, false, "sub/other.ini", "", -1, false, false},
        {{"main.ini", "missing.ini"}, true, "main.ini", "", -1, false, false},
        {{"-c=cfg.ini", "-c=./main.ini"}, false, "", "main.ini", -1, false, false},
        {{"-c=missing.ini"}, true, "", "", -1, false, false},
        {{"-s", "-x", "-r=0"}, false, "", "", 0, true, true},
        {{"-r=255"}, false, "", "", 255, false, false},
        {{"-r=007"}, false, "", "", 7, false, false},
        {{"-r=256"}, true, "", "", -1, false, false},
        {{"-r=-1"}, true, "", "", -1, false, false},
        {{"-r="}, true, "", "", -1, false, false},
        {{"-r=1x"}, true, "", "", -1, false, false},
        {{"-r=0x1"}, true, "", "", -1, false, false},
        {{"-r= 1"}, true, "", "", -1, false, false},
        {{"-r=1", "-r=2"}, true, "", "", 1, false, false},
        {{"-S"}, true, "", "", -1, false, false}, // options are case-sensitive
        {{"-X"}, true, "", "", -1, false, false},
        {{"-C=cfg.ini"}, true, "", "", -1, false, false},
        // Parsing stops at the bad argument: what stood left of it still counts.
        {{"-s", "missing.ini", "-x"}, true, "", "", -1, true, false},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& a : c.args)
            label += a + " ";
        SCOPED_TRACE(label);
        const TParseResult r = ParseCommandLine(c.args, cwd_);
        EXPECT_EQ(r.Bad, c.bad);
        // Expected paths are absolute because the parser resolves names against the working
        // folder.
        EXPECT_EQ(r.Options.ScriptFile, c.script.empty() ? "" : P(c.script));
        EXPECT_EQ(r.Options.ConfigFile, c.config.empty() ? "" : P(c.config));
        EXPECT_EQ(r.Options.RemoteIndex ? int(*r.Options.RemoteIndex) : -1, c.remote);
        EXPECT_EQ(r.Options.Silent, c.silent);
        EXPECT_EQ(r.Options.AutoStart, c.autoStart);
        // BadArgument is the last argument, except in the row where parsing stopped at missing.ini
        // before -x.
        if (c.bad) {
            EXPECT_EQ(r.BadArgument, c.args.back() == "-x" ? "missing.ini" : c.args.back());
        }
    }
}

TEST_F(CommandLineTest, ABadArgumentIsNamedWithTheReason) {
    const struct {
        std::vector<std::string> args;
        std::string reason; // a part of it
    } cases[] = {
        {{"-r=256"}, "remote index must be a decimal number from 0 to 255"},
        {{"-r=1", "-r=2"}, "only one -r= may be given"},
        {{"-c=missing.ini"}, "settings file " + P("missing.ini") + " does not exist"},
        {{"-c", "cfg.ini"}, "takes its value after \"=\" (-c=...)"},
        {{"-S"}, "not an option"},
        {{"--badopt"}, "unknown option or invalid value"},
        {{"missing.ini"}, "script file " + P("missing.ini") + " does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        // The callback refuses every "--" argument and hands everything else back, so --badopt
        // gets the generic reason.
        const TParseResult r = ParseCommandLine(c.args, cwd_, [](const std::string& arg) {
            return arg.rfind("--", 0) == 0 ? TExtraArgument::Bad : TExtraArgument::NotMine;
        });
        ASSERT_TRUE(r.Bad);
        EXPECT_NE(r.BadReason.find(c.reason), std::string::npos) << r.BadReason;
        // The first line names the argument; the usage message follows unchanged.
        const std::string text = BadCommandLineText(r, "/usr/bin/zentrel");
        const std::size_t eol = text.find("\r\n");
        // The first line ends with a full stop, then CRLF, then the usage exactly as UsageText
        // gives it.
        EXPECT_EQ(text.substr(0, eol), "Argument '" + r.BadArgument + "': " + r.BadReason + ".");
        EXPECT_EQ(text.substr(eol + 2), UsageText("/usr/bin/zentrel"));
    }
}

TEST_F(CommandLineTest, UpperCaseOptionIsAScriptWhenSuchAFileExists) {
    // A file literally named -S turns the argument into a script instead of a refused option.
    std::ofstream(dir_ / "-S") << "[MAIN]\n";
    const TParseResult r = ParseCommandLine({"-S"}, cwd_);
    EXPECT_FALSE(r.Bad);
    EXPECT_FALSE(r.Options.Silent);
    EXPECT_EQ(r.Options.ScriptFile, P("-S"));
}

TEST_F(CommandLineTest, AbsolutePathsAndFolders) {
    // An absolute path ignores the working folder, even one that does not exist.
    EXPECT_EQ(ParseCommandLine({P("sub/other.ini")}, "/nonexistent").Options.ScriptFile,
              P("sub/other.ini"));
    // A folder is not a script file.
    EXPECT_TRUE(ParseCommandLine({"sub"}, cwd_).Bad);
    EXPECT_TRUE(ParseCommandLine({"sub/"}, cwd_).Bad);
}

TEST(UsageTextTest, NamesTheProgramWithoutFolderOrExtension) {
    const std::string tail =
        " [ScriptFile] [-c=ConfigFile] [-r=RemoteIndex] [-s] [-x]\r\n\t\t- ScriptFile : main "
        "script to be executed\r\n\t\t- ConfigFile : communication configuration file\r\n\t\t- "
        "r : means Remote mode (with mailslots)\r\n\t\t- s : means Silent mode\r\n\t\t- x : "
        "means AutoStart mode";
    // Folder and extension are removed with either separator, so the Windows path gives "Zentrel".
    EXPECT_EQ(UsageText("/usr/bin/zentrel-cli"),
              "Bad command line.\r\nUsage :\r\n  zentrel-cli" + tail);
    EXPECT_EQ(UsageText("C:\\Tools\\Zentrel.exe"),
              "Bad command line.\r\nUsage :\r\n  Zentrel" + tail);
}

TEST_F(CommandLineTest, CliOptions) {
    const TCliArguments ok =
        ParseCliArguments({"--json", "main.ini", "--device-type=12", "--timeout=30",
                           "--manual=Boot,,fpga", "--read-id", "--verbose", "-x"},
                          cwd_);
    ASSERT_FALSE(ok.Common.Bad);
    EXPECT_EQ(ok.Common.Options.ScriptFile, P("main.ini"));
    EXPECT_TRUE(ok.Common.Options.AutoStart);
    EXPECT_TRUE(ok.Cli.Json && ok.Cli.ReadID && ok.Cli.Verbose && ok.Cli.Manual);
    EXPECT_EQ(ok.Cli.DeviceType, 12);
    EXPECT_EQ(ok.Cli.TimeoutSeconds, 30);
    EXPECT_EQ(ok.Cli.ManualComponents, (std::vector<std::string>{"Boot", "fpga"}));

    // All of these are refused: non-numeric or out-of-range numbers, a zero or fractional timeout,
    // a value on --json, --manual without names, and unknown or upper-case options.
    for (const char* bad : {"--device-type=x", "--device-type=65536", "--device-type=-1",
                            "--device-type=", "--timeout=0", "--timeout=1.5", "--json=1",
                            "--manual", "--nope", "--Json"}) {
        SCOPED_TRACE(bad);
        const TCliArguments r = ParseCliArguments({bad}, cwd_);
        EXPECT_TRUE(r.Common.Bad);
        EXPECT_EQ(r.Common.BadArgument, bad);
        EXPECT_FALSE(r.Common.BadReason.empty());
    }
    // Each refused option of the program says what it expects.
    const std::pair<const char*, const char*> reasons[] = {
        {"--timeout=abc", "number of seconds from 1 to 604800"},
        {"--device-type=70000", "device type from 0 to 65535"},
        {"--json=1", "takes no value"},
        {"--manual", "component names are expected"},
        {"--nope", "unknown option"},
    };
    for (const auto& [arg, reason] : reasons) {
        SCOPED_TRACE(arg);
        const TCliArguments r = ParseCliArguments({arg}, cwd_);
        EXPECT_NE(r.Common.BadReason.find(reason), std::string::npos) << r.Common.BadReason;
    }
    // --check sets its own flag and needs no value.
    EXPECT_TRUE(ParseCliArguments({"--check"}, cwd_).Cli.Check);
}

} // namespace
