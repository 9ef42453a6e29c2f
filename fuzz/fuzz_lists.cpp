// The scrambled list codec, the INI reader and the two lists read from scrambled
// files (identifier list, device list) on arbitrary bytes. The first byte picks
// whether the rest is taken as file bytes as stored or as the plain text of a list.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engines/IDList.h"
#include "formats/CryptedIniFile.h"
#include "formats/CryptedStringList.h"
#include "formats/IniFile.h"
#include "formats/TextFile.h"
#include "sequencer/MachineList.h"

namespace {

void WriteFile(const char* name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool plain = (data[0] & 1) != 0;
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string stored = body;
    if (plain) {
        // A well-formed file around the fuzzed lines reaches the list parsers.
        try {
            stored =
                zentrel::TCryptedStringList::Encode(zentrel::SplitLines(body), zentrel::kListKey);
        } catch (const zentrel::ECryptedFileError&) {
            return 0; // too large for its checksum line
        }
        // A written list always reads back, with its non-empty lines as they were
        // (a run of line ends is one line end in this format).
        std::vector<std::string> lines = zentrel::SplitLines(body);
        std::vector<std::string> back =
            zentrel::TCryptedStringList::Decode(stored, zentrel::kListKey, "f");
        std::erase(lines, std::string());
        std::erase(back, std::string());
        if (back != lines)
            __builtin_trap();
    } else {
        try {
            (void)zentrel::TCryptedStringList::Decode(body, zentrel::kListKey, "f");
        } catch (const zentrel::ECryptedFileError&) {
        }
    }

    zentrel::TIniFile ini = zentrel::TIniFile::FromText(body);
    for (const std::string& section : ini.SectionNames())
        for (const std::string& key : ini.KeyNames(section))
            (void)ini.ReadString(section, key, "");

    WriteFile("fuzz_list.dat", stored);
    zentrel::TIDList ids;
    (void)ids.LoadFromFile("fuzz_list.dat", zentrel::kListKey);
    for (int i = 0; i < ids.Count(); ++i)
        if (ids.IndexOf(ids.Items(i).Identifier) > i)
            __builtin_trap();
    zentrel::TMachineList machines;
    (void)machines.Load("fuzz_list.dat", zentrel::kListKey);
    zentrel::TCryptedIniFile crypted("fuzz_list.dat", zentrel::kListKey);
    try {
        crypted.Reload();
    } catch (const zentrel::ECryptedFileError&) {
    }
    return 0;
}
