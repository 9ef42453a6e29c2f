/*
 * Runs the installation check and reports each finding, either as one JSON object per line or as
 * one plain line per finding, followed by a closing summary line in the same form. The returned
 * status, also written in the JSON summary, is 1 as soon as one finding is an error, else 0.
 */
#include "app/CliCheck.h"

#include "app/CliOutput.h"
#include "app/Json.h"
#include "sequencer/ScriptCheck.h"

namespace zentrel {

int RunInstallationCheck(const std::string& exeDir, const std::string& scriptFile, bool json,
                         std::FILE* out) {
    const std::vector<TCheckFinding> findings = CheckInstallation(exeDir, scriptFile);
    int errors = 0;
    int warnings = 0;
    for (const TCheckFinding& f : findings) {
        (f.Severity == TCheckSeverity::Error ? errors : warnings) += 1;
        if (json) {
            std::fputs(TJsonObject()
                           .Add("type", "finding")
                           .Add("severity", SeverityName(f.Severity))
                           .Add("file", f.File)
                           .Add("line", f.Line)
                           .Add("message", f.Message)
                           .Text()
                           .c_str(),
                       out);
            std::fputc('\n', out);
            // In JSON mode the plain line is skipped; the summary still follows the loop.
            continue;
        }
        // The compiler's form, so that editors can jump to the line.
        std::string where = f.File.empty() ? exeDir : f.File;
        if (f.Line > 0)
            where += ":" + std::to_string(f.Line);
        std::string message = PlainLines(f.Message);
        // Newlines become blanks so each finding stays on a single output line.
        for (char& c : message)
            if (c == '\n')
                c = ' ';
        std::fprintf(out, "%s: %s: %s\n", where.c_str(), SeverityName(f.Severity), message.c_str());
    }
    const int status = errors > 0 ? 1 : 0;
    if (json)
        std::fprintf(out, "%s\n",
                     TJsonObject()
                         .Add("type", "check")
                         .Add("folder", exeDir)
                         .Add("errors", errors)
                         .Add("warnings", warnings)
                         .Add("exit", status)
                         .Text()
                         .c_str());
    else
        std::fprintf(out, "%s: %d error(s), %d warning(s)\n", exeDir.c_str(), errors, warnings);
    // Flushed so the whole report is written before the status is returned.
    std::fflush(out);
    return status;
}

} // namespace zentrel
