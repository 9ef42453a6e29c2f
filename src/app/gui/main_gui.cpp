// zentrel: the desktop programming tool.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/gui/FormMain.h"
#include "sequencer/Sequenceur.h"

int main(int argc, char** argv) {
    using namespace zentrel;
    const std::string program = argc > 0 ? argv[0] : "zentrel";
    const std::string name = program.substr(program.find_last_of('/') + 1);
    // Answered before any window exists, so they work without a display too.
    const std::vector<std::string> raw(argv + 1, argv + argc);
    for (const std::string& arg : raw) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(GuiHelpText(name).c_str(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s %s\n", name.c_str(), ZENTREL_VERSION_TEXT);
            return 0;
        }
    }
    QApplication app(argc, argv);
    // Ties the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName("zentrel");
    QApplication::setWindowIcon(QIcon::fromTheme("zentrel"));
    // Built after Qt has taken its own arguments (-platform and the like) out of argv.
    const std::vector<std::string> args(argv + 1, argv + argc);
    {
        TMain window(args, QDir::currentPath().toStdString(), program);
        if (const auto status = window.StartupExit())
            return *status;
        window.show();
        QApplication::exec();
    }
    return ProcessExitStatus();
}
