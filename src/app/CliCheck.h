#pragma once
// zentrel-cli --check: the static check of the installation, written for a person
// (one "file:line: severity: message" line each) or as JSON lines.
#include <cstdio>
#include <string>

namespace zentrel {

// Checks the installation in exeDir (scriptFile, when given, in place of its main
// script); returns the exit status: 0 without errors, 1 with errors.
int RunInstallationCheck(const std::string& exeDir, const std::string& scriptFile, bool json,
                         std::FILE* out);

} // namespace zentrel
