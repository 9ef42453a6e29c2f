#pragma once
// The stations of a gang: one device link each, optionally named ("left=/dev/ttyUSB0").
#include <optional>
#include <string>
#include <vector>

#include "app/CliOptions.h"

namespace zentrel {

struct TGangStation {
    std::string Name; // also the name of the station's working folder
    std::string Link; // the link as written ("tcp:127.0.0.1:5000")
    TLinkOverride Override;
};

// True when the argument reads as a station rather than a script file: "name=...",
// "tcp:", "udp:", "serial:", COMn, a tty device name or a path under /dev/.
bool LooksLikeStation(const std::string& text);

// "[name=]link" where link is COMn, ttyXXX, an absolute device path, "serial:NAME",
// "tcp:HOST:PORT" or "udp:HOST:PORT[:LOCALPORT]". Without a name the station is
// called after its position ("S1", "S2", ...). On failure error says what is wrong.
std::optional<TGangStation> ParseStation(const std::string& text, int position, std::string& error);

// A stations file: INI text, section [Stations], one "name=link" line per station in
// order; blank lines and lines starting with ';' or '#' are skipped. Stations are
// appended; errors name the file and the line.
bool ReadStationsFile(const std::string& path, std::vector<TGangStation>& stations,
                      std::string& error);

// The stations as such a file.
std::string StationsFileText(const std::vector<TGangStation>& stations);

// Duplicate names and a port (serial device, device address, local UDP port) given
// twice; the text of the first problem, empty when there is none.
std::string CheckStations(const std::vector<TGangStation>& stations);

} // namespace zentrel
