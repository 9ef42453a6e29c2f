/*
 * Checks the text shown when a serial port cannot be opened. It starts with the port name, the
 * device path and the strerror reason, then may add a hint chosen by the errno value.
 * ProbeSerialPort is also checked: it gives a message when the path cannot be opened and nullopt
 * when it can.
 */
#include <gtest/gtest.h>

#include <QTemporaryFile>
#include <cerrno>

#include "app/SerialAdvice.h"

using namespace zentrel;

TEST(SerialAdviceTest, KeepsTheSystemReasonAndSaysWhatToDo) {
    const struct {
        int err;
        const char* hint; // nullptr: the system's reason alone
    } cases[] = {{EACCES, "dialout"},
                 {EPERM, "dialout"},
                 {EBUSY, "modem manager"},
                 {ENOENT, "ttyUSB0"},
                 {ENXIO, "COMn means /dev/ttyS"},
                 {EIO, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const std::string text = SerialOpenAdvice("COM3", "/dev/ttyS2", c.err);
        // rfind with position 0 is a prefix test: it returns 0 only if the text starts with the
        // expected sentence.
        EXPECT_EQ(text.rfind("Serial port COM3 (/dev/ttyS2) cannot be opened: " +
                                 std::string(std::strerror(c.err)) + ".",
                             0),
                  0u)
            << text;
        // For the EIO row there is no hint, and the check is only that the dialout advice does not
        // appear.
        if (c.hint)
            EXPECT_NE(text.find(c.hint), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("dialout"), std::string::npos) << text;
    }
}

TEST(SerialAdviceTest, ProbeOpensTheDevicePath) {
    const auto missing = ProbeSerialPort("/nonexistent-folder/ttyX");
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->find(std::strerror(ENOENT)), std::string::npos);

    // ProbeSerialPort is expected to accept any path it can open, even an ordinary temporary file.
    QTemporaryFile file; // any openable device path passes
    ASSERT_TRUE(file.open());
    EXPECT_EQ(ProbeSerialPort(file.fileName().toStdString()), std::nullopt);
}
