// zentrel-gang-window: the gang on the desktop, one tile per station.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <cstdio>
#include <string>

#include "app/CommandLine.h"
#include "gang/GangOptions.h"
#include "gang/GangRunner.h"
#include "gang/GangWindow.h"

int main(int argc, char** argv) {
    using namespace zentrel;
    // Answered before any window exists, so they work without a display too.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(GangHelpText("zentrel-gang-window").c_str(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("zentrel-gang-window %s\n", ZENTREL_VERSION_TEXT);
            return 0;
        }
    }
    QApplication app(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string cwd = QDir::currentPath().toStdString();
    // Stations may come from the command line; without any the user's last ones are used.
    const TGangOptions options = ParseGangArguments(args, cwd, false);
    const auto fail = [](const std::string& text, int status) {
        std::fprintf(stderr, "error: %s\n", text.c_str());
        QMessageBox::critical(nullptr, "Zentrel gang", QString::fromStdString(text));
        return status;
    };
    if (options.BadStatus)
        return fail(options.Error, options.BadStatus);
    TGangConfig config;
    if (const std::string problem = PrepareGang(options, cwd, config); !problem.empty())
        return fail(problem, kExitBadInstallation);
    TGangWindow window(config, options.Stations);
    window.show();
    return QApplication::exec();
}
