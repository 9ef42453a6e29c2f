#pragma once
// Start-up pieces shared by the desktop program and zentrel-cli.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zentrel {

class TZentrelControl;
enum class TExtraArgument;

// A script can end neither with an error nor with success (a final decline); the
// operator still gets a reason.
extern const char* const kNoResultMessage;

// "--timeout=SECONDS" (1 s to 7 days) of both front ends: stops a run that takes
// longer. Taken when the argument is that option, bad when its value is not such a
// number, not mine otherwise.
TExtraArgument TakeTimeoutOption(const std::string& arg, std::optional<int>& seconds);

// The debug switch: the value "Debug" exists in the system-wide settings of
// "Corvane"/"Zentrel" (its content does not matter).
bool ReadDebugSwitch();

// The tool's end of the control link of that index: the inbox is created and read;
// the outbox is opened when the controlling program has created it, at once or as
// soon as it appears in the channel folder. Null when the inbox cannot be created, with
// the message for the operator in error (which channel, which path, why).
std::unique_ptr<TZentrelControl> OpenToolControlLink(std::uint8_t index, std::string& error);

} // namespace zentrel
