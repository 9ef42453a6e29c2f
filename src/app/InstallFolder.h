#pragma once
// Where a program finds its product installation (Product.ini, scripts, lists, the
// settings file). In order: the --home option, the environment variable
// ZENTREL_HOME, the program's own folder when it holds Product.ini (an unpacked,
// self-contained installation). An installed program in a system folder has none of
// these by itself; the desktop program then asks the operator (see FormMain).
#include <string>

namespace zentrel {

enum class TInstallSource { HomeOption, Environment, ProgramFolder, None };

struct TInstallFolder {
    TInstallSource Source = TInstallSource::None;
    std::string Path; // without trailing separator; empty when Source is None
};

// homeOption: the folder given with --home (already resolved), empty when none;
// environment: the value of ZENTREL_HOME, empty when unset.
TInstallFolder FindInstallFolder(const std::string& homeOption, const std::string& environment,
                                 const std::string& programFolder);
// The same with this process's environment and program folder.
TInstallFolder FindInstallFolder(const std::string& homeOption);

// True when the folder holds a Product.ini.
bool HoldsInstallation(const std::string& folder);

// The start-up error when no installation was found; names the three ways to give one.
std::string NoInstallationMessage(const std::string& programFolder);

// The folder of the running program (without trailing separator).
std::string ProgramFolder();

} // namespace zentrel
