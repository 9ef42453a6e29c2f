#pragma once
// Arguments of zentrel-cli: the common command line plus options of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace zentrel {

struct TCliOptions {
    bool ReadID = false;
    std::optional<std::uint16_t> DeviceType;
    bool Manual = false;
    std::vector<std::string> ManualComponents;
    bool Verbose = false;
    std::optional<int> TimeoutSeconds;
    bool Json = false;
    bool Help = false;
    bool Version = false;
    bool Check = false; // check the installation instead of running
};

struct TCliArguments {
    TParseResult Common;
    TCliOptions Cli;
};

// Parses argv[1..]; a malformed or unknown "--" option makes the command line bad.
TCliArguments ParseCliArguments(const std::vector<std::string>& args, const std::string& cwd);

// Full help of zentrel-cli for the program name given.
std::string CliHelpText(const std::string& programName);

} // namespace zentrel
