// Record validation and decoding on arbitrary text, and the image builder on
// arbitrary files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/IntelHex.h"
#include "formats/TextFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    zentrel::THexRecord rec;
    bool valid = zentrel::IsValidRecord(text);
    bool parsed = zentrel::ParseRecord(text, rec);
    if (parsed && !valid)
        __builtin_trap();
    if (parsed) {
        // A decoded record rebuilds to a line that decodes to the same record.
        std::string again =
            zentrel::MakeRecord(rec.RecType, rec.Address, zentrel::RecordDataHex(rec));
        zentrel::THexRecord back;
        if (!zentrel::ParseRecord(again, back) || back.Count != rec.Count ||
            back.Address != rec.Address || back.RecType != rec.RecType)
            __builtin_trap();
        (void)zentrel::RecordWord(rec, 0);
    }
    std::vector<std::string> lines = zentrel::SplitLines(text);
    (void)zentrel::ImageChecksum(lines, 0x8000, 0x40000000, 0x7500);
    (void)zentrel::ImageChecksum(lines, 64, 0, 64);
    return 0;
}
