// zentrel: the desktop programming tool.
#include <QApplication>
#include <QDir>
#include <string>
#include <vector>

#include "app/gui/FormMain.h"
#include "sequencer/Sequenceur.h"

int main(int argc, char** argv) {
    using namespace zentrel;
    QApplication app(argc, argv);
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
