#pragma once
// Shared by the end-to-end tests: the simulator and the command-line tool as child
// processes, the demo device's installation and the loopback station settings.
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zentrel::e2e {

const std::string kSimProgram = std::string(ZENTREL_BIN_DIR) + "/zentrel-devsim";
const std::string kCliProgram = std::string(ZENTREL_BIN_DIR) + "/zentrel-cli";

std::string ReadText(const std::filesystem::path& path);
void WriteText(const std::filesystem::path& path, const std::string& text);

// The port of the simulator's first line ("LISTENING <kind> <address> <port>"), 0
// when the text does not start with such a line.
int ListeningPort(const std::string& text);

// Station settings for TCP to 127.0.0.1 only: the default device address is never used.
void WriteLoopbackSettings(const std::filesystem::path& file, const std::string& port,
                           const std::string& comPort = "");
// Station settings for a serial line on device (a pseudo-terminal); the network fields
// name the loopback only.
void WriteSerialSettings(const std::filesystem::path& file, const std::string& device);

struct TProcessResult {
    int Status = -1;
    std::string Output; // stdout and stderr together
};

// Starts a program with stdout and stderr on one pipe, whose read end is outFd.
pid_t Spawn(const std::string& program, std::vector<std::string> args,
            const std::vector<std::pair<std::string, std::string>>& env, int& outFd);
// Reads until the program closes its output or the time is up (then it is killed).
TProcessResult Finish(pid_t pid, int fd, int timeoutMs);

enum class TSimLink { Tcp, Pty };

// zentrel-devsim on a free loopback TCP port or a pseudo-terminal; Stop (or the end of
// the object) ends it.
class TSim {
public:
    explicit TSim(std::vector<std::string> extra, TSimLink link = TSimLink::Tcp);
    ~TSim() { Stop(); }
    TSim(const TSim&) = delete;
    TSim& operator=(const TSim&) = delete;

    // SIGTERM ends it cleanly (its dumps are written); SIGKILL makes it vanish. The
    // exit status, -1 when it was killed by a signal or is not running.
    int Stop(int signal = SIGTERM);

    int Port = 0;        // TCP: the listening port; 0 when it did not start
    std::string PtyPath; // pseudo-terminal: the device path; empty when it did not start

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// Upper-case hex digits of the bytes, two a byte.
std::string HexBytes(const std::vector<std::uint8_t>& bytes);

// One Intel HEX record, from the colon to the checksum (no line end).
std::string HexRecord(std::uint8_t type, std::uint16_t address,
                      const std::vector<std::uint8_t>& data);

// n bytes drawn from a generator with the given seed.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed);

// The identifier of the simulated device (its profile holds the first seven bytes;
// the 1-Wire CRC-8 is written out here so the tests share no code with either side).
std::string DeviceId();

// A fresh folder named after the running test, in the working folder.
std::filesystem::path FreshTestFolder();

// An installation with the demo device (type 5), one board revision and the given
// identifier list lines.
void WriteDemoInstallation(const std::filesystem::path& dir,
                           const std::vector<std::string>& idLines);

// Starts zentrel-cli with dir as its installation and dir/Zentrel.ini (written by the
// caller) as its settings; the caller finishes it.
pid_t StartCli(const std::filesystem::path& dir, std::vector<std::string> args, int& outFd);

// Writes dir/Zentrel.ini for the simulator's port and runs zentrel-cli with dir as
// its installation.
TProcessResult RunCli(const std::filesystem::path& dir, int port, std::vector<std::string> args,
                      int timeoutMs);

} // namespace zentrel::e2e
