#include "app/FrontEndCommon.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSettings>

#include "app/CommandLine.h"
#include "control/ZentrelControl.h"
#include "formats/Text.h"

namespace zentrel {

const char* const kNoResultMessage = "The script ended without completing the operation.";

TExtraArgument TakeTimeoutOption(const std::string& arg, std::optional<int>& seconds) {
    const std::string prefix = "--timeout";
    if (arg.rfind(prefix, 0) != 0 || (arg.size() > prefix.size() && arg[prefix.size()] != '='))
        return TExtraArgument::NotMine;
    const std::string value = arg.size() > prefix.size() ? arg.substr(prefix.size() + 1) : "";
    // Digits only: no sign, blank or exponent sneaks in through the shell.
    if (value.empty() || value.size() > 7 ||
        value.find_first_not_of("0123456789") != std::string::npos)
        return TExtraArgument::Bad;
    const long v = std::stol(value);
    if (v < 1 || v > 7L * 24 * 3600)
        return TExtraArgument::Bad;
    seconds = static_cast<int>(v);
    return TExtraArgument::Taken;
}

bool ReadDebugSwitch() {
    const QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, "Corvane", "Zentrel");
    return settings.contains("Debug");
}

std::unique_ptr<TZentrelControl> OpenToolControlLink(std::uint8_t index, std::string& error) {
    auto control = std::make_unique<TZentrelControl>();
    control->SetInstance(index);
    control->SetRole(true);
    if (!control->Start()) {
        error = FormatText(
            "Cannot open control channel %d (%s): %s. Choose another -r= index, "
            "or end the program that uses this one.",
            {ToDec(index), control->Channel().ReadPath(), control->Channel().OpenReadError()});
        return nullptr;
    }
    // Only our own inbox is essential. A controlling program that creates its status
    // endpoint later (or again) gets the reports from then on: the folder is watched
    // rather than tried on every tick, so an idle station costs nothing.
    auto* watcher = new QFileSystemWatcher(control.get());
    watcher->addPath(QFileInfo(QString::fromStdString(control->Channel().ReadPath())).path());
    TZentrelControl* raw = control.get();
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, raw,
                     [raw] { raw->EnsureOutbox(); });
    control->OpenOutbox();
    return control;
}

} // namespace zentrel
