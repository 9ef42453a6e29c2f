// Programming scripts run by zentrel-cli against zentrel-devsim over TCP loopback:
// firmware transfer, extended boot loader, JTAG playback and mini boot command files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/BlockCrc.h"
#include "support_e2e.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using e2e::DeviceId;
using e2e::HexRecord;
using e2e::RandomBytes;
using e2e::ReadText;
using e2e::TProcessResult;
using e2e::TSim;
using e2e::WriteText;

// ---- record and check codes, written out so the test shares no code with either side ----

std::string Hex(const Bytes& bytes) {
    return e2e::HexBytes(bytes);
}

// Intel HEX of bytes placed at base, 16 a record.
std::string HexFile(const Bytes& bytes, std::uint32_t base) {
    std::string out =
        HexRecord(4, 0,
                  {static_cast<std::uint8_t>(base >> 24), static_cast<std::uint8_t>(base >> 16)}) +
        "\r\n";
    for (std::size_t i = 0; i < bytes.size(); i += 16) {
        std::uint32_t a = base + static_cast<std::uint32_t>(i);
        if (i > 0 && (a & 0xFFFF) == 0)
            out += HexRecord(
                       4, 0,
                       {static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16)}) +
                   "\r\n";
        Bytes chunk(bytes.begin() + static_cast<long>(i),
                    bytes.begin() + static_cast<long>(std::min(bytes.size(), i + 16)));
        out += HexRecord(0, static_cast<std::uint16_t>(a), chunk) + "\r\n";
    }
    return out + ":00000001FF\r\n";
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// An installation for the demo device (type 5) whose identifier is listed unlocked;
// each script starts with the hand-over to the boot loader.
class ProgrammingTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = e2e::FreshTestFolder();
        e2e::WriteDemoInstallation(dir, {DeviceId() + ",0,0"});
    }

    TProcessResult Run(int port, const std::string& script, bool verbose = false) {
        WriteText(dir / "script.ini", "[MAIN]\r\n%a=\r\n" + script);
        std::vector<std::string> args;
        if (verbose)
            args.emplace_back("--verbose");
        return e2e::RunCli(dir, port, args, 120000);
    }

    fs::path dir;
};

TEST_F(ProgrammingTest, FirmwareArrivesByteForByteDespiteRefusals) {
    Bytes image = RandomBytes(std::size_t{64} * 1024, 11);
    WriteText(dir / "firm.hex", HexFile(image, 0));
    TSim sim({"--mode", "app", "--refuse", "5", "--seed", "3", "--log", (dir / "sim.log").string(),
              "--dump", (dir / "flash.bin").string()});
    ASSERT_NE(sim.Port, 0);
    TProcessResult r = Run(sim.Port, "Ii=\r\nTh=firm.hex\r\n");
    sim.Stop();
    EXPECT_EQ(r.Status, 0) << r.Output;
    std::string log = ReadText(dir / "sim.log");
    EXPECT_GT(Count(log, "-- refused"), 100); // about 5 % of 4099 lines
    std::string flash = ReadText(dir / "flash.bin");
    ASSERT_EQ(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin(), [](std::uint8_t a, char b) {
        return a == static_cast<std::uint8_t>(b);
    }));
}

TEST_F(ProgrammingTest, ExtendedBootLoaderIsVerifiedByChecksum) {
    WriteText(dir / "ext.hex", HexFile(RandomBytes(0x1000, 12), 0x40000040));
    {
        TSim sim({"--mode", "app"});
        ASSERT_NE(sim.Port, 0);
        TProcessResult r = Run(sim.Port, "Le=ext.hex\r\n");
        EXPECT_EQ(r.Status, 0) << r.Output;
        EXPECT_EQ(r.Output.find("Checksum error"), std::string::npos) << r.Output;
    }
    // A RAM map that sums a shorter window than the device does: the sums differ.
    WriteText(dir / "RamMapping.ini", "[INFO]\r\nMAP_FUNC_BOOTEXT2MINI_END=0x400000FF\r\n");
    TSim sim({"--mode", "app"});
    ASSERT_NE(sim.Port, 0);
    TProcessResult r = Run(sim.Port, "Le=ext.hex\r\n");
    EXPECT_NE(r.Output.find("Checksum error"), std::string::npos) << r.Output;
}

