// zentrel-cli: runs the installation's programming script without a window.
#include <QCoreApplication>
#include <QDir>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/CliCheck.h"
#include "app/CliFrontEnd.h"
#include "app/CliOptions.h"
#include "app/CliOutput.h"
#include "app/CommandLine.h"
#include "app/InstallFolder.h"

int main(int argc, char** argv) {
    using namespace zentrel;
    // A reader that goes away (zentrel-cli | head) must not kill the program before
    // it has stopped the run and closed the link.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string program = argc > 0 ? argv[0] : "zentrel-cli";
    const std::string name = program.substr(program.find_last_of('/') + 1);

    // Help and version answer whatever else stands on the line.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(CliHelpText(name).c_str(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s %s\n", name.c_str(), ZENTREL_VERSION_TEXT);
            return 0;
        }
    }
    TCliArguments parsed = ParseCliArguments(args, QDir::currentPath().toStdString());
    // The check needs neither the settings nor a link: it runs before any of them.
    if (parsed.Cli.Check && !parsed.Common.Bad) {
        const TInstallFolder home = FindInstallFolder(parsed.Common.Options.Home);
        if (home.Source == TInstallSource::None) {
            // As a run says it.
            std::fprintf(stderr, "error: %s\n",
                         PlainLines(NoInstallationMessage(ProgramFolder())).c_str());
            return kExitBadInstallation;
        }
        return RunInstallationCheck(home.Path, parsed.Common.Options.ScriptFile, parsed.Cli.Json,
                                    stdout);
    }
    TCliFrontEnd frontEnd(std::move(parsed), program);
    return frontEnd.Run();
}
