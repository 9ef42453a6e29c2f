/*
 * Chooses the installation folder in a fixed order: the --home value, then the ZENTREL_HOME value,
 * then the program's own folder, but only when that folder holds Product.ini. The three-argument
 * overload takes these as strings, and the one-argument overload reads the environment and the
 * program folder itself.
 */
#include "app/InstallFolder.h"

#include <QCoreApplication>
#include <cstdlib>

#include "formats/PathResolve.h"
#include "formats/Text.h"

namespace zentrel {

namespace {

std::string WithoutTrailingSeparator(std::string dir) {
    // Stops at one character so a root "/" survives; "C:\inst\\" becomes "C:\inst".
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    return dir;
}

} // namespace

TInstallFolder FindInstallFolder(const std::string& homeOption, const std::string& environment,
                                 const std::string& programFolder) {
    // An explicit choice is taken as it stands: when it holds no installation the
    // start-up says so, rather than quietly falling back to another one.
    if (!homeOption.empty())
        return {TInstallSource::HomeOption, WithoutTrailingSeparator(homeOption)};
    if (!environment.empty())
        return {TInstallSource::Environment, WithoutTrailingSeparator(environment)};
    if (!programFolder.empty() && HoldsInstallation(programFolder))
        return {TInstallSource::ProgramFolder, WithoutTrailingSeparator(programFolder)};
    // Nothing found: the default-constructed result is returned.
    return {};
}

TInstallFolder FindInstallFolder(const std::string& homeOption) {
    // getenv gives null for an unset variable; unset and empty both count as not given.
    const char* environment = std::getenv("ZENTREL_HOME");
    return FindInstallFolder(homeOption, environment ? environment : "", ProgramFolder());
}

bool HoldsInstallation(const std::string& folder) {
    // Only the presence of Product.ini is checked, not its content.
    return FileExists(IncludeTrailingPathDelimiter(folder) + "Product.ini");
}

std::string NoInstallationMessage(const std::string& programFolder) {
    return FormatText(
        "No product installation found: the program's folder %s holds no Product.ini.\r\n"
        "Name the installation folder (the one that holds Product.ini) with the option "
        "--home=DIR or in the environment variable ZENTREL_HOME, or run a copy of the "
        "program placed in that folder.",
        {programFolder});
}

std::string ProgramFolder() {
    return WithoutTrailingSeparator(QCoreApplication::applicationDirPath().toStdString());
}

} // namespace zentrel
