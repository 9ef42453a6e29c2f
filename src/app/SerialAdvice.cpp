/*
 * Explains why a serial port cannot be opened. ProbeSerialPort maps the configured port name to
 * its device path and tries a non-blocking open. On failure it hands errno to SerialOpenAdvice,
 * which states the system's reason and adds a hint for permission, busy and missing-device errors.
 */
#include "app/SerialAdvice.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "comms/ComPort2.h"
#include "formats/Text.h"

namespace zentrel {

std::string SerialOpenAdvice(const std::string& port, const std::string& device, int err) {
    std::string text =
        FormatText("Serial port %s (%s) cannot be opened: %s.", {port, device, std::strerror(err)});
    switch (err) {
    case EACCES:
    case EPERM:
        text += " Your user may not use this port: add it to the group that owns the port "
                "(usually dialout: sudo usermod -aG dialout $USER) and log in again.";
        break;
    case EBUSY:
        text += " Another program holds the port; a modem manager often probes newly "
                "plugged USB serial adapters: stop it or make it ignore the port.";
        break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        text += " Check the COMPort setting: COMn means /dev/ttyS(n-1), USB adapters "
                "appear as ttyUSB0 or ttyACM0, and an absolute path is used as it is.";
        break;
    // Other errors get only the system's own text.
    default: break;
    }
    return text;
}

std::optional<std::string> ProbeSerialPort(const std::string& port) {
    const std::string device = ComPortDevicePath(port);
    // O_NONBLOCK keeps the open from waiting on the modem lines, and O_NOCTTY keeps the port from
    // becoming the controlling terminal. The descriptor is closed again at once.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return SerialOpenAdvice(port, device, errno);
    ::close(fd);
    return std::nullopt;
}

} // namespace zentrel
