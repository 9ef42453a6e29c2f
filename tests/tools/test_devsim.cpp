// zentrel-devsim driven as a child process over TCP, UDP and its pseudo-terminal.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/CryptedStringList.h"
#include "formats/IniFile.h"
#include "formats/IntelHex.h"
#include "formats/SVF.h"
#include "formats/TextFile.h"

using namespace zentrel;

namespace {

// Path of the simulator binary in the build's binary directory; each Sim runs it as a child
// process.
const std::string kSim = std::string(ZENTREL_BIN_DIR) + "/zentrel-devsim";

// Two upper-case hex digits of the low byte only: 0x1FF gives FF, so callers pass wider values
// shifted to get each byte.
std::string Hex2(unsigned v) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// 1-Wire CRC-8, written out here so the test does not share the device's code.
std::uint8_t OneWireCrc(const std::vector<std::uint8_t>& bytes) {
    // Starts at zero and takes each byte least significant bit first, folding in 0x8C whenever the
    // bit leaving the CRC differs from the data bit.
    std::uint8_t crc = 0;
    for (std::uint8_t b : bytes)
        for (int i = 0; i < 8; ++i) {
            bool mix = (crc ^ b) & 1;
            crc >>= 1;
            if (mix)
                crc ^= 0x8C;
            b >>= 1;
        }
    return crc;
}

// Runs one simulator process for the life of the object and reads where it listens from the first
// line of its standard output.
class Sim {
public:
    explicit Sim(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // The child writes its standard output into the pipe; the parent keeps only the read
            // end.
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv{const_cast<char*>(kSim.c_str())};
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(kSim.c_str(), argv.data());
            // Reached only when execv fails; 127 is then the status Wait sees.
            _exit(127);
        }
        close(out[1]);
        // The first line says where the device listens.
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        // Reads one byte at a time up to the first newline and gives up when no byte comes within
        // 5 s or the pipe closes; nothing after that line is read.
        while (poll(&p, 1, 5000) > 0 && read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        std::istringstream in(line);
        std::string word;
        in >> word >> kind_;
        if (word != "LISTENING")
            kind_.clear();
        in >> where_ >> port_;
    }
    ~Sim() {
        // A run not yet stopped or waited for gets SIGTERM here, so a failed assertion does not
        // leave the child running.
        if (pid_ > 0 && !stopped_)
            Stop();
    }
    bool Up() const { return !kind_.empty(); }
    const std::string& Kind() const { return kind_; }
    const std::string& Where() const { return where_; }
    int Port() const { return port_; }
    // SIGTERM and the exit status (-1 when it did not exit normally).
    int Stop() {
        stopped_ = true;
        kill(pid_, SIGTERM);
        int status = 0;
        // waitpid blocks until the child has exited, so Stop returns only after the process is
        // gone.
        waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Exit status of a run that ends by itself.
    int Wait() {
        // Marks the run as reaped so the destructor sends no signal.
        stopped_ = true;
        int status = 0;
        waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool stopped_ = false;
    std::string kind_, where_;
    int port_ = 0;
};

// A host-side link: TCP, UDP (datagrams to the device) or the pseudo-terminal.
class Client {
public:
    explicit Client(const Sim& sim) {
        if (sim.Kind() == "pty") {
            // For the pseudo-terminal the place is a device path; raw mode keeps the terminal from
            // echoing or translating the CR line ends.
            fd_ = open(sim.Where().c_str(), O_RDWR | O_NOCTTY);
            termios tio{};
            tcgetattr(fd_, &tio);
            cfmakeraw(&tio);
            tcsetattr(fd_, TCSANOW, &tio);
            return;
        }
        udp_ = sim.Kind() == "udp";
        fd_ = socket(AF_INET, udp_ ? SOCK_DGRAM : SOCK_STREAM, 0);
        peer_.sin_family = AF_INET;
        peer_.sin_port = htons(static_cast<std::uint16_t>(sim.Port()));
        inet_pton(AF_INET, "127.0.0.1", &peer_.sin_addr);
        // A UDP client binds to a loopback address with port 0, so the system picks its port and
        // the simulator has an address to answer to; a TCP client connects instead.
        if (udp_) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                ADD_FAILURE() << "bind to 127.0.0.1: " << std::strerror(errno);
        } else {
            if (connect(fd_, reinterpret_cast<sockaddr*>(&peer_), sizeof peer_) != 0)
                ADD_FAILURE() << "connect to the simulator on 127.0.0.1:" << sim.Port() << ": "
                              << std::strerror(errno);
        }
    }
    ~Client() {
        if (fd_ >= 0)
            close(fd_);
    }
    void Send(const std::string& text) {
        // UDP sends one datagram per call; TCP must write the whole text in one call or the test
        // fails.
        if (udp_)
            sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&peer_),
                   sizeof peer_);
        else
            ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Everything up to and including the first occurrence of end; empty after the
    // time-out (the text read so far is kept).
    std::string ReadUntil(const std::string& end, int timeoutMs = 3000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Text after the end marker stays in rx_ for the next read.
            auto pos = rx_.find(end);
            if (pos != std::string::npos) {
                std::string out = rx_.substr(0, pos + end.size());
                rx_.erase(0, pos + end.size());
                return out;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            // Each wait is for the time still left, so the total stays within timeoutMs however
            // many fragments arrive.
            if (left <= 0 || !Fill(static_cast<int>(left)))
                return {};
        }
    }
    // One reply line ending in CR (records and acknowledgements).
    std::string Line(int timeoutMs = 3000) { return ReadUntil("\r", timeoutMs); }
    std::string Ask(const std::string& request) {
        Send(request + "\r");
        return Line();
    }
    // Whatever arrives within the time.
    std::string Drain(int ms) {
        // Keeps reading until a wait of ms passes with nothing new, then hands over all buffered
        // text, including any left by earlier reads.
        while (Fill(ms)) {
        }
        std::string out;
        out.swap(rx_);
        return out;
    }
    bool PeerClosed(int timeoutMs) {
        // True only when the socket becomes readable and recv reads zero bytes, the end of a TCP
        // stream; arriving data or a time-out give false.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char c;
        return recv(fd_, &c, 1, 0) == 0;
    }

private:
    // Waits up to timeoutMs for one read of at most 4096 bytes and appends it; false on time-out,
    // end of stream or read error.
    bool Fill(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0)
            return false;
        rx_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool udp_ = false;
    sockaddr_in peer_{};
    std::string rx_;
};

// Builds a record line with MakeRecord; with no address or data it is a bare request of the given
// type.
std::string Rec(std::uint8_t type, std::uint16_t address = 0, const std::string& data = "") {
    return MakeRecord(type, address, data);
}

// A HEX file of n data records of 16 bytes from address 0xFFC0 on, so it crosses
// into the next 64 KiB page, with its extended address records and end record.
std::vector<std::string> MakeHex(int n, std::vector<std::uint8_t>& image, std::uint32_t& base) {
    std::vector<std::string> lines;
    // The fixed seed makes every run produce the same data bytes.
    std::mt19937 rng(5);
    // The 16-byte records start 0x40 bytes below 0x20000, so the fifth record is the first of the
    // next 64 KiB page.
    base = 0x0001FFC0;
    std::uint32_t addr = base;
    // An upper half no address can have forces an extended address record before the first data
    // record.
    std::uint32_t upper = 0xFFFFFFFF;
    for (int i = 0; i < n; ++i) {
        // A new extended address record follows each change of the top 16 bits; with n = 40 that
        // gives two (0x0001, 0x0002), 40 data records and the end record, 43 lines in all.
        if ((addr >> 16) != upper) {
            upper = addr >> 16;
            lines.push_back(Rec(4, 0, Hex2(upper >> 8) + Hex2(upper)));
        }
        std::string data;
        for (int j = 0; j < 16; ++j) {
            std::uint8_t b = static_cast<std::uint8_t>(rng());
            // image collects the bytes in address order, which is what the dump must hold.
            image.push_back(b);
            data += Hex2(b);
        }
        // The record keeps only the low 16 bits of the address; the upper half comes from the
        // extended address record before it.
        lines.push_back(Rec(0, static_cast<std::uint16_t>(addr), data));
        addr += 16;
    }
    lines.emplace_back(":00000001FF");
    return lines;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    // Whole file as bytes; a missing file gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string TempPath(const std::string& name) {
    // The process id keeps parallel test runs from sharing files; the name is relative to the
    // working directory.
    return (std::ostringstream() << "devsim_" << getpid() << "_" << name).str();
}

} // namespace

