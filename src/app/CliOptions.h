#pragma once
// Arguments of zentrel-cli: the common command line plus options of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "sequencer/Settings.h"

namespace zentrel {

// A link for this one process (--port=, --tcp=, --udp=): it replaces the connection
// type and addresses of the loaded settings and is never written back.
struct TLinkOverride {
    TConnectionType ConType = TConnectionType::ctNONE;
    std::string COMPort;  // serial
    std::string RemoteIP; // UDP and TCP
    std::int32_t RemotePort = 0;
    std::optional<std::int32_t> LocalPort; // UDP; when absent the settings' LocalPort stays
};

// Parses the value of --port=, --tcp= or --udp= (option is the name with its dashes).
// On failure the text says which value is wrong and what is expected. With
// ZENTREL_LOOPBACK_ONLY set, an address outside 127.0.0.0/8 is refused here already.
std::optional<TLinkOverride> ParseLinkOverride(const std::string& option, const std::string& value,
                                               std::string& error);

// The option that gives the link back ("--tcp=127.0.0.1:5000").
std::string LinkOverrideArgument(const TLinkOverride& link);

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
    std::optional<TLinkOverride> Link;
    // Why the command line is bad when an option's value was refused; shown before
    // the usage text.
    std::string BadValue;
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
