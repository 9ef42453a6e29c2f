/*
 * Parses, reads, writes and checks gang stations. A station is written "[name=]link". ParseStation
 * names it, maps the link's prefix onto a zentrel-cli link option and keeps the parsed override.
 * ReadStationsFile passes each name=link line of an INI [Stations] section through ParseStation.
 * CheckStations refuses two stations that would share a folder name, a serial device, a remote
 * address or a local UDP port.
 */
#include "gang/GangStation.h"

#include <fstream>
#include <map>
#include <sstream>

#include "formats/Text.h"
#include "formats/Utils.h"

namespace zentrel {

namespace {

bool IsNameChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_' || c == '.';
}

bool StartsWith(const std::string& text, const char* prefix) {
    // rfind from position 0 can only match at the start: "tcp:1" has the prefix "tcp:".
    return text.rfind(prefix, 0) == 0;
}

// Names become folder names: letters, digits, '-', '_' and '.', not starting with a dot.
bool ValidName(const std::string& name) {
    // Up to 32 characters, no leading dot, and no separators: ".x" and "a/b" are refused.
    if (name.empty() || name.size() > 32 || name[0] == '.')
        return false;
    for (char c : name)
        if (!IsNameChar(c))
            return false;
    return true;
}

// The serial device a port name opens, so that COM1 and /dev/ttyS0 count as one port.
std::string SerialDevice(const std::string& name) {
    // COMn counts as /dev/ttyS(n-1), so COM1 gives /dev/ttyS0; a bare name such as ttyUSB0 gets
    // /dev/ in front.
    if (StartsWith(name, "COM"))
        return "/dev/ttyS" + ToDec(std::stoll(name.substr(3)) - 1);
    if (name[0] != '/')
        return "/dev/" + name;
    return name;
}

std::string Address(const std::string& ip, int port) {
    const auto octets = IsValidIPv4(ip);
    std::string text;
    for (std::uint8_t o : *octets)
        text += (text.empty() ? "" : ".") + ToDec(o);
    return text + ":" + ToDec(port);
}

} // namespace

bool LooksLikeStation(const std::string& text) {
    // A leading '-' always marks an option; otherwise any '=' marks a named station.
    if (text.empty() || text[0] == '-')
        return false;
    if (text.find('=') != std::string::npos)
        return true;
    return StartsWith(text, "tcp:") || StartsWith(text, "udp:") || StartsWith(text, "serial:") ||
           StartsWith(text, "COM") || StartsWith(text, "tty") || StartsWith(text, "/dev/");
}

std::optional<TGangStation> ParseStation(const std::string& text, int position,
                                         std::string& error) {
    TGangStation s;
    std::string link = text;
    const std::size_t eq = text.find('=');
    if (eq != std::string::npos) {
        s.Name = text.substr(0, eq);
        link = text.substr(eq + 1);
        if (!ValidName(s.Name)) {
            error = FormatText("Bad station name '%s' in '%s': use up to 32 letters, digits, "
                               "'-', '_' or '.' (not first).",
                               {s.Name, text});
            return std::nullopt;
        }
    } else {
        // An unnamed station is named by its position: the second one becomes S2.
        s.Name = "S" + ToDec(position);
    }
    s.Link = link;
    std::string option = "--port";
    std::string value = link;
    // "tcp:" and "udp:" become --tcp and --udp with the prefix cut; "serial:" names and bare names
    // are values for --port.
    if (StartsWith(link, "tcp:")) {
        option = "--tcp";
        value = link.substr(4);
    } else if (StartsWith(link, "udp:")) {
        option = "--udp";
        value = link.substr(4);
    } else if (StartsWith(link, "serial:")) {
        value = link.substr(7);
    }
    std::string why;
    const auto parsed = ParseLinkOverride(option, value, why);
    if (!parsed) {
        error = FormatText("Bad station '%s': %s Stations are [name=]COMn, ttyXXX, /dev/..., "
                           "serial:NAME, tcp:HOST:PORT or udp:HOST:PORT[:LOCALPORT].",
                           {text, why});
        return std::nullopt;
    }
    // Link keeps the text as given, for StationsFileText; Override is what the station's
    // zentrel-cli receives.
    s.Override = *parsed;
    return s;
}