TEST(DevSim, RecordRequestsGetTheRepliesOfTheDefaultProfile) {
    // With port 0 the test uses whatever port the simulator reports on its first line.
    Sim sim({"--tcp", "0", "--mode", "loader"});
    ASSERT_TRUE(sim.Up());
    Client link(sim);
    struct Case {
        std::string request, reply;
    } cases[] = {
        {":00000015EB", Rec(0x15, 0, "0005")}, // device type
        {":00000026DA", Rec(0x26, 0, "01")},   // board revision
        {Rec(0x2B), Rec(0x2B, 0, "0005")},     // status word
        {Rec(0x22), Rec(0x22, 0, "0000")},     // option word
        {Rec(0x1A), Rec(0x1A, 0, "0100")},     // version word
        {Rec(0x22, 0, "1234"), ".1"},          // option word written ...
        {Rec(0x22), Rec(0x22, 0, "1234")},     // ... and read back
        {Rec(0x15, 0, "0007"), ".1"},          // device type written
        {Rec(0x15), Rec(0x15, 0, "0007")},
        {Rec(0x17, 0, "BEEF"), ".1"}, // checksum set
        {":00000017E9", Rec(0x17, 0, "BEEF")},
        {Rec(0x21, 1, "64"), ".1"}, // component 1 present
        {Rec(0x21, 9, "70"), ".0"}, // component 9 absent
        {Rec(0x29, 2, "01"), ".1"}, // device line 2 up
        {Rec(0x2A, 2), Rec(0x2A, 2, "0001")},
        {Rec(0x29, 2, "00"), ".1"},
        {Rec(0x2A, 2), Rec(0x2A, 2, "0000")},
        {Rec(0x30, 0x0102, "4F4B"), ".1"}, // "#l" text
        {Rec(0x7F), ".1"},
        {Rec(0x1F, 3, "01"), ".1"},
        {Rec(0x23), ":00000013ED"},                   // not a command of the device
        {Rec(0x50, 7, "0FA5"), Rec(0x50, 7, "F05A")}, // JTAG vector with capture
        {Rec(0x40, 7, "0FA5"), ".1"},                 // JTAG vector without capture
        {":00000015EA", ".0"},                        // bad checksum
        {":0a0000000102030405060708090A0B", ".0"},    // lower-case byte count
        {":00000015EB:", ".0"},
        {std::string(3000, 'A'), ".0"}, // over-long line
        {Rec(0x00, 0, "01"), ".0"},     // data without a transfer
    };
    // Each request gets one reply line ending in CR; the order of the table matters, because later
    // entries read back values written by earlier ones.
    for (const auto& c : cases)
        EXPECT_EQ(link.Ask(c.request), c.reply + "\r") << c.request;

    // "N" gets no answer: the next reply is the one of the following request.
    link.Send(Rec(0x10) + "\r");
    // Had the N request been answered, this Ask would read that answer instead.
    EXPECT_EQ(link.Ask(Rec(0x26)), Rec(0x26, 0, "01") + "\r");

    // The identifier reply: 7 bytes, their CRC, then the JTAG identifier bytes.
    THexRecord rec;
    ASSERT_TRUE(ParseRecord(link.Ask(Rec(0x16)), rec));
    ASSERT_EQ(rec.RecType, 0x16);
    // 12 data bytes: 7 identifier bytes, their CRC, then 4 JTAG identifier bytes, which start at
    // hex digit 16.
    ASSERT_EQ(rec.Count, 12);
    std::vector<std::uint8_t> id(rec.Data.begin(), rec.Data.begin() + 7);
    EXPECT_EQ(rec.Data[7], OneWireCrc(id));
    EXPECT_EQ(RecordDataHex(rec).substr(16), "93604A05");
    // Status 0 shows the simulator ends cleanly on SIGTERM.
    EXPECT_EQ(sim.Stop(), 0);
}

