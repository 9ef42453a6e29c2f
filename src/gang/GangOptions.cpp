/*
 * Turns the gang's command line into TGangOptions. Gang options and stations are taken one
 * argument at a time, and everything else is parsed as zentrel-cli options. Once those are
 * checked, they are rewritten into the argument list that every station gets. The first error sets
 * BadStatus to kExitBadCommandLine and Error and ends the parse, so callers test BadStatus. The
 * file also resolves the installation folder, loads it as a station would, and builds the help
 * text.
 */
#include "gang/GangOptions.h"

#include <cstdlib>
#include <filesystem>

#include "app/CliOptions.h"
#include "engines/GestProg.h"
#include "formats/CryptedStringList.h"
#include "formats/Text.h"
#include "sequencer/MachineList.h"
#include "sequencer/Product.h"

namespace zentrel {

namespace {

// Always returns false, so a caller can fail in one step with return Bad(o, ...).
bool Bad(TGangOptions& o, const std::string& error) {
    o.BadStatus = kExitBadCommandLine;
    o.Error = error;
    return false;
}

// Takes an option of the gang itself; false when it is bad (o.Error says why).
bool TakeGangOption(const std::string& arg, const std::string& cwd, TGangOptions& o, bool& taken) {
    // taken starts true and is cleared only by the final else, so every recognized argument, good
    // or bad, stays out of the zentrel-cli arguments.
    taken = true;
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
    // Relative paths are resolved against cwd and normalized, because the stations run in other
    // folders; for example cwd /w with "../x" gives /x.
    const auto absolute = [&](const std::string& path) {
        return std::filesystem::absolute(std::filesystem::path(cwd) / path)
            .lexically_normal()
            .string();
    };
    if (arg == "--json") {
        o.Json = true;
    } else if (arg == "--help" || arg == "-h") {
        o.Help = true;
    } else if (arg == "--version") {
        o.Version = true;
    } else if (name == "--home" && eq != std::string::npos) {
        std::error_code ec;
        if (value.empty() || !std::filesystem::is_directory(absolute(value), ec))
            return Bad(
                o, FormatText("--home=%s: no such folder; give the installation folder.", {value}));
        o.Home = absolute(value);
    } else if (name == "--report" && !value.empty()) {
        o.ReportFile = absolute(value);
    } else if (name == "--rounds") {
        // Allowing at most six digits keeps std::stoi from throwing, so among digit strings only
        // zeros such as "0" or "000" are refused below; "-5" and "1e3" fail the digit test, and
        // "007" gives 7.
        const bool digits = !value.empty() && value.size() <= 6 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoi(value) < 1)
            return Bad(
                o, FormatText("--rounds=%s: give a number of rounds from 1 to 999999.", {value}));
        o.Rounds = std::stoi(value);
    } else if (name == "--stations" && eq != std::string::npos) {
        std::string error;
        if (!ReadStationsFile(absolute(value), o.Stations, error))
            return Bad(o, error);
    } else if (LooksLikeStation(arg)) {
        std::string error;
        const auto s = ParseStation(arg, static_cast<int>(o.Stations.size()) + 1, error);
        if (!s)
            return Bad(o, error);
        o.Stations.push_back(*s);
    } else {
        taken = false;
    }
    return true;
}

} // namespace

