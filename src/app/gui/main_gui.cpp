// zentrel: the desktop programming tool.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <cstdio>
#include <string>
#include <vector>

#include "app/gui/FormMain.h"
#include "sequencer/Sequenceur.h"

namespace {

const char* const kHelp =
    "Usage: zentrel [ScriptFile] [-c=ConfigFile] [-r=RemoteIndex] [-s] [-x] [--home=DIR]\n"
    "\n"
    "The desktop programming tool: the operator connects one device and presses\n"
    "Start; the tool runs the programming script of the installation against it.\n"
    "\n"
    "  ScriptFile       script to run instead of the installation's main script\n"
    "  -c=ConfigFile    communication settings file (read only)\n"
    "  -r=RemoteIndex   remote mode: a controlling program drives the tool on\n"
    "                   control channel 0..255\n"
    "  -s               silent: no dialogs, the window starts minimised\n"
    "  -x               unattended: start at once, quit when the run ends\n"
    "  --home=DIR       the installation folder (the one holding Product.ini)\n"
    "  --help           print this text\n"
    "\n"
    "The installation folder is the one given with --home, else $ZENTREL_HOME,\n"
    "else the program's own folder when it holds Product.ini, else the folder\n"
    "chosen in the window: asked for at the first start, changed with\n"
    "Port > Installation folder..., remembered for each user.\n"
    "\n"
    "Exit status: 0 success, 1 a run did not succeed, 2 no or invalid installation,\n"
    "3 bad command line, 4 the control channel could not be created.\n";

} // namespace

int main(int argc, char** argv) {
    using namespace zentrel;
    // Answered before the toolkit starts, so that it works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    QApplication app(argc, argv);
    // Ties the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName("zentrel");
    QApplication::setWindowIcon(QIcon::fromTheme("zentrel"));
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string program = argc > 0 ? argv[0] : "zentrel";
    {
        TMain window(args, QDir::currentPath().toStdString(), program);
        if (const auto status = window.StartupExit())
            return *status;
        window.show();
        QApplication::exec();
    }
    return ProcessExitStatus();
}