TEST(DevSim, HexTransferFillsTheFlashImage) {
    const std::string dump = TempPath("flash.bin"), dumpHex = TempPath("flash.hex");
    std::vector<std::uint8_t> image;
    std::uint32_t base = 0;
    const auto lines = MakeHex(40, image, base);
    // The same transfer runs once for each dump file, the raw one and the .hex one, so both can be
    // compared with image afterwards.
    for (const std::string& file : {dump, dumpHex}) {
        Sim sim({"--tcp", "0", "--mode", "loader", "--dump", file, "--progress", "40"});
        ASSERT_TRUE(sim.Up());
        Client link(sim);
        // The erase is answered with the transfer total first, then the acknowledgement.
        link.Send(":0000001DE3\r");
        // 0028 is 40, the --progress total given on the command line.
        EXPECT_EQ(link.Line(), Rec(0x24, 0, "0028") + "\r");
        EXPECT_EQ(link.Line(), ".1\r");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            link.Send(lines[i] + "\r");
            // Each line, the extended address and end records included, gets a progress reply
            // before its acknowledgement; the 43rd line reports 0x2B.
            EXPECT_EQ(link.Line(), Rec(0x25, 0, "00" + Hex2(static_cast<unsigned>(i + 1))) + "\r");
            ASSERT_EQ(link.Line(), ".1\r") << lines[i];
        }
        // The checksum is the byte sum of the image; only its low 16 bits reach the reply, since
        // Hex2 keeps one byte each of sum >> 8 and sum.
        unsigned sum = 0;
        for (std::uint8_t b : image)
            sum += b;
        EXPECT_EQ(link.Ask(":00000017E9"), Rec(0x17, 0, Hex2(sum >> 8) + Hex2(sum)) + "\r");
        ASSERT_EQ(sim.Stop(), 0);
    }
    EXPECT_EQ(ReadFile(dump), image);
    // The HEX dump rebuilds the same image.
    std::ifstream in(dumpHex);
    std::vector<std::string> hex;
    for (std::string l; std::getline(in, l);)
        hex.push_back(l);
    std::vector<std::uint8_t> rebuilt;
    std::uint32_t upper = 0;
    for (const auto& l : hex) {
        THexRecord rec;
        ASSERT_TRUE(ParseRecord(l, rec)) << l;
        // An extended address record sets the upper 16 bits for the data records after it.
        if (rec.RecType == 4)
            upper = static_cast<std::uint32_t>(*RecordWord(rec, 0)) << 16;
        if (rec.RecType == 0) {
            // Each data record must continue exactly where the previous one ended, so a gap or a
            // reordering in the dump fails here.
            EXPECT_EQ(upper + rec.Address, base + rebuilt.size());
            rebuilt.insert(rebuilt.end(), rec.Data.begin(), rec.Data.begin() + rec.Count);
        }
    }
    EXPECT_EQ(rebuilt, image);
    std::remove(dump.c_str());
    std::remove(dumpHex.c_str());
}

TEST(DevSim, ExtendedBootUploadReportsTheToolsImageChecksum) {
    // Runs over UDP: each Ask is one datagram out and one reply back.
    Sim sim({"--udp", "0", "--mode", "loader"});
    ASSERT_TRUE(sim.Up());
    Client link(sim);
    std::vector<std::string> lines{":020000044000BA"};
    for (int i = 0; i < 8; ++i) {
        std::string data;
        for (int j = 0; j < 16; ++j)
            data += Hex2(i * 16 + j * 7);
        lines.push_back(Rec(0, static_cast<std::uint16_t>(0x40 + i * 16), data));
    }
    lines.emplace_back(":00000001FF");
    lines.push_back(Rec(0, 0x100, "55")); // after the end record: not counted
    // The request that opens the upload is acknowledged before any line is sent.
    EXPECT_EQ(link.Ask(":00000018E8"), ".1\r");
    for (const auto& l : lines)
        EXPECT_EQ(link.Ask(l), ".1\r");
    // ImageChecksum computes the expected sum from the same lines; a zero result would make the
    // later comparison with the blank image prove nothing.
    std::uint16_t expected = ImageChecksum(lines, 0x8000, 0x40000000, 0x7500);
    ASSERT_NE(expected, 0);
    EXPECT_EQ(link.Ask(":00000019E7"), Rec(0x19, 0, Hex2(expected >> 8) + Hex2(expected)) + "\r");
    // The erase empties the uploaded image: all 0xFF again.
    EXPECT_EQ(link.Ask(":00000028D8"), ".1\r");
    // 0x7500 bytes of 0xFF, summed and cut to 16 bits by the cast, which is what the reply
    // carries.
    std::uint16_t blank = static_cast<std::uint16_t>(0x7500 * 0xFF);
    EXPECT_EQ(link.Ask(":00000019E7"), Rec(0x19, 0, Hex2(blank >> 8) + Hex2(blank)) + "\r");
}

