/*
 * Parses the shared command line left to right into a TParseResult, stopping at the first refused
 * argument and recording it with a reason. An optional front-end handler sees each argument not
 * matched by the built-in options before it is tried as a script file. Paths for -c= and the
 * script go through ResolveArgumentPath, which anchors relative folders at cwd and turns
 * backslashes into slashes. --home must name an existing folder. UsageText and BadCommandLineText
 * build the operator texts with CR LF line ends, while GuiHelpText uses plain newlines.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "formats/Text.h"

namespace zentrel {

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
    // rfind starting at position 0 can only match at the start, so this is a prefix test.
    return s.rfind(prefix, 0) == 0;
}

// Plain decimal 0..255; anything else (sign, blank, hex, empty) is refused.
std::optional<std::uint8_t> ParseRemoteIndex(const std::string& text) {
    // More than three characters cannot be 0..255; leading zeros are accepted, so "007" gives 7.
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

std::size_t LastSeparator(const std::string& s) {
    return s.find_last_of("/\\");
}

// An existing folder, made absolute from cwd; empty when the text names none.
std::string ResolveFolderArgument(const std::string& argument, const std::string& cwd) {
    if (argument.empty())
        return {};
    // Only a leading slash counts as absolute; any other text is joined below cwd.
    const std::filesystem::path path = argument.front() == '/'
                                           ? std::filesystem::path(argument)
                                           : std::filesystem::path(cwd) / argument;
    std::error_code ec;
    // A path that is missing or cannot be examined is refused the same way.
    if (!std::filesystem::is_directory(path, ec))
        return {};
    // lexically_normal drops "." and ".." parts without touching the disk; trailing slashes are
    // then cut, so "/opt/x/" becomes "/opt/x" while "/" stays.
    std::string folder = path.lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// An argument that is neither an option nor an existing file: say which it looked like.
std::string NotAFileReason(const std::string& arg, const std::string& path) {
    // -c and -r without "=" land here, because only the "-c=" and "-r=" forms are matched by the
    // parser.
    if (arg == "-c" || arg == "-r")
        return FormatText("the option takes its value after \"=\" (%s=...)", {arg});
    if (arg == "-h" || arg == "-?" || arg == "/?")
        return "for help use --help";
    if (!arg.empty() && arg[0] == '-')
        return "not an option (the options are -c=ConfigFile, -r=RemoteIndex, -s and -x, "
               "written exactly so) nor an existing script file";
    return FormatText("the script file %s does not exist", {path});
}

} // namespace

TResolvedPath ResolveArgumentPath(const std::string& argument, const std::string& cwd) {
    const std::size_t sep = LastSeparator(argument);
    // The folder keeps its trailing separator: "sub\run.scr" gives folder "sub\" and name
    // "run.scr".
    std::string folder = sep == std::string::npos ? std::string() : argument.substr(0, sep + 1);
    const std::string name = sep == std::string::npos ? argument : argument.substr(sep + 1);
    // Only a bare name or an exact "./" or ".\" folder means cwd itself; "../" or "./sub/" go to
    // the other branch and are appended to cwd.
    if (folder.empty() || folder == ".\\" || folder == "./") {
        folder = cwd;
    } else {
        // Scripts written on Windows name folders with backslashes.
        std::replace(folder.begin(), folder.end(), '\\', '/');
        if (folder.front() != '/')
            folder = cwd + "/" + folder; // another relative folder stays below cwd
    }
    // Adds the separator between folder and name when cwd lacks a trailing slash.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    TResolvedPath result;
    result.Path = folder + name;
    std::error_code ec;
    // An argument ending in a separator has an empty name and never exists, even when Path then
    // names a folder.
    result.Exists = !name.empty() && std::filesystem::is_regular_file(result.Path, ec);
    return result;
}

TParseResult ParseCommandLine(const std::vector<std::string>& args, const std::string& cwd,
                              const TExtraArgumentHandler& extra) {
    TParseResult r;
    // Returns a copy of r with the bad fields set, so the options parsed before the bad argument
    // are kept.
    auto bad = [&r](const std::string& arg,
                    const std::string& reason = "invalid argument (see --help)") {
        r.Bad = true;
        r.BadArgument = arg;
        r.BadReason = reason;
        return r;
    };
    for (const std::string& arg : args) {
        if (arg == "-s") {
            r.Options.Silent = true;
        } else if (arg == "-x") {
            r.Options.AutoStart = true;
        } else if (StartsWith(arg, "-r=")) {
            // One control link per process: a second index cannot be honoured.
            const auto index = ParseRemoteIndex(arg.substr(3));
            if (!index)
                return bad(arg, "the remote index must be a decimal number from 0 to 255");
            // Checked after the value, so "-r=1 -r=x" reports the bad number rather than the
            // repeat.
            if (r.Options.RemoteIndex)
                return bad(arg, "only one -r= may be given");
            r.Options.RemoteIndex = index;
        } else if (StartsWith(arg, "-c=")) {
            const TResolvedPath p = ResolveArgumentPath(arg.substr(3), cwd);
            if (!p.Exists)
                return bad(arg, FormatText("the settings file %s does not exist", {p.Path}));
            r.Options.ConfigFile = p.Path;
        } else if (arg == "--home" || StartsWith(arg, "--home=")) {
            // 7 is the length of "--home=", so a bare "--home" yields an empty value and its own
            // message.
            const std::string value = arg.size() > 7 ? arg.substr(7) : std::string();
            const std::string home = ResolveFolderArgument(value, cwd);
            if (home.empty())
                return bad(arg,
                           value.empty()
                               ? std::string("the option takes a folder after \"=\" (--home=DIR)")
                               : FormatText("%s is not an existing folder", {value}));
            r.Options.Home = home;
        } else {
            // NotMine falls through to the script-file test; without a handler every unmatched
            // argument is tried as a script.
            if (extra) {
                const TExtraArgument e = extra(arg);
                if (e == TExtraArgument::Taken)
                    continue;
                if (e == TExtraArgument::Bad)
                    return bad(arg, "unknown option or invalid value (see --help)");
            }
            const TResolvedPath p = ResolveArgumentPath(arg, cwd);
            if (!p.Exists)
                return bad(arg, NotAFileReason(arg, p.Path));
            r.Options.ScriptFile = p.Path;
        }
    }
    return r;
}

std::string UsageText(const std::string& programPath) {
    const std::size_t sep = LastSeparator(programPath);
    std::string name = sep == std::string::npos ? programPath : programPath.substr(sep + 1);
    const std::size_t dot = name.rfind('.');
    // The extension is removed only when the dot is not the first character: "zentrel.exe" gives
    // "zentrel" and ".hidden" stays whole.
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return FormatText("Bad command line.\r\nUsage :\r\n  %s [ScriptFile] [-c=ConfigFile] "
                      "[-r=RemoteIndex] [-s] [-x]\r\n\t\t- ScriptFile : main script to be "
                      "executed\r\n\t\t- ConfigFile : communication configuration file\r\n\t\t- "
                      "r : means Remote mode (with mailslots)\r\n\t\t- s : means Silent "
                      "mode\r\n\t\t- x : means AutoStart mode",
                      {name});
}

std::string BadCommandLineText(const TParseResult& parsed, const std::string& programPath) {
    // For example "Argument '-r=300': the remote index must be a decimal number from 0 to
    // 255.\r\n", followed by the usage message.
    return FormatText("Argument '%s': %s.\r\n", {parsed.BadArgument, parsed.BadReason}) +
           UsageText(programPath);
}

std::string GuiHelpText(const std::string& programName) {
    return FormatText(
        "Usage: %s [ScriptFile] [-c=ConfigFile] [-r=RemoteIndex] [-s] [-x]\n"
        "       [--timeout=SECONDS] [--home=DIR]\n"
        "\n"
        "Programs one device with the programming script of the installation: press\n"
        "Start in the window, or let -x start the run at once.\n"
        "\n"
        "  ScriptFile          script to run instead of the installation's main script\n"
        "  -c=ConfigFile       communication settings file (read only)\n"
        "  -r=RemoteIndex      remote mode: a controlling program sends Start/Stop and\n"
        "                      Quit on control channel 0..255 and receives the reports\n"
        "  -s                  silent: no dialog is ever shown, the window starts\n"
        "                      minimised\n"
        "  -x                  unattended: start at once, stop at the first\n"
        "                      synchronisation retry or link failure, close the\n"
        "                      window after the run\n"
        "  --timeout=SECONDS   stop a run still going after that many seconds\n"
        "  --home=DIR          the installation folder (the one holding Product.ini)\n"
        "  -h, --help          show this help and exit\n"
        "  --version           show the version and exit\n"
        "\n"
        "The installation folder is the one given with --home, else $ZENTREL_HOME,\n"
        "else the program's own folder when it holds Product.ini, else the folder\n"
        "chosen in the window: asked for at the first start, changed with\n"
        "Port > Installation folder..., remembered for each user.\n"
        "\n"
        "Exit status: 0 success, 1 a run did not succeed, 2 no or invalid installation,\n"
        "3 bad command line, 4 the control channel could not be created.\n",
        {programName});
}

} // namespace zentrel
