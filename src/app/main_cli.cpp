// zentrel-cli: runs the installation's programming script without a window.
#include <QCoreApplication>
#include <QDir>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/CliFrontEnd.h"
#include "app/CliOptions.h"

int main(int argc, char** argv) {
    using namespace zentrel;
    // A reader that goes away (zentrel-cli | head) must not kill the program before
    // it has stopped the run, closed the link and saved the settings.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string program = argc > 0 ? argv[0] : "zentrel-cli";
    const std::string name = program.substr(program.find_last_of('/') + 1);

    // Help and version answer whatever else stands on the line.
    for (const std::string& arg : args) {
        if (arg == "--help") {
            std::fputs(CliHelpText(name).c_str(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts(ZENTREL_VERSION_TEXT);
            return 0;
        }
    }
    TCliArguments parsed = ParseCliArguments(args, QDir::currentPath().toStdString());
    TCliFrontEnd frontEnd(std::move(parsed), program);
    return frontEnd.Run();
}