TEST(DevSim, RefusalsFollowTheSeedAndLoseNothing) {
    std::vector<std::uint8_t> image;
    std::uint32_t base = 0;
    const auto lines = MakeHex(100, image, base);
    std::vector<std::string> patterns;
    // Two runs with the same seed must refuse the same sends.
    for (int run = 0; run < 2; ++run) {
        const std::string dump = TempPath("refused.bin");
        Sim sim(
            {"--tcp", "0", "--mode", "loader", "--refuse", "25", "--seed", "42", "--dump", dump});
        ASSERT_TRUE(sim.Up());
        Client link(sim);
        EXPECT_EQ(link.Ask(":0000001DE3"), ".1\r"); // the erase is never refused
        std::string pattern;
        for (const auto& l : lines) {
            // Send again after every refusal, as the transfer does.
            std::string reply;
            // Each refusal adds '0' to the pattern and the line is sent again; the accepted send
            // adds '1'.
            while ((reply = link.Ask(l)) == ".0\r")
                pattern += '0';
            ASSERT_EQ(reply, ".1\r");
            pattern += '1';
        }
        ASSERT_EQ(sim.Stop(), 0);
        // The dump still equals the image, so no refused line is lost or written twice.
        EXPECT_EQ(ReadFile(dump), image);
        std::remove(dump.c_str());
        patterns.push_back(pattern);
    }
    // Zeros of the first run only; the bounds rule out refusing almost nothing or almost
    // everything.
    const auto refused = std::count(patterns[0].begin(), patterns[0].end(), '0');
    EXPECT_GT(refused, 10);
    EXPECT_LT(refused, 70);
    EXPECT_EQ(patterns[0], patterns[1]);
}

TEST(DevSim, IspHandshakeStartsTheMiniBootLoaderWhichResendsABadBlock) {
    const std::string ram = TempPath("ram.bin");
    // The pseudo-terminal run goes through the ISP handshake and dumps the RAM written by the mini
    // boot loader.
    Sim sim({"--pty", "--baud", "115200", "--mode", "isp", "--dump-ram", ram});
    ASSERT_TRUE(sim.Up());
    ASSERT_EQ(sim.Kind(), "pty");
    Client link(sim);
    link.Send("?");
    // The first ? is answered with the synchronization word; until echo is turned off, each later
    // line is echoed before its reply.
    EXPECT_EQ(link.ReadUntil("\r\n"), "Synchronized\r\n");
    link.Send("Synchronized\r");
    EXPECT_EQ(link.ReadUntil("\r\n"), "Synchronized\rOK\r\n");
    link.Send("12000\r");
    EXPECT_EQ(link.ReadUntil("\r\n"), "12000\rOK\r\n");
    link.Send("A 0\r");
    EXPECT_EQ(link.ReadUntil("\r\n"), "A 0\r0\r\n");
    // Echo is off now; going before the unlock is refused.
    link.Send("G 1073742080 T\r");
    EXPECT_EQ(link.ReadUntil("\r\n"), "14\r\n");
    link.Send("O 12345\r");
    EXPECT_EQ(link.ReadUntil("\r\n"), "19\r\n");
    // Only the second unlock value is accepted, and the same G command then succeeds.
    link.Send("O 71278\r");
    EXPECT_EQ(link.ReadUntil("\r\n"), "0\r\n");
    link.Send("G 1073742080 T\r");
    EXPECT_EQ(link.ReadUntil("\r\n"), "0\r\n");

    // The mini boot loader: blocks of data lines closed by "*" and the block's
    // CRC-16 (polynomial 0x1021, start 0xFFFF).
    link.Send("A 40000100\r");
    EXPECT_EQ(link.ReadUntil("\r\n"), "0\r\n");
    // Two data lines, then * and the block's check; OK means the block was stored.
    link.Send("01020304\r0506\r*D71C\r");
    EXPECT_EQ(link.ReadUntil("\r\n"), "OK\r\n");
    // The five damaged sends are answered RESEND and store nothing; the sixth carries the same
    // bytes correctly and is accepted, which the RAM dump confirms.
    struct Block {
        std::string lines, reply;
    } blocks[] = {
        {"1011\r1312\r*AC77\r", "RESEND\r\n"}, // two bytes swapped
        {"1011\r1213\r*AC78\r", "RESEND\r\n"}, // check does not match
        {"10X1\r1213\r*AC77\r", "RESEND\r\n"}, // not hex
        {"101\r1213\r*AC77\r", "RESEND\r\n"},  // odd length
        {"1011\r1213\r*AC7\r", "RESEND\r\n"},  // short check
        {"1011\r1213\r*AC77\r", "OK\r\n"},     // the block sent again
        {"313233343536373839\r*29B1\r", "OK\r\n"},
    };
    for (const auto& b : blocks) {
        link.Send(b.lines);
        EXPECT_EQ(link.ReadUntil("\r\n"), b.reply) << b.lines;
    }
    link.Send("Q 1\r");
    EXPECT_EQ(link.ReadUntil("\r\n"), "1\r\n");
    link.Send("A zz\r");
    EXPECT_EQ(link.ReadUntil("\r\n"), "3\r\n");
    // The boot checksum is the byte sum of the accepted blocks.
    link.Send(":00000017E9\r");
    // The accepted bytes sum to 21 + 70 + 477 = 568, which is 0x0238.
    EXPECT_EQ(link.Line(), Rec(0x17, 0, "0238") + "\r");
    ASSERT_EQ(sim.Stop(), 0);
    // RAM holds only the accepted blocks, in order, with the resent block stored once.
    EXPECT_EQ(ReadFile(ram),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 0x10, 0x11, 0x12, 0x13, 0x31, 0x32, 0x33,
                                         0x34, 0x35, 0x36, 0x37, 0x38, 0x39}));
    std::remove(ram.c_str());
}

