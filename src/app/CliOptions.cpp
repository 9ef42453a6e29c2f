/*
 * Parses the zentrel-cli options that the common command-line parser hands over. ParseCliArguments
 * passes each argument to TakeOption, which claims those starting with "--" and fills TCliOptions,
 * or marks them Bad. The link options --port, --tcp and --udp go through ParseLinkOverride, which
 * leaves its error text in BadValue. LinkOverrideArgument turns a parsed link back into such an
 * option. After parsing, the reason for a bad argument is replaced by the link error or by an
 * option-specific reason from OptionProblem.
 */
#include "app/CliOptions.h"

#include <cstdlib>

#include "app/FrontEndCommon.h"
#include "formats/Text.h"
#include "formats/Utils.h"

namespace zentrel {

namespace {

// Accepts only 1 to 12 decimal digits, so stoll cannot overflow or throw; the value must then lie
// in lo..hi inclusive. Example: "0080" with 1..65535 gives 80, while "-5", "" or "1e3" give
// nothing.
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

// "HOST:PORT" with an IPv4 host; the port 1..65535.
bool HostAndPort(const std::string& text, std::string& host, std::int32_t& port) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    host = text.substr(0, colon);
    const auto p = NumberIn(text.substr(colon + 1), 1, 65535);
    // The host must be a valid IPv4 text; host names are refused.
    if (!IsValidIPv4(host) || !p)
        return false;
    port = static_cast<std::int32_t>(*p);
    return true;
}

bool LoopbackOnly() {
    // Only whether the variable exists counts, not its value.
    return std::getenv("ZENTREL_LOOPBACK_ONLY") != nullptr;
}

TExtraArgument TakeOption(const std::string& arg, TCliOptions& o) {
    // Arguments without a leading "--", such as -c= or a script file, are left to the common
    // parser.
    if (arg.rfind("--", 0) != 0)
        return TExtraArgument::NotMine;
    // The name ends at the first '='; the value keeps any further '=' signs.
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const bool hasValue = eq != std::string::npos;
    const std::string value = hasValue ? arg.substr(eq + 1) : std::string();
    // Flags refuse any value, even an empty one: "--json=" is Bad.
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
    // TakeTimeoutOption gets the whole argument and reads the value itself.
    if (name == "--timeout")
        return TakeTimeoutOption(arg, o.TimeoutSeconds);
    if (name == "--port" || name == "--tcp" || name == "--udp") {
        // A second link option is refused even when it repeats the first one.
        if (o.Link) {
            o.BadValue =
                FormatText("'%s': only one of --port, --tcp and --udp may be given, once.", {arg});
            return TExtraArgument::Bad;
        }
        // On failure ParseLinkOverride writes its reason into BadValue and returns no link, so
        // Link stays empty.
        o.Link = ParseLinkOverride(name, value, o.BadValue);
        return o.Link ? TExtraArgument::Taken : TExtraArgument::Bad;
    }
    if (name == "--manual") {
        // "--manual" without '=' is Bad; "--manual=" is taken and names no component.
        if (!hasValue)
            return TExtraArgument::Bad;
        o.Manual = true;
        std::size_t start = 0;
        // Splits on commas and drops empty parts: "A,,B," gives A and B. The loop condition start
        // <= size lets the part after the last comma be read; start then passes the size and ends
        // the loop.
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
    // Any other "--" name is Bad rather than handed back to the common parser.
    return TExtraArgument::Bad;
}

// Why TakeOption refused an option of its own; others keep the general reason.
std::string OptionProblem(const std::string& arg, const std::string& general) {
    // Splits name and value as TakeOption does; a flag given without a value keeps the general
    // reason.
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

// Fills a TLinkOverride for one link option or sets error and returns nothing. For --port only the
// serial port is set; for --tcp and --udp the remote address, and for --udp optionally the local
// port.
std::optional<TLinkOverride> ParseLinkOverride(const std::string& option, const std::string& value,
                                               std::string& error) {
    TLinkOverride link;
    if (option == "--port") {
        // COMn with a number, a terminal device name or an absolute path.
        const bool com = value.size() > 3 && value.rfind("COM", 0) == 0 &&
                         NumberIn(value.substr(3), 1, 256).has_value();
        // A name starting with COM must be COMn with n from 1 to 256: "COM3" passes, "COM0" and
        // "COMx" fail. Other names must satisfy IsValidComPortName.
        if (!com && (value.rfind("COM", 0) == 0 || !IsValidComPortName(value))) {
            error = FormatText("Bad serial port '%s' in %s=: give COMn (n from 1), a device name "
                               "such as ttyUSB0 or an absolute path such as /dev/ttyUSB0.",
                               {value, option});
            return std::nullopt;
        }
        link.ConType = TConnectionType::ctRS232;
        link.COMPort = value;
        return link;
    }
    // --tcp and --udp share the address check; only --udp may carry a third, local port.
    const bool udp = option == "--udp";
    std::string hostPort = value;
    if (udp) {
        // HOST:PORT[:LOCALPORT]
        const std::size_t first = value.find(':');
        const std::size_t second =
            first == std::string::npos ? std::string::npos : value.find(':', first + 1);
        if (second != std::string::npos) {
            hostPort = value.substr(0, second);
            const auto local = NumberIn(value.substr(second + 1), 1, 65535);
            if (!local) {
                error = FormatText("Bad local port '%s' in %s=%s: give a number from 1 to 65535.",
                                   {value.substr(second + 1), option, value});
                return std::nullopt;
            }
            link.LocalPort = static_cast<std::int32_t>(*local);
        }
    }
    if (!HostAndPort(hostPort, link.RemoteIP, link.RemotePort)) {
        error = FormatText("Bad address '%s' in %s=: give %s with an IPv4 address and a port "
                           "from 1 to 65535, for example 127.0.0.1:10500.",
                           {value, option, udp ? "HOST:PORT[:LOCALPORT]" : "HOST:PORT"});
        return std::nullopt;
    }
    // HostAndPort has already accepted RemoteIP as IPv4, so the octets are present here.
    const auto octets = IsValidIPv4(link.RemoteIP);
    // With ZENTREL_LOOPBACK_ONLY set, only addresses whose first octet is 127 pass.
    if (LoopbackOnly() && (*octets)[0] != 127) {
        error = FormatText("Address '%s' in %s= refused: ZENTREL_LOOPBACK_ONLY allows only "
                           "127.0.0.0/8.",
                           {link.RemoteIP, option});
        return std::nullopt;
    }
    link.ConType = udp ? TConnectionType::ctUDP : TConnectionType::ctTCP;
    return link;
}

std::string LinkOverrideArgument(const TLinkOverride& link) {
    // Builds the option text that ParseLinkOverride accepts for the same link; the UDP local port
    // is added only when set, and ctNONE gives an empty string.
    switch (link.ConType) {
    case TConnectionType::ctRS232: return "--port=" + link.COMPort;
    case TConnectionType::ctTCP: return "--tcp=" + link.RemoteIP + ":" + ToDec(link.RemotePort);
    case TConnectionType::ctUDP:
        return "--udp=" + link.RemoteIP + ":" + ToDec(link.RemotePort) +
               (link.LocalPort ? ":" + ToDec(*link.LocalPort) : std::string());
    case TConnectionType::ctNONE: break;
    }
    return std::string();
}

TCliArguments ParseCliArguments(const std::vector<std::string>& args, const std::string& cwd) {
    TCliArguments r;
    // TakeOption runs inside ParseCommandLine for each argument, filling r.Cli while r.Common is
    // built.
    r.Common = ParseCommandLine(args, cwd,
                                [&r](const std::string& arg) { return TakeOption(arg, r.Cli); });
    // A link error wins over the general reason, and its final period is dropped: "...from 1 to
    // 65535." becomes "...from 1 to 65535".
    if (r.Common.Bad && !r.Cli.BadValue.empty()) {
        // The link options say themselves what is wrong with their value.
        r.Common.BadReason = r.Cli.BadValue;
        if (r.Common.BadReason.back() == '.')
            r.Common.BadReason.pop_back();
    } else if (r.Common.Bad && r.Common.BadArgument.rfind("--", 0) == 0) {
        r.Common.BadReason = OptionProblem(r.Common.BadArgument, r.Common.BadReason);
    }
    return r;
}

std::string CliHelpText(const std::string& programName) {
    // The program name fills the only %s, in the usage line.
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
        "  --port=NAME         this run only: serial port NAME (COMn, ttyUSB0, /dev/...)\n"
        "  --tcp=HOST:PORT     this run only: TCP to the device at HOST:PORT\n"
        "  --udp=HOST:PORT[:LOCALPORT]\n"
        "                      this run only: UDP (without LOCALPORT the settings' one)\n"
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
