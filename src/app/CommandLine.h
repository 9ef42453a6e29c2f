#pragma once
// The command line shared by the desktop program and zentrel-cli:
//   [ScriptFile] [-c=ConfigFile] [-r=RemoteIndex] [-s] [-x] [--home=DIR]
// Parsing is pure: it returns what was found and where it stopped, and the front
// end acts on it (control link, usage message, exit status).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zentrel {

// Exit statuses of the process besides 0 and the sequencer's 1.
constexpr int kExitBadInstallation = 2;
constexpr int kExitBadCommandLine = 3;
constexpr int kExitNoControlLink = 4;

struct TCommandLine {
    std::string ScriptFile; // resolved path, empty when none was given
    std::string ConfigFile; // resolved path, empty for the default settings file
    std::optional<std::uint8_t> RemoteIndex;
    bool Silent = false;
    bool AutoStart = false;
    std::string Home; // --home=DIR: the installation folder, resolved; empty when none
};

struct TParseResult {
    // The options applied before parsing stopped; when Bad is set they are those
    // that stood left of the bad argument (a -s or -r= there still takes effect
    // for the usage message).
    TCommandLine Options;
    bool Bad = false;
    std::string BadArgument;
    std::string BadReason; // why BadArgument was refused, for the operator
};

// Lets a front end claim arguments of its own; they are seen in order with the rest.
enum class TExtraArgument { NotMine, Taken, Bad };
using TExtraArgumentHandler = std::function<TExtraArgument(const std::string&)>;

// Applies the arguments left to right (options are case-sensitive; a later script,
// settings or --home argument replaces an earlier one); stops at the first bad
// argument. cwd is the folder that "name", "./name" and ".\name" are looked up in,
// and that a relative --home folder is taken from.
TParseResult ParseCommandLine(const std::vector<std::string>& args, const std::string& cwd,
                              const TExtraArgumentHandler& extra = {});

struct TResolvedPath {
    bool Exists = false;
    std::string Path;
};

// Folder part of the argument (up to its last '/' or '\'); when that is empty or
// exactly "./" or ".\" the current folder is used. Exists when it names a file.
TResolvedPath ResolveArgumentPath(const std::string& argument, const std::string& cwd);

// The usage message with the program's name (file name without extension).
std::string UsageText(const std::string& programPath);

// What a bad command line gets: a first line naming the argument and why, then
// the usage message.
std::string BadCommandLineText(const TParseResult& parsed, const std::string& programPath);

// --help of the desktop program.
std::string GuiHelpText(const std::string& programName);

} // namespace zentrel