TEST(DevSim, ApplicationHandsOverAndTheLoaderAnswersTheBreakIn) {
    Sim sim({"--udp", "0"});
    ASSERT_TRUE(sim.Up());
    Client link(sim);
    // Variables: no line ends from the host, CR LF from the device.
    link.Send("?");
    // The application answers ? with DEV followed by its device type.
    EXPECT_EQ(link.ReadUntil("\r\n"), "DEV5\r\n");
    link.Send("1yU");
    // A value followed by yU is answered with yU followed by the value.
    EXPECT_EQ(link.ReadUntil("\r\n"), "yU1\r\n");
    // The plain-text form answers with the value first.
    link.Send("\ryU2\r");
    EXPECT_EQ(link.ReadUntil("\r\n"), "2yU\r\n");
    // The break-in character means nothing to the application.
    link.Send("%");
    EXPECT_EQ(link.Drain(200), "");
    link.Send("254yU");
    EXPECT_EQ(link.ReadUntil("\r\n"), "yU254\r\n");
    // A presence query meant for the application is no line for the loader; the
    // break-in still comes through after it.
    link.Send("?");
    link.Send("%");
    // The loader answers the break-in with a single dot; the host's dot then gets the loader's
    // record.
    EXPECT_EQ(link.ReadUntil("."), ".");
    link.Send(".");
    EXPECT_EQ(link.Line(), ":00000011EF\r");
    // The loader now answers records with the default device type.
    EXPECT_EQ(link.Ask(Rec(0x15)), Rec(0x15, 0, "0005") + "\r");
    // "Z" restarts the application; "Zh" the ISP loader.
    EXPECT_EQ(link.Ask(Rec(0x20)), ".1\r");
    link.Send("\ryU253\r");
    // The application is back and answers variable lines again.
    EXPECT_EQ(link.ReadUntil("\r\n"), "253yU\r\n");
    EXPECT_EQ(link.Ask(Rec(0x2C)), ".1\r");
    link.Send("?");
    // After the restart into the ISP loader, ? starts its handshake.
    EXPECT_EQ(link.ReadUntil("\r\n"), "Synchronized\r\n");
}

TEST(DevSim, ProfileDescribesTheDevice) {
    const std::string path = TempPath("profile.ini");
    // The profile sets what the loader reports: Type=12 comes back as 000C and Revision=3 as 03.
    std::ofstream(path) << "[Device]\nType=12\nID=01 02 03 04 05 06 07\nRevision=3\n"
                           "Status=0x8001\nJtagID=\nComponents=4\nLines=7:1\nStartMode=loader\n";
    Sim sim({"--tcp", "0", "--profile", path});
    ASSERT_TRUE(sim.Up());
    Client link(sim);
    EXPECT_EQ(link.Ask(Rec(0x15)), Rec(0x15, 0, "000C") + "\r");
    EXPECT_EQ(link.Ask(Rec(0x26)), Rec(0x26, 0, "03") + "\r");
    EXPECT_EQ(link.Ask(Rec(0x2B)), Rec(0x2B, 0, "8001") + "\r");
    EXPECT_EQ(link.Ask(Rec(0x21, 4, "64")), ".1\r");
    // With Components=4, component 4 answers .1 and component 1 answers .0.
    EXPECT_EQ(link.Ask(Rec(0x21, 1, "64")), ".0\r");
    EXPECT_EQ(link.Ask(Rec(0x2A, 7)), Rec(0x2A, 7, "0001") + "\r");
    std::uint8_t crc = OneWireCrc({1, 2, 3, 4, 5, 6, 7});
    // An empty JtagID leaves only the 7 identifier bytes and their CRC in the reply.
    EXPECT_EQ(link.Ask(Rec(0x16)), Rec(0x16, 0, "01020304050607" + Hex2(crc)) + "\r");
    EXPECT_EQ(sim.Stop(), 0);

    // An application that prompts on its own, for the plain-text hand-over test.
    std::ofstream(path) << "[Device]\nPromptInterval=50\n";
    Sim prompting({"--tcp", "0", "--profile", path});
    ASSERT_TRUE(prompting.Up());
    Client app(prompting);
    // Without any request the application sends ? again and again, at least twice here.
    EXPECT_EQ(app.ReadUntil("\r\n"), "?\r\n");
    EXPECT_EQ(app.ReadUntil("\r\n"), "?\r\n");

    struct Bad {
        std::string text;
    } bad[] = {{"[Device]\nType=70000\n"},
               {"[Device]\nID=01 02\n"},
               {"[Device]\nStartMode=sleep\n"},
               {"[Device]\nLines=3\n"},
               {"[Device]\nBootExtSumLength=0x9000\n"}};
    // Each broken profile stops the simulator before its LISTENING line, with exit status 2.
    for (const auto& b : bad) {
        std::ofstream(path) << b.text;
        Sim broken({"--tcp", "0", "--profile", path});
        EXPECT_FALSE(broken.Up()) << b.text;
        EXPECT_EQ(broken.Wait(), 2) << b.text;
    }
    std::remove(path.c_str());
}

