#pragma once
// Static check of an installation: every file Product.ini names loads, every script
// reachable from the main and read-identifier scripts (and from every Dev*/Rev*
// folder) parses, its instructions are claimed by an engine with a well-formed
// operand, and every file they name is there and usable. Touches no device and
// writes nothing.
#include <string>
#include <vector>

namespace zentrel {

enum class TCheckSeverity { Error, Warning };

struct TCheckFinding {
    TCheckSeverity Severity = TCheckSeverity::Error;
    std::string File; // full path; empty when the finding concerns no single file
    int Line = 0;     // 1-based; 0 for the file as a whole
    std::string Message;
};

// scriptFile, when not empty, is checked in place of the installation's main script.
std::vector<TCheckFinding> CheckInstallation(const std::string& exeDir,
                                             const std::string& scriptFile = std::string());

const char* SeverityName(TCheckSeverity severity);

} // namespace zentrel
