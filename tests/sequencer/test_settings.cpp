// The settings file: reading with defaults, the check, and writing that keeps
// everything else of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "SeqTestUtil.h"
#include "sequencer/Sequenceur.h"
#include "sequencer/Settings.h"
#include "support/FakeLink.h"

namespace zentrel {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(Settings, ReadAndCheck) {
    struct Case {
        std::string config;
        std::string comPort;
        int conType;
        std::string remoteIP;
        int remotePort, localPort;
        bool tell;
    };
    const Case cases[] = {
        {"COMPort=COM3\nConType=2\nRemoteIP=10.0.0.5\nRemotePort=2000\nLocalPort=3000", "COM3", 2,
         "10.0.0.5", 2000, 3000, false},
        {"", "COM1", 1, "192.168.0.10", 10500, 10500, false},
        {"COMPort=COM3\nLocalPort=70000", "COM3", 1, "192.168.0.10", 10500, 10500, true},
        {"comport=com1", "COM1", 1, "192.168.0.10", 10500, 10500, true},
        {"RemoteIP=1.2.3", "COM1", 1, "192.168.0.10", 10500, 10500, true},
        {"RemoteIP=1.2.3.256", "COM1", 1, "192.168.0.10", 10500, 10500, true},
        {"RemoteIP=010.0.0.1", "COM1", 1, "010.0.0.1", 10500, 10500, false},
        {"RemotePort=-1", "COM1", 1, "192.168.0.10", 10500, 10500, true},
        // Not a number: the default, which then passes the check.
        {"ConType=tcp\nRemotePort=x12", "COM1", 1, "192.168.0.10", 10500, 10500, false},
        {"COMPort=ttyUSB0\nConType=3", "ttyUSB0", 3, "192.168.0.10", 10500, 10500, false},
        {"COMPort=/dev/pts/7", "/dev/pts/7", 1, "192.168.0.10", 10500, 10500, false},
        {"COMPort=usb0", "COM1", 1, "192.168.0.10", 10500, 10500, true},
        {"COMPort=tty/../x", "COM1", 1, "192.168.0.10", 10500, 10500, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        WriteFile(dir / "s.ini", "[Other]\nCOMPort=COM9\n[Config]\n" + c.config + "\n");
        TSettings s;
        // The second argument says whether a missing file is a failure.
        ASSERT_TRUE(ReadSettingsFile(dir / "s.ini", true, s));
        EXPECT_EQ(CheckSettingsValues(s, false), c.tell);
        EXPECT_EQ(s.COMPort, c.comPort);
        EXPECT_EQ(static_cast<int>(s.ConType), c.conType);
        EXPECT_EQ(s.RemoteIP, c.remoteIP);
        EXPECT_EQ(s.RemotePort, c.remotePort);
        EXPECT_EQ(s.LocalPort, c.localPort);
    }
}

TEST(Settings, MissingFile) {
    TempDir dir;
    TSettings s;
    s.COMPort = "COM5";
    // A missing file with false passes and resets every field to its default; with true, the read
    // fails. A check with true reports even when the values are defaults.
    EXPECT_TRUE(ReadSettingsFile(dir / "none.ini", false, s));
    EXPECT_EQ(s.COMPort, "COM1");
    EXPECT_FALSE(ReadSettingsFile(dir / "none.ini", true, s));
    EXPECT_TRUE(CheckSettingsValues(s, true));
}

// The section is found without regard to case. Existing keys are rewritten in place with their
// canonical spelling, and comments, unknown keys and other sections stay as they were. Missing
// keys are appended after the section's last entry, before its blank line, with the file's CRLF
// endings.
TEST(Settings, WriteKeepsEveryOtherLine) {
    TempDir dir;
    const std::string path = dir / "Zentrel.ini";
    WriteFile(
        path,
        "; tool settings\r\n[Window]\r\nLeft=10\r\n\r\n[config]\r\ncomport=COM9\r\n; keep me\r\n"
        "Extra=1\r\nRemoteIP=1.1.1.1\r\n\r\n[Last]\r\nCOMPort=untouched\r\n");
    TSettings s;
    s.COMPort = "COM4";
    s.ConType = TConnectionType::ctUDP;
    s.RemoteIP = "127.0.0.1";
    s.RemotePort = 2001;
    s.LocalPort = 2002;
    std::string error;
    ASSERT_TRUE(WriteSettingsFile(path, s, error)) << error;
    EXPECT_EQ(
        ReadFile(path),
        "; tool settings\r\n[Window]\r\nLeft=10\r\n\r\n[config]\r\nCOMPort=COM4\r\n; keep me\r\n"
        "Extra=1\r\nRemoteIP=127.0.0.1\r\nConType=2\r\nRemotePort=2001\r\nLocalPort=2002\r\n\r\n"
        "[Last]\r\nCOMPort=untouched\r\n");
    // The temporary file must not be left behind after a successful write.
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));

    TSettings back;
    ASSERT_TRUE(ReadSettingsFile(path, true, back));
    EXPECT_EQ(back.COMPort, "COM4");
    EXPECT_EQ(back.ConType, TConnectionType::ctUDP);
    EXPECT_EQ(back.LocalPort, 2002);
}