TEST(DevSim, RefusesToBindOutsideLoopback) {
    // Addresses other than loopback, and a host name, are refused with exit status 1 before
    // listening.
    for (const char* address : {"0.0.0.0", "192.168.0.10", "localhost"}) {
        Sim sim({"--tcp", "0", "--bind", address});
        EXPECT_FALSE(sim.Up()) << address;
        EXPECT_EQ(sim.Wait(), 1) << address;
    }
}

TEST(DevSim, FaultsOnDemand) {
    {
        // --silent, --corrupt and --garbage pick the request type 0x15, the 2nd reply and the 3rd
        // reply, as the checks below show.
        Sim sim({"--tcp", "0", "--mode", "loader", "--silent", "15", "--corrupt", "2", "--garbage",
                 "3"});
        ASSERT_TRUE(sim.Up());
        Client link(sim);
        link.Send(Rec(0x15) + "\r");
        EXPECT_EQ(link.Drain(200), ""); // silent for 0x15
        EXPECT_EQ(link.Ask(Rec(0x26)), Rec(0x26, 0, "01") + "\r");
        // The corrupted reply has its leading ':' replaced by '#'.
        EXPECT_EQ(link.Ask(Rec(0x26)), "#" + Rec(0x26, 0, "01").substr(1) + "\r");
        // Third reply: a garbage line first, then the reply itself.
        link.Send(Rec(0x26) + "\r");
        std::string junk = link.ReadUntil("\r\n");
        // The garbage line holds neither ':' nor '.', so it cannot pass for a record or an
        // acknowledgement.
        EXPECT_EQ(junk.find_first_of(":."), std::string::npos) << junk;
        EXPECT_EQ(link.Line(), Rec(0x26, 0, "01") + "\r");
    }
    {
        Sim sim({"--tcp", "0", "--mode", "loader", "--close-after", "2"});
        ASSERT_TRUE(sim.Up());
        {
            Client link(sim);
            EXPECT_EQ(link.Ask(Rec(0x26)), Rec(0x26, 0, "01") + "\r");
            EXPECT_EQ(link.Ask(Rec(0x26)), Rec(0x26, 0, "01") + "\r");
            // After two replies the simulator closes the TCP connection.
            EXPECT_TRUE(link.PeerClosed(2000));
        }
        // A new connection is served again.
        Client again(sim);
        // The next connection is served, so --close-after ends one connection, not the run.
        EXPECT_EQ(again.Ask(Rec(0x26)), Rec(0x26, 0, "01") + "\r");
    }
    {
        // Delayed replies keep their order.
        Sim sim({"--tcp", "0", "--mode", "loader", "--delay", "30"});
        ASSERT_TRUE(sim.Up());
        Client link(sim);
        // Three requests in one write; with --delay each reply comes late but in request order.
        link.Send(Rec(0x26) + "\r" + Rec(0x15) + "\r" + Rec(0x2B) + "\r");
        EXPECT_EQ(link.Line(), Rec(0x26, 0, "01") + "\r");
        EXPECT_EQ(link.Line(), Rec(0x15, 0, "0005") + "\r");
        EXPECT_EQ(link.Line(), Rec(0x2B, 0, "0005") + "\r");
    }
}

TEST(DevSim, BadInputInEveryModeLeavesItServing) {
    // The fixed seed repeats the same junk on every run.
    std::mt19937 rng(11);
    for (const char* mode : {"app", "isp", "loader"}) {
        Sim sim({"--tcp", "0", "--mode", mode});
        ASSERT_TRUE(sim.Up());
        {
            Client link(sim);
            for (int i = 0; i < 200; ++i) {
                std::string junk;
                // Up to 299 random bytes per send, 200 sends, then one 100000-byte line with no
                // end.
                int n = static_cast<int>(rng() % 300);
                for (int j = 0; j < n; ++j)
                    junk += static_cast<char>(rng() % 256);
                link.Send(junk);
            }
            link.Send(std::string(100000, 'x'));
            link.Drain(200);
        }
        // A fresh connection starts clean; the device answers in the mode it is in now.
        Client link(sim);
        // The leading CR ends any partial line; a record request and a ? give a reply in any of
        // the modes the device may now be in.
        link.Send("\r" + Rec(0x26) + "\r");
        link.Send("?");
        std::string reply = link.Drain(300);
        // Only that some reply comes is checked, since the junk may have moved the device to
        // another mode.
        EXPECT_FALSE(reply.empty()) << mode;
        EXPECT_EQ(sim.Stop(), 0) << mode;
    }
}