TGangOptions ParseGangArguments(const std::vector<std::string>& args, const std::string& cwd,
                                bool stationsRequired) {
    TGangOptions o;
    std::vector<std::string> rest;
    for (const std::string& arg : args) {
        bool taken = false;
        // A bad gang option returns before the zentrel-cli check, so Error names the first bad
        // argument.
        if (!TakeGangOption(arg, cwd, o, taken))
            return o;
        if (!taken)
            rest.push_back(arg);
    }
    // Help and version skip every later check, including the one for required stations.
    if (o.Help || o.Version)
        return o;

    // What is left is for the stations' zentrel-cli; it is checked here so that a bad
    // option stops the gang before anything starts.
    const TCliArguments cli = ParseCliArguments(rest, cwd);
    // BadValue holds the zentrel-cli message for a bad option value; without it, only the
    // offending argument can be named.
    if (cli.Common.Bad) {
        Bad(o, cli.Cli.BadValue.empty()
                   ? FormatText("Bad argument '%s': not a station, a gang option, an existing "
                                "script file or a zentrel-cli option (see --help).",
                                {cli.Common.BadArgument})
                   : cli.Cli.BadValue);
        return o;
    }
    const TCommandLine& c = cli.Common.Options;
    // The options refused below are valid for zentrel-cli, but the gang sets each station's link
    // itself.
    if (c.RemoteIndex) {
        Bad(o, "-r= is not for a gang: the gang itself controls its stations.");
        return o;
    }
    if (cli.Cli.Link) {
        Bad(o, "--port, --tcp and --udp are not for a gang: give each link as a station "
               "(for example tcp:127.0.0.1:5000).");
        return o;
    }
    if (cli.Cli.Check) {
        Bad(o, "--check is not for a gang: check the installation once with zentrel-cli "
               "--check.");
        return o;
    }
    // The stations run in their own folders: files are given by absolute path.
    if (!c.ScriptFile.empty())
        o.CliArgs << QString::fromStdString(c.ScriptFile);
    if (!c.ConfigFile.empty())
        o.CliArgs << QString::fromStdString("-c=" + c.ConfigFile);
    // Unattended: nobody answers questions, and a station without a device fails fast.
    o.CliArgs << "-s"
              << "-x";
    if (cli.Cli.ReadID)
        o.CliArgs << "--read-id";
    if (cli.Cli.DeviceType)
        o.CliArgs << QString::fromStdString("--device-type=" + ToDec(*cli.Cli.DeviceType));
    // Component names are joined with commas: {"boot","app"} gives --manual=boot,app.
    if (cli.Cli.Manual) {
        std::string names;
        for (const std::string& n : cli.Cli.ManualComponents)
            names += (names.empty() ? "" : ",") + n;
        o.CliArgs << QString::fromStdString("--manual=" + names);
    }
    if (cli.Cli.Verbose)
        o.CliArgs << "--verbose";
    if (cli.Cli.TimeoutSeconds) {
        // The timeout is also kept in the options because PrepareGang derives the stations' hard
        // kill time from it.
        o.TimeoutSeconds = *cli.Cli.TimeoutSeconds;
        o.CliArgs << QString::fromStdString("--timeout=" + ToDec(o.TimeoutSeconds));
    }

    // With stationsRequired false, an empty list is accepted and CheckStations has nothing to
    // compare.
    if (stationsRequired && o.Stations.empty()) {
        Bad(o, "No station given: name at least one link (for example tcp:127.0.0.1:5000, "
               "left=/dev/ttyUSB0) or a --stations=FILE.");
        return o;
    }
    // Clashes are checked only after all stations are collected, since a station from the file can
    // clash with one from a later argument.
    const std::string problem = CheckStations(o.Stations);
    if (!problem.empty())
        Bad(o, problem);
    return o;
}

std::string GangHome(const std::string& home, const std::string& cliProgram) {
    if (!home.empty())
        return home;
    // An empty ZENTREL_HOME counts as unset.
    if (const char* env = std::getenv("ZENTREL_HOME"); env && *env)
        return env;
    // The last resort is the folder of zentrel-cli: /opt/z/bin/zentrel-cli gives /opt/z/bin.
    return std::filesystem::path(cliProgram).parent_path().string();
}

// Stops at the first load that fails; what was loaded is discarded, since only success matters
// here.
std::string CheckInstallation(const std::string& home) {
    TProductInfo product;
    std::string message;
    if (!LoadProduct(home, product, message))
        return message;
    TMachineList machines;
    if (!machines.Load(product.DevFilePath, kListKey))
        return "Incorrect device list file.";
    TRamMap map = kDefaultRamMap;
    if (!LoadRamMapping(home, map, message))
        return message;
    return std::string();
}

std::string GangHelpText(const std::string& programName) {
    return FormatText(
        "Usage: %s [--home=DIR] [ScriptFile] [--stations=FILE] [--json] [--report=FILE]\n"
        "       [--timeout=S] [--rounds=N] [zentrel-cli options] STATION...\n"
        "\n"
        "Programs several devices at once: one zentrel-cli per station, all started\n"
        "together, each in its own folder (named after the station) below the current one.\n"
        "\n"
        "  STATION            [name=]link; link is COMn, ttyUSB0, /dev/..., serial:NAME,\n"
        "                     tcp:HOST:PORT or udp:HOST:PORT[:LOCALPORT]\n"
        "  --stations=FILE    stations from an INI file, section [Stations], name=link\n"
        "  --home=DIR         installation folder of the stations\n"
        "  --json             one JSON object per line, tagged with the station\n"
        "  --report=FILE      JSON report of every round\n"
        "  --rounds=N         N rounds, one after the other, without asking\n"
        "  --timeout=S        every run stops after S seconds\n"
        "  -h, --help         this text; --version: the program's version\n"
        "  ScriptFile, -c=, --read-id, --device-type=, --manual=, --verbose\n"
        "                     given to every station's zentrel-cli (always with -s -x)\n"
        "\n"
        "On a terminal, after a round: Enter programs the next boards, r repeats the\n"
        "stations that failed, q ends. Ctrl-C stops every station; a second one ends them.\n"
        "Exit status: 0 every station of every round succeeded, 1 otherwise, 2 invalid\n"
        "installation, 3 bad command line.\n",
        {programName});
}

} // namespace zentrel
