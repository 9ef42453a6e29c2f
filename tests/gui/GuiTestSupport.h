#pragma once
// Shared by the window tests: a Qt application for the whole test program, event
// pumping with a bound, message boxes recorded instead of shown, and a scratch
// station (a copy of the demo installation, a working folder, the device
// simulator on a loopback TCP port).
#include <QMessageBox>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zentrel::test {

// Processes Qt events until cond holds or timeoutMs pass; returns cond().
bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 20000);
// Processes Qt events for ms milliseconds (to see that something does NOT happen).
void PumpFor(int ms);

struct TShownMessage {
    QMessageBox::Icon Icon;
    QString Title;
    QString Text;
};

// While it lives, message boxes are recorded here instead of being shown.
class TMessageRecorder {
public:
    TMessageRecorder();
    ~TMessageRecorder();
    std::vector<TShownMessage> Messages;
    // The button every message is answered with.
    QMessageBox::StandardButton Answer = QMessageBox::Ok;
};

class TStation {
public:
    // Copies the demo installation, makes it the installation (ZENTREL_HOME) and
    // enters a fresh working folder (trace files land there).
    TStation();
    ~TStation();
    TStation(const TStation&) = delete;
    TStation& operator=(const TStation&) = delete;

    // Starts the simulator on a free loopback port and writes settings for it:
    // TCP to 127.0.0.1 (never the default device address).
    void StartSim(const std::vector<std::string>& extra = {});
    void StopSim();
    // Writes the settings file given with SettingsArg().
    void WriteSettings(const std::string& iniText);
    std::string SettingsArg() const { return "-c=" + (Dir / "station.ini").string(); }
    // A script file in the working folder; returns its path.
    std::string WriteScript(const std::string& name, const std::string& text);

    std::filesystem::path Dir, Home, Work;
    std::string Port;

private:
    std::filesystem::path oldCwd_;
    int sim_ = -1;
};

std::string ReadFile(const std::filesystem::path& path);

} // namespace zentrel::test