TEST(Settings, WriteAddsTheSectionWhenAbsent) {
    TempDir dir;
    std::string error;
    WriteFile(dir / "a.ini", "[Window]\nLeft=10\n");
    // A section that is absent is appended after a blank line. A file that does not exist is
    // created with only the section, ending lines with LF.
    ASSERT_TRUE(WriteSettingsFile(dir / "a.ini", TSettings(), error));
    EXPECT_EQ(ReadFile(dir / "a.ini"),
              "[Window]\nLeft=10\n\n[Config]\nCOMPort=COM1\nConType=1\n"
              "RemoteIP=192.168.0.10\nRemotePort=10500\nLocalPort=10500\n");
    ASSERT_TRUE(WriteSettingsFile(dir / "b.ini", TSettings(), error));
    EXPECT_EQ(ReadFile(dir / "b.ini"), "[Config]\nCOMPort=COM1\nConType=1\nRemoteIP=192.168.0.10\n"
                                       "RemotePort=10500\nLocalPort=10500\n");
}

TEST(Settings, FailedWriteLeavesTheOldFile) {
    TempDir dir;
    const std::string path = dir / "Zentrel.ini";
    WriteFile(path, "[Config]\nCOMPort=COM2\n");
    // The temporary file cannot be created.
    std::filesystem::create_directory(SettingsTempPath(path));
    std::string error;
    EXPECT_FALSE(WriteSettingsFile(path, TSettings(), error));
    // The message names the settings file itself and the system's reason.
    EXPECT_EQ(error.rfind("Cannot write the settings file " + path + ": Is a directory. ", 0), 0u)
        << error;
    EXPECT_EQ(ReadFile(path), "[Config]\nCOMPort=COM2\n");
}

// The sequencer reads the -c= file but writes the program folder's file, and only
// when the settings were loaded.
class SequencerSettings : public ::testing::Test {
protected:
    // The status callback and Count both lock m, so lines is never read while it is being
    // appended.
    std::unique_ptr<TSequenceur> Make() {
        auto seq =
            std::make_unique<TSequenceur>(std::make_unique<test::FakeLink>(), gui, dir.Path());
        seq->SetOnStatusLine([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m);
            lines.push_back(line);
        });
        return seq;
    }
    int Count(const std::string& line) {
        std::lock_guard<std::mutex> lock(m);
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    TempDir dir;
    TDirectDispatcher gui;
    std::mutex m;
    std::vector<std::string> lines;
};

TEST_F(SequencerSettings, ConfigFileIsReadAndProgramFolderFileWritten) {
    test::WriteInstallation(dir.Path(), "[MAIN]\n");
    WriteFile(dir / "Zentrel.ini", "[Keep]\nA=1\n[Config]\nCOMPort=COM2\n");
    WriteFile(dir / "custom.ini",
              "[Config]\nCOMPort=COM3\nConType=3\nRemoteIP=127.0.0.1\nLocalPort=99999\n");
    {
        auto seq = Make();
        seq->SetConfigFile(dir / "custom.ini");
        ASSERT_TRUE(seq->LoadConfiguration());
        // The out-of-range LocalPort from custom.ini falls back to 10500, and the corrupt-settings
        // message is shown once.
        EXPECT_EQ(seq->COMPort(), "COM3");
        EXPECT_EQ(seq->ConType(), TConnectionType::ctTCP);
        EXPECT_EQ(seq->LocalPort(), 10500);
        EXPECT_EQ(Count(kCorruptSettingsMessage), 1);
        seq->SetCOMPort("COM7");
        // Setting a COM port switches the connection type to RS232.
        EXPECT_EQ(seq->ConType(), TConnectionType::ctRS232);
    }
    EXPECT_EQ(ReadFile(dir / "custom.ini"),
              "[Config]\nCOMPort=COM3\nConType=3\nRemoteIP=127.0.0.1\nLocalPort=99999\n");
    // The program folder's file keeps its other sections. Its [Config] gets the current values,
    // including the RemoteIP taken from custom.ini, while custom.ini itself is unchanged.
    EXPECT_EQ(ReadFile(dir / "Zentrel.ini"),
              "[Keep]\nA=1\n[Config]\nCOMPort=COM7\nConType=1\n"
              "RemoteIP=127.0.0.1\nRemotePort=10500\nLocalPort=10500\n");
}

TEST_F(SequencerSettings, MissingConfigFileGivesDefaults) {
    test::WriteInstallation(dir.Path(), "[MAIN]\n");
    auto seq = Make();
    seq->SetConfigFile(dir / "gone.ini");
    ASSERT_TRUE(seq->LoadConfiguration());
    EXPECT_EQ(seq->COMPort(), "COM1");
    // A -c= file that does not exist still loads, with defaults and the corrupt-settings message.
    EXPECT_EQ(Count(kCorruptSettingsMessage), 1);
}

TEST_F(SequencerSettings, NothingWrittenWhenStartUpFailedEarlier) {
    test::WriteInstallation(dir.Path(), "[MAIN]\n");
    // Without ID.lst, loading fails. The sequencer destroyed at the end of the block then writes
    // no settings file.
    std::filesystem::remove(dir / "ID.lst");
    {
        auto seq = Make();
        EXPECT_FALSE(seq->LoadConfiguration());
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "Zentrel.ini"));
}

} // namespace
} // namespace zentrel