// The demo installation played against the simulator's default device the way
// the engines talk, with the values the demo scripts hold.
class DevSimDemo : public ::testing::Test {
protected:
    void SetUp() override {
        // Product.ini shows the demo installation was built; without it each demo test fails here.
        ASSERT_TRUE(TIniFile::Load(dir_ + "/Product.ini"))
            << "the demo installation is missing: build the target zentrel-demo";
    }
    std::string Value(const std::string& script, const std::string& section,
                      const std::string& key) {
        auto ini = TIniFile::Load(dir_ + "/" + script);
        // The key must exist; a missing key fails the test and gives an empty value.
        EXPECT_TRUE(ini && ini->ValueExists(section, key))
            << script << " " << section << " " << key;
        return ini ? ini->ReadString(section, key, "") : std::string();
    }
    std::vector<std::string> Lines(const std::string& file) {
        auto lines = ReadTextLines(dir_ + "/" + file);
        EXPECT_TRUE(lines && !lines->empty()) << file;
        return lines ? *lines : std::vector<std::string>();
    }
    std::vector<std::string> List(const std::string& file) {
        auto bytes = ReadFileBytes(dir_ + "/" + file);
        EXPECT_TRUE(bytes) << file;
        // The list files are encoded; Decode gives their lines, and an unreadable file is decoded
        // as empty bytes.
        return TCryptedStringList::Decode(bytes.value_or(""), kListKey, file);
    }
    // Builds the reply to the checksum request carrying hex4, so a value from a script can be
    // compared with a reply.
    static std::string Word(const std::string& hex4) { return Rec(0x17, 0, hex4) + "\r"; }

    const std::string dir_ = std::string(ZENTREL_BUILD_DIR) + "/demo";
};