bool ReadStationsFile(const std::string& path, std::vector<TGangStation>& stations,
                      std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error =
            FormatText("Cannot read the stations file %s: check the name and its rights.", {path});
        return false;
    }
    std::string line;
    int number = 0;
    bool inSection = false;
    while (std::getline(in, line)) {
        ++number;
        const std::string t = TrimText(line);
        // Blank lines and lines starting with ';' or '#' are skipped as comments.
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        if (t.front() == '[') {
            // Every section header switches the state; other sections are skipped, and a later
            // [Stations] in any letter case is read too.
            inSection = SameText(t, "[Stations]");
            continue;
        }
        if (!inSection)
            continue;
        const std::size_t eq = t.find('=');
        const std::string name = eq == std::string::npos ? "" : TrimText(t.substr(0, eq));
        if (eq == std::string::npos || name.empty()) {
            error = FormatText("%s line %d: '%s' is not name=link.", {path, ToDec(number), t});
            return false;
        }
        std::string why;
        // Name and link are trimmed separately, so "a = tcp:h:1" is read as a=tcp:h:1;
        // ParseStation then checks the name.
        const auto s = ParseStation(name + "=" + TrimText(t.substr(eq + 1)),
                                    static_cast<int>(stations.size()) + 1, why);
        if (!s) {
            error = FormatText("%s line %d: %s", {path, ToDec(number), why});
            return false;
        }
        stations.push_back(*s);
    }
    return true;
}

std::string StationsFileText(const std::vector<TGangStation>& stations) {
    std::string text = "[Stations]\n";
    for (const TGangStation& s : stations)
        text += s.Name + "=" + s.Link + "\n";
    return text;
}

std::string CheckStations(const std::vector<TGangStation>& stations) {
    std::map<std::string, std::string> names; // lower-case name -> station text
    std::map<std::string, std::string> ports; // port key -> station
    for (const TGangStation& s : stations) {
        const std::string station = s.Name + "=" + s.Link;
        // Folder names must differ on a case-insensitive file system too.
        const auto [n, newName] = names.emplace(LowerCase(s.Name), station);
        if (!newName)
            return FormatText("Station name '%s' given twice ('%s' and '%s'): give every "
                              "station its own name.",
                              {s.Name, n->second, station});
        std::vector<std::string> keys;
        const TLinkOverride& l = s.Override;
        switch (l.ConType) {
        // Serial keys use the device path, so COM1 and /dev/ttyS0 clash.
        case TConnectionType::ctRS232: keys.push_back("serial " + SerialDevice(l.COMPort)); break;
        case TConnectionType::ctTCP:
        case TConnectionType::ctUDP:
            keys.push_back((l.ConType == TConnectionType::ctTCP ? "TCP device " : "UDP device ") +
                           Address(l.RemoteIP, l.RemotePort));
            // Without its own local port a UDP station uses the settings' one.
            if (l.ConType == TConnectionType::ctUDP)
                keys.push_back("local UDP port " +
                               (l.LocalPort ? ToDec(*l.LocalPort) : "(settings)"));
            break;
        case TConnectionType::ctNONE: break;
        }
        for (const std::string& key : keys) {
            const auto [p, fresh] = ports.emplace(key, station);
            if (!fresh)
                return FormatText("%s is used by two stations ('%s' and '%s'): each station "
                                  "needs its own port%s.",
                                  {key, p->second, station,
                                   StartsWith(key, "local") ? " (udp:HOST:PORT:LOCALPORT)" : ""});
        }
    }
    // An empty result means no clash was found.
    return std::string();
}

} // namespace zentrel
