#pragma once
// The command line of the gang programs: options of the gang, stations, and the
// zentrel-cli options given to every station.
#include <QStringList>
#include <string>
#include <vector>

#include "gang/GangStation.h"

namespace zentrel {

struct TGangOptions {
    std::string Home; // installation folder for the stations, empty: inherited
    bool Json = false;
    std::string ReportFile;
    int Rounds = 0;         // 0: as the operator decides (terminal) or one round
    int TimeoutSeconds = 0; // --timeout of the stations, 0 when none
    std::vector<TGangStation> Stations;
    QStringList CliArgs; // for every zentrel-cli: script, -c=, -s, -x, options
    bool Help = false;
    bool Version = false;
    int BadStatus = 0; // 2 or 3 when the gang must not start
    std::string Error;
};

// cwd resolves the script and settings files, which the stations read from their own
// folders. When stationsRequired, a command line without any station is bad.
TGangOptions ParseGangArguments(const std::vector<std::string>& args, const std::string& cwd,
                                bool stationsRequired);

// The installation the stations will use: home when given, else $ZENTREL_HOME, else
// the folder of cliProgram.
std::string GangHome(const std::string& home, const std::string& cliProgram);

// Loads what every station loads first (Product.ini, the device list, the RAM map);
// the message of the first failure, empty when the installation is usable.
std::string CheckInstallation(const std::string& home);

std::string GangHelpText(const std::string& programName);

} // namespace zentrel