TEST_F(DevSimDemo, ScriptsAndDataSucceedAgainstTheDefaultDevice) {
    Sim sim({"--tcp", "0"});
    ASSERT_TRUE(sim.Up());
    Client link(sim);

    // Hand-over and break-in; the type the application reports is in the device list.
    link.Send("?");
    std::string dev = link.ReadUntil("\r\n");
    ASSERT_EQ(dev.rfind("DEV", 0), 0u) << dev;
    // Strips DEV and the CR LF: for DEV5 with CR LF, size 6, substr(3, 1) gives the type 5.
    const std::string type = dev.substr(3, dev.size() - 5);
    bool known = false;
    for (const auto& l : List("Dev.lst"))
        known |= l.rfind(type + ",", 0) == 0;
    EXPECT_TRUE(known) << type;
    link.Send("1yU");
    EXPECT_EQ(link.ReadUntil("\r\n"), "yU1\r\n");
    link.Send("254yU");
    EXPECT_EQ(link.ReadUntil("\r\n"), "yU254\r\n");
    link.Send("%");
    EXPECT_EQ(link.ReadUntil("."), ".");
    link.Send(".");
    EXPECT_EQ(link.Line(), ":00000011EF\r");

    // Identifier listed and not locked; a folder for the board revision.
    THexRecord rec;
    ASSERT_TRUE(ParseRecord(link.Ask(Rec(0x16)), rec));
    // The first 16 hex digits are the 7 identifier bytes and their CRC.
    std::string id = RecordDataHex(rec).substr(0, 16);
    bool unlocked = false;
    for (const auto& l : List("ID.lst"))
        unlocked |= l == id + ",3,0";
    EXPECT_TRUE(unlocked) << id;
    ASSERT_TRUE(ParseRecord(link.Ask(Rec(0x26)), rec));
    // The board revision byte names the Rev folder that must hold a script, as the type names the
    // Dev folder.
    EXPECT_TRUE(TIniFile::Load(dir_ + "/Rev" + std::to_string(rec.Data[0]) + "/script.ini"));
    EXPECT_TRUE(TIniFile::Load(dir_ + "/Dev" + type + "/script.ini"));

    // Revision script: restart into the ISP loader, handshake, start the mini loader.
    EXPECT_EQ(link.Ask(Rec(0x2C)), ".1\r");
    link.Send("?");
    EXPECT_EQ(link.ReadUntil("\r\n"), "Synchronized\r\n");
    link.Send("Synchronized\r");
    EXPECT_NE(link.ReadUntil("\r\n").find("OK\r\n"), std::string::npos);
    // The %p value of the Isp section is sent as the handshake line after the synchronization.
    link.Send(Value("Rev1/script.ini", "Isp", "%p") + "\r");
    EXPECT_NE(link.ReadUntil("\r\n").find("OK\r\n"), std::string::npos);
    link.Send("A 0\r");
    EXPECT_NE(link.ReadUntil("\r\n").find("0\r\n"), std::string::npos);
    link.Send("O 71278\r");
    EXPECT_EQ(link.ReadUntil("\r\n"), "0\r\n");
    // The start address is stored in hex in the script and sent in decimal with the G command.
    const auto start = std::stoul(Value("Rev1/script.ini", "Isp", "Ga"), nullptr, 16);
    link.Send("G " + std::to_string(start) + " T\r");
    EXPECT_EQ(link.ReadUntil("\r\n"), "0\r\n");

    // Mini boot file, line kinds as the engine sends them.
    const auto mini = Lines("Rev1/" + Value("Rev1/script.ini", "Boot", "Lm"));
    int blocks = 0;
    for (const auto& l : mini) {
        // Kinds by the first space: no space or a leading one marks a data line, sent with no
        // reply expected; K lines close a block, are sent without their first two characters and
        // get OK; other commands get 0.
        std::size_t space = l.find(' ');
        if (l.empty())
            continue;
        if (space == std::string::npos || space == 0) {
            link.Send(l + "\r");
        } else if (l[0] == 'K') {
            link.Send(l.substr(2) + "\r");
            EXPECT_EQ(link.ReadUntil("\r\n"), "OK\r\n") << l;
            ++blocks;
        } else {
            link.Send(l + "\r");
            EXPECT_EQ(link.ReadUntil("\r\n"), "0\r\n") << l;
        }
    }
    EXPECT_GE(blocks, 2);
    // The byte sum of the accepted blocks must equal the Cd value of the Boot section.
    EXPECT_EQ(link.Ask(":00000017E9"), Word(Value("Rev1/script.ini", "Boot", "Cd")));

    // Extended boot loader, checked with the RAM map of the installation.
    auto map = TIniFile::Load(dir_ + "/RamMapping.ini");
    ASSERT_TRUE(map);
    // The map gives the first and last address of the range, both included, so its length is end -
    // base + 1.
    const auto base = std::stoul(map->ReadString("INFO", "MAP_RAM_ITVECTORS_START", ""));
    const auto end = std::stoul(map->ReadString("INFO", "MAP_FUNC_BOOTEXT2MINI_END", ""));
    const auto boot = Lines("Rev1/" + Value("Rev1/script.ini", "Boot", "Le"));
    EXPECT_EQ(link.Ask(":00000018E8"), ".1\r");
    for (const auto& l : boot)
        ASSERT_EQ(link.Ask(l), ".1\r") << l;
    ASSERT_TRUE(ParseRecord(link.Ask(":00000019E7"), rec));
    std::uint16_t local = ImageChecksum(boot, 0x8000, static_cast<std::uint32_t>(base),
                                        static_cast<std::uint32_t>(end - base + 1));
    // A zero local sum would let a blank upload pass the comparison.
    EXPECT_NE(local, 0);
    EXPECT_EQ(RecordWord(rec, 0), local);

    // Device script: firmware of at least 64 KiB, its checksum, the JTAG vectors.
    const std::string devScript = "Dev" + type + "/script.ini";
    const auto firmware = Lines("Dev" + type + "/" + Value(devScript, "Application", "Th"));
    std::size_t bytes = 0;
    EXPECT_EQ(link.Ask(":0000001DE3"), ".1\r");
    for (const auto& l : firmware) {
        ASSERT_TRUE(ParseRecord(l, rec)) << l;
        // Only data records add to the byte count.
        bytes += rec.RecType == 0 ? rec.Count : 0;
        ASSERT_EQ(link.Ask(l), ".1\r") << l;
    }
    EXPECT_GE(bytes, 65536u);
    // The checksum after the firmware must equal the Ke value of the Application section.
    EXPECT_EQ(link.Ask(":00000017E9"), Word(Value(devScript, "Application", "Ke")));

    const std::string vecName = "Dev" + type + "/" + Value(devScript, "CPLD", "Tj");
    // The .tdo and .mask files share the vector file's stem and hold one line per vector.
    const std::string stem = vecName.substr(0, vecName.rfind('.'));
    const auto vec = Lines(vecName);
    auto tdo = ReadTextLines(dir_ + "/" + stem + ".tdo");
    auto mask = ReadTextLines(dir_ + "/" + stem + ".mask");
    ASSERT_TRUE(tdo && mask);
    ASSERT_EQ(tdo->size(), vec.size());
    ASSERT_EQ(mask->size(), vec.size());
    EXPECT_EQ(link.Ask(":0000001DE3"), ".1\r");
    int checked = 0;
    for (std::size_t i = 0; i < vec.size(); ++i) {
        ASSERT_TRUE(ParseRecord(vec[i], rec));
        std::string reply = link.Ask(vec[i]);
        // Types with bit 0x10 set capture and answer with a record; the others are only
        // acknowledged.
        if (!(rec.RecType & 0x10)) {
            EXPECT_EQ(reply, ".1\r") << i;
            continue;
        }
        THexRecord captured;
        ASSERT_TRUE(ParseRecord(reply, captured)) << reply;
        ASSERT_TRUE(captured.RecType & 0x10);
        const std::string& m = (*mask)[i];
        // An empty mask line leaves that vector's capture unchecked.
        if (m.empty())
            continue;
        // Only the bits set in the mask are compared between the capture and the expected output.
        EXPECT_EQ(AndHex(m, RecordDataHex(captured)), AndHex(m, (*tdo)[i])) << "vector " << i;
        ++checked;
    }
    EXPECT_GT(checked, 0);

    // "Z" restarts the application, so the demo can run again.
    EXPECT_EQ(link.Ask(Rec(0x20)), ".1\r");
    link.Send("?");
    // The restarted application reports the same DEV line as at the start.
    EXPECT_EQ(link.ReadUntil("\r\n"), dev);
}

TEST_F(DevSimDemo, ShippedProfileIsTheDefault) {
    // One simulator uses its built-in device and one the shipped DemoDevice.ini, both in loader
    // mode.
    Sim builtIn({"--tcp", "0", "--mode", "loader"});
    Sim shipped({"--tcp", "0", "--mode", "loader", "--profile", dir_ + "/DemoDevice.ini"});
    ASSERT_TRUE(builtIn.Up() && shipped.Up());
    Client a(builtIn), b(shipped);
    // Each request type, device line and component is asked of both, and the replies must match.
    for (std::uint8_t type : {0x15, 0x16, 0x17, 0x1A, 0x22, 0x26, 0x2B})
        EXPECT_EQ(a.Ask(Rec(type)), b.Ask(Rec(type))) << int(type);
    for (std::uint16_t line : {1, 2, 3})
        EXPECT_EQ(a.Ask(Rec(0x2A, line)), b.Ask(Rec(0x2A, line))) << line;
    for (std::uint16_t comp : {1, 2, 3})
        EXPECT_EQ(a.Ask(Rec(0x21, comp, "64")), b.Ask(Rec(0x21, comp, "64"))) << comp;
}
