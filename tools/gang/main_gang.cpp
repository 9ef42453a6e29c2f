// zentrel-gang: programs several devices at once, one zentrel-cli per station.
#include <QCoreApplication>
#include <QDir>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "GangConsole.h"
#include "app/CommandLine.h"
#include "gang/GangOptions.h"
#include "gang/GangRunner.h"

int main(int argc, char** argv) {
    using namespace zentrel;
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string program = argc > 0 ? argv[0] : "zentrel-gang";
    const std::string name = program.substr(program.find_last_of('/') + 1);
    const std::string cwd = QDir::currentPath().toStdString();

    const TGangOptions options = ParseGangArguments(args, cwd, true);
    if (options.Help) {
        std::fputs(GangHelpText(name).c_str(), stdout);
        return 0;
    }
    if (options.BadStatus) {
        std::fprintf(stderr, "error: %s\n", options.Error.c_str());
        return options.BadStatus;
    }
    const QString cli = QDir(QCoreApplication::applicationDirPath()).filePath("zentrel-cli");
    const std::string home = GangHome(options.Home, cli.toStdString());
    if (const std::string problem = CheckInstallation(home); !problem.empty()) {
        std::fprintf(stderr, "error: %s (installation %s)\n", problem.c_str(), home.c_str());
        return kExitBadInstallation;
    }

    TGangConfig config;
    config.CliProgram = cli;
    config.Home = QString::fromStdString(options.Home);
    config.CliArgs = options.CliArgs;
    config.WorkDir = QString::fromStdString(cwd);
    if (options.TimeoutSeconds > 0)
        config.KillAfterSeconds = options.TimeoutSeconds + 30;
    TGangRunner runner(config, options.Stations);
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    const bool keys = terminal && ::isatty(STDIN_FILENO) == 1 && !options.Json;
    TGangConsole console(options, runner, terminal, keys);
    return console.Run();
}