TEST_F(ProgrammingTest, CorruptedJtagCaptureStopsAtItsLine) {
    // Ten vectors; even ones capture (type 0x51), odd ones are only acknowledged
    // (0x41). The device captures the complement of what is shifted in.
    std::string vectors, expected, masks;
    for (int i = 0; i < 10; ++i) {
        Bytes data = RandomBytes(4, 20 + i);
        bool capture = i % 2 == 0;
        vectors += HexRecord(capture ? 0x51 : 0x41, static_cast<std::uint16_t>(i), data) + "\r\n";
        Bytes complement;
        for (auto b : data)
            complement.push_back(static_cast<std::uint8_t>(~b));
        if (i == 6)
            complement[2] ^= 0x10; // the expected data of line 6 are wrong in one bit
        expected += (capture ? Hex(complement) : "") + "\r\n";
        masks += (capture ? "FFFFFFFF" : "") + std::string("\r\n");
    }
    WriteText(dir / "prog.svf", vectors);
    WriteText(dir / "prog.tdo", expected);
    WriteText(dir / "prog.mask", masks);
    TSim sim({"--mode", "app", "--log", (dir / "sim.log").string()});
    ASSERT_NE(sim.Port, 0);
    TProcessResult r = Run(sim.Port, "Ii=\r\nTj=prog.svf\r\n", true);
    sim.Stop();
    EXPECT_NE(r.Output.find("Error while executing SVF line 6."), std::string::npos) << r.Output;
    std::string log = ReadText(dir / "sim.log");
    EXPECT_NE(log.find(HexRecord(0x51, 6, RandomBytes(4, 26))), std::string::npos);
    EXPECT_EQ(log.find(HexRecord(0x41, 7, RandomBytes(4, 27))), std::string::npos) << log;
}

TEST_F(ProgrammingTest, MiniBootBlocksAreResentUntilTheDeviceAcceptsThem) {
    // Eight blocks of four 16-byte data lines, each closed by its check line.
    const std::uint32_t base = 0x40001000;
    Bytes all = RandomBytes(std::size_t{8} * 64, 13);
    std::string file = "A 40001000\r\n";
    for (std::ptrdiff_t block = 0; block < 8; ++block) {
        Bytes bytes(all.begin() + block * 64, all.begin() + (block + 1) * 64);
        for (std::ptrdiff_t line = 0; line < 4; ++line)
            file += Hex(Bytes(bytes.begin() + line * 16, bytes.begin() + (line + 1) * 16)) + "\r\n";
        char check[16];
        std::snprintf(check, sizeof check, "K *%04X\r\n", BlockCrc(bytes));
        file += check;
    }
    WriteText(dir / "boot.txt", file);
    TSim sim({"--mode", "app", "--refuse", "30", "--seed", "5", "--log", (dir / "sim.log").string(),
              "--dump-ram", (dir / "ram.bin").string()});
    ASSERT_NE(sim.Port, 0);
    TProcessResult r = Run(sim.Port, "Lm=boot.txt\r\n");
    sim.Stop();
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_GT(Count(ReadText(dir / "sim.log"), "-- refused"), 0);
    std::string ram = ReadText(dir / "ram.bin");
    ASSERT_EQ(ram.size(), all.size()) << "RAM from 0x" << std::hex << base;
    EXPECT_TRUE(std::equal(all.begin(), all.end(), ram.begin(), [](std::uint8_t a, char b) {
        return a == static_cast<std::uint8_t>(b);
    }));
}

} // namespace
} // namespace zentrel
