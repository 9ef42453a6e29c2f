// Writes the generated data files of the demo installation: firmware and
// extended boot loader images, the mini boot command file and the JTAG vector
// set. The output is the same on every run, so the checksums written in the demo
// scripts stay valid.
//   zentrel-demo-gen OUTDIR   (OUTDIR/Dev5 and OUTDIR/Rev1 must exist)
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "formats/BlockCrc.h"
#include "formats/IntelHex.h"

using namespace zentrel;

namespace {

std::string Hex2(unsigned v) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    for (std::uint8_t b : bytes)
        s += Hex2(b);
    return s;
}

std::vector<std::uint8_t> Bytes(std::mt19937& rng, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng() >> 24);
    return out;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& l : lines)
        out << l << "\r\n";
    out.close();
    if (!out)
        std::cerr << "zentrel-demo-gen: cannot write " << path << "\n";
    return static_cast<bool>(out);
}

// Intel HEX of an image at base, 32 bytes a record, type 4 records per 64 KiB.
std::vector<std::string> HexFile(const std::vector<std::uint8_t>& image, std::uint32_t base) {
    std::vector<std::string> lines;
    std::uint32_t upper = 0xFFFFFFFF;
    for (std::size_t off = 0; off < image.size(); off += 32) {
        std::uint32_t addr = base + static_cast<std::uint32_t>(off);
        if ((addr >> 16) != upper) {
            upper = addr >> 16;
            lines.push_back(MakeRecord(4, 0, Hex2(upper >> 8) + Hex2(upper)));
        }
        std::size_t n = std::min<std::size_t>(32, image.size() - off);
        std::vector<std::uint8_t> chunk(image.begin() + static_cast<long>(off),
                                        image.begin() + static_cast<long>(off + n));
        lines.push_back(MakeRecord(0, static_cast<std::uint16_t>(addr), Hex(chunk)));
    }
    lines.emplace_back(":00000001FF");
    return lines;
}

unsigned Sum16(const std::vector<std::uint8_t>& bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes)
        sum += b;
    return sum & 0xFFFF;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zentrel-demo-gen OUTDIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    std::mt19937 rng(2025);
    bool ok = true;

    // Firmware: 72 KiB of flash from address 0, so the file crosses a 64 KiB page.
    std::vector<std::uint8_t> firmware = Bytes(rng, std::size_t{72} * 1024);
    const std::string banner = "Zentrel demo firmware 1.02";
    std::copy(banner.begin(), banner.end(), firmware.begin() + 0x100);
    ok &= WriteLines(dir + "/Dev5/Firmware.hex", HexFile(firmware, 0));

    // Extended boot loader: vectors at 0x40000000 and code from 0x40000040, well
    // inside the checked window that ends at 0x400074FF.
    std::vector<std::uint8_t> bootExt = Bytes(rng, 0x1800);
    ok &= WriteLines(dir + "/Rev1/BootExt.hex", HexFile(bootExt, 0x40000000));

    // Mini boot command file: erase, load address, four blocks of eight 32-byte
    // data lines each closed by "K *" and the block's CRC-16, then the start.
    std::vector<std::string> mini{"E 40007580 800", "A 40007580"};
    std::vector<std::uint8_t> miniAll;
    for (int block = 0; block < 4; ++block) {
        std::vector<std::uint8_t> blockBytes;
        for (int line = 0; line < 8; ++line) {
            auto data = Bytes(rng, 32);
            mini.push_back(Hex(data));
            blockBytes.insert(blockBytes.end(), data.begin(), data.end());
        }
        char check[16];
        std::snprintf(check, sizeof check, "K *%04X", BlockCrc(blockBytes));
        mini.emplace_back(check);
        miniAll.insert(miniAll.end(), blockBytes.begin(), blockBytes.end());
    }
    mini.emplace_back("J 40007580");
    ok &= WriteLines(dir + "/Rev1/MiniBoot.txt", mini);

    // JTAG vectors: type 0x40 shifts without capture, type 0x50 shifts and returns
    // the captured bits (on the demo device: the complement of the bits sent).
    std::vector<std::string> vec, tdo, mask;
    for (int i = 0; i < 24; ++i) {
        auto data = Bytes(rng, 4 + static_cast<std::size_t>(i % 3) * 2);
        const bool capture = i % 2 == 1;
        vec.push_back(MakeRecord(capture ? 0x50 : 0x40, static_cast<std::uint16_t>(i), Hex(data)));
        if (!capture) {
            tdo.emplace_back();
            mask.emplace_back();
            continue;
        }
        std::vector<std::uint8_t> expected;
        expected.reserve(data.size());
        for (std::uint8_t b : data)
            expected.push_back(static_cast<std::uint8_t>(~b));
        std::string m(expected.size() * 2, 'F');
        if (i % 4 == 3) {
            // Bits outside the mask are not compared: spoil one digit there.
            m[1] = '0';
            expected[0] = static_cast<std::uint8_t>(expected[0] ^ 0x0F);
        }
        tdo.push_back(Hex(expected));
        mask.push_back(m);
    }
    ok &= WriteLines(dir + "/Dev5/Logic.vec", vec);
    ok &= WriteLines(dir + "/Dev5/Logic.tdo", tdo);
    ok &= WriteLines(dir + "/Dev5/Logic.mask", mask);

    char info[128];
    std::snprintf(info, sizeof info, "firmware sum %04X, boot checksum %04X\n", Sum16(firmware),
                  Sum16(miniAll));
    std::cout << info;
    return ok ? 0 : 1;
}
