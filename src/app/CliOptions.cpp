#include "app/CliOptions.h"

#include "app/FrontEndCommon.h"
#include "formats/Text.h"

namespace zentrel {

namespace {

std::optional<std::int64_t> NumberIn(const std::string& text, std::int64_t lo, std::int64_t hi) {
    // Digits only: no sign, blank or exponent sneaks in through the shell.
    if (text.empty() || text.size() > 12 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::int64_t v = std::stoll(text);
    if (v < lo || v > hi)
        return std::nullopt;
    return v;
}

TExtraArgument TakeOption(const std::string& arg, TCliOptions& o) {
    if (arg.rfind("--", 0) != 0)
        return TExtraArgument::NotMine;
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const bool hasValue = eq != std::string::npos;
    const std::string value = hasValue ? arg.substr(eq + 1) : std::string();
    const auto flag = [&](bool& field) {
        if (hasValue)
            return TExtraArgument::Bad;
        field = true;
        return TExtraArgument::Taken;
    };
    if (name == "--read-id")
        return flag(o.ReadID);
    if (name == "--verbose")
        return flag(o.Verbose);
    if (name == "--json")
        return flag(o.Json);
    if (name == "--help")
        return flag(o.Help);
    if (name == "--version")
        return flag(o.Version);
    if (name == "--check")
        return flag(o.Check);
    if (name == "--device-type") {
        const auto v = NumberIn(value, 0, 65535);
        if (!v)
            return TExtraArgument::Bad;
        o.DeviceType = static_cast<std::uint16_t>(*v);
        return TExtraArgument::Taken;
    }
    if (name == "--timeout")
        return TakeTimeoutOption(arg, o.TimeoutSeconds);
    if (name == "--manual") {
        if (!hasValue)
            return TExtraArgument::Bad;
        o.Manual = true;
        std::size_t start = 0;
        while (start <= value.size()) {
            std::size_t comma = value.find(',', start);
            if (comma == std::string::npos)
                comma = value.size();
            const std::string part = value.substr(start, comma - start);
            if (!part.empty())
                o.ManualComponents.push_back(part);
            start = comma + 1;
        }
        return TExtraArgument::Taken;
    }
    return TExtraArgument::Bad;
}

// Why TakeOption refused an option of its own; others keep the general reason.
std::string OptionProblem(const std::string& arg, const std::string& general) {
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const bool hasValue = eq != std::string::npos;
    for (const char* flag : {"--read-id", "--verbose", "--json", "--help", "--version", "--check"})
        if (name == flag)
            return hasValue ? "the option takes no value" : general;
    if (name == "--device-type")
        return "a device type from 0 to 65535 is expected after \"=\"";
    if (name == "--timeout")
        return "a number of seconds from 1 to 604800 is expected after \"=\"";
    if (name == "--manual")
        return "component names are expected after \"=\" (--manual=NAME[,NAME...])";
    return general;
}

} // namespace

TCliArguments ParseCliArguments(const std::vector<std::string>& args, const std::string& cwd) {
    TCliArguments r;
    r.Common = ParseCommandLine(args, cwd,
                                [&r](const std::string& arg) { return TakeOption(arg, r.Cli); });
    if (r.Common.Bad && r.Common.BadArgument.rfind("--", 0) == 0)
        r.Common.BadReason = OptionProblem(r.Common.BadArgument, r.Common.BadReason);
    return r;
}

std::string CliHelpText(const std::string& programName) {
    return FormatText(
        "Usage: %s [ScriptFile] [-c=ConfigFile] [-r=RemoteIndex] [-s] [-x] [options]\n"
        "\n"
        "Runs the programming script of the installation against one device and ends\n"
        "with the outcome of the run.\n"
        "\n"
        "  ScriptFile          script to run instead of the installation's main script\n"
        "  -c=ConfigFile       communication settings file (read only)\n"
        "  -r=RemoteIndex      remote mode: wait for Start/Stop and Quit from the\n"
        "                      controlling program on control channel 0..255\n"
        "  -s                  silent: never ask a question\n"
        "  -x                  unattended: start at once, stop at the first\n"
        "                      synchronisation retry or when the link cannot be\n"
        "                      established, is lost or the device stays silent\n"
        "                      (that text is then the result), end after the run\n"
        "  --read-id           run the read-identifier script instead\n"
        "  --device-type=N     answer N when the script asks for the device type\n"
        "  --manual=NAME[,NAME...]\n"
        "                      manual mode, programming only the components named\n"
        "  --verbose           show the script lines and engine details\n"
        "  --timeout=SECONDS   stop the run after that many seconds; the result is\n"
        "                      \"Time-out of SECONDS s reached.\"\n"
        "  --json              one JSON object per line on standard output\n"
        "  --home=DIR          the installation folder (the one holding Product.ini)\n"
        "  --check             check the installation (lists, scripts, the files they\n"
        "                      name) without a device; status 1 when it finds errors\n"
        "  -h, --help          show this help and exit\n"
        "  --version           show the version and exit\n"
        "\n"
        "The installation folder is the one given with --home, else $ZENTREL_HOME,\n"
        "else the program's own folder when it holds Product.ini.\n"
        "\n"
        "Settings: read once at start from the -c= file, else from Zentrel.ini in the\n"
        "installation folder (a missing Zentrel.ini gives the defaults). zentrel-cli\n"
        "never writes a settings file; the desktop program writes Zentrel.ini in the\n"
        "installation folder when it ends.\n"
        "\n"
        "Exit status: 0 success, 1 a run did not succeed, 2 invalid installation,\n"
        "3 bad command line, 4 the control channel could not be created.\n"
        "\n"
        "Serial ports: COMn means /dev/ttyS(n-1); a device name such as ttyUSB0 or an\n"
        "absolute path may be given too. \"Permission denied\" means your user may not\n"
        "open the port: add it to the port's group (usually dialout:\n"
        "'sudo usermod -aG dialout $USER', then log in again). \"Device or resource\n"
        "busy\" often means a modem manager is probing a USB adapter: stop it or tell\n"
        "it to leave the port alone.\n",
        {programName});
}

} // namespace zentrel
