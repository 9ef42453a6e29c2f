#pragma once
// Why a serial port cannot be used, in the operator's terms. The link driver only
// learns that the open failed; the front end checks the port before a run so the
// operator sees the system's reason and what to do about it.
#include <optional>
#include <string>

namespace zentrel {

// The explanation for a failed open of port (at device) with the system error err.
std::string SerialOpenAdvice(const std::string& port, const std::string& device, int err);

// Opens and closes the port's device at once; the explanation when that fails.
std::optional<std::string> ProbeSerialPort(const std::string& port);

} // namespace zentrel
