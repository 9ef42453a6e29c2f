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

// Only main's own lines are described; the header's members and the gang window's main carry no
// numbered lines.
int main(int argc, char** argv) {
    using namespace zentrel;
    // With SIGPIPE ignored, a write to a closed pipe (output piped into a reader that has exited)
    // fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string program = argc > 0 ? argv[0] : "zentrel-gang";
    // For "/usr/bin/zentrel-gang" find_last_of gives 8 and substr(9) leaves "zentrel-gang"; with
    // no slash npos + 1 wraps to 0, so the whole string is kept.
    const std::string name = program.substr(program.find_last_of('/') + 1);
    const std::string cwd = QDir::currentPath().toStdString();

    const TGangOptions options = ParseGangArguments(args, cwd, true);
    if (options.Help) {
        std::fputs(GangHelpText(name).c_str(), stdout);
        return 0;
    }
    if (options.Version) {
        std::printf("%s %s\n", name.c_str(), ZENTREL_VERSION_TEXT);
        return 0;
    }
    // A non-zero BadStatus is both the failure flag and the exit status returned.
    if (options.BadStatus) {
        std::fprintf(stderr, "error: %s\n", options.Error.c_str());
        return options.BadStatus;
    }
    TGangConfig config;
    if (const std::string problem = PrepareGang(options, cwd, config); !problem.empty()) {
        std::fprintf(stderr, "error: %s\n", problem.c_str());
        return kExitBadInstallation;
    }
    TGangRunner runner(config, options.Stations);
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    // Keys are taken only when stdout and stdin are both terminals and JSON output was not asked
    // for.
    const bool keys = terminal && ::isatty(STDIN_FILENO) == 1 && !options.Json;
    TGangConsole console(options, runner, terminal, keys);
    // Run's result becomes the process exit status.
    return console.Run();
}
