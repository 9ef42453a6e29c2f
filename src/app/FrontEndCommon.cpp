#include "app/FrontEndCommon.h"

#include <QSettings>

#include "control/ZentrelControl.h"

namespace zentrel {

const char* const kNoResultMessage = "The script ended without completing the operation.";

bool ReadDebugSwitch() {
    const QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, "Corvane", "Zentrel");
    return settings.contains("Debug");
}

std::unique_ptr<TZentrelControl> OpenToolControlLink(std::uint8_t index) {
    auto control = std::make_unique<TZentrelControl>();
    control->SetInstance(index);
    control->SetRole(true);
    // A controlling program that has not created its status endpoint yet simply
    // gets no reports; only our own inbox is essential.
    control->OpenOutbox();
    if (!control->Start())
        return nullptr;
    return control;
}

} // namespace zentrel
