#pragma once
// Start-up pieces shared by the desktop program and zentrel-cli.
#include <cstdint>
#include <memory>

namespace zentrel {

class TZentrelControl;

// A script can end neither with an error nor with success (a final decline); the
// operator still gets a reason.
extern const char* const kNoResultMessage;

// The debug switch: the value "Debug" exists in the system-wide settings of
// "Corvane"/"Zentrel" (its content does not matter).
bool ReadDebugSwitch();

// The tool's end of the control link of that index: the outbox is opened when the
// controlling program has created it (otherwise reports are dropped), the inbox is
// created and read. Null when the inbox cannot be created (index in use).
std::unique_ptr<TZentrelControl> OpenToolControlLink(std::uint8_t index);

} // namespace zentrel
