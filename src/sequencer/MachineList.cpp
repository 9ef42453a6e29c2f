/*
 * Loads the product's device types from a scrambled list with one "type,altname,name" line per
 * type. Any bad line fails the whole load and leaves the list empty. Lookups by type search in
 * file order.
 */
#include "sequencer/MachineList.h"

#include "formats/CryptedStringList.h"
#include "formats/PathResolve.h"
#include "formats/Text.h"
#include "formats/Utils.h"

namespace zentrel {

// failed clears the items kept so far, so the list is never partly loaded. "12,Alt,Main,more"
// gives type 12, AltName "Alt" and Name "Main"; text after a third comma is dropped.
bool TMachineList::Load(const std::string& path, std::uint8_t key, std::string* why) {
    Clear();
    const auto failed = [&](const std::string& reason) {
        Clear();
        if (why)
            *why = reason;
        return false;
    };
    try {
        if (!FileExists(path))
            return failed("the file does not exist");
        TCryptedStringList list;
        list.LoadFromFile(path, key);
        int number = 0;
        for (const std::string& line : list.Lines) {
            ++number;
            std::size_t c1 = line.find(',');
            std::size_t c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
            if (c2 == std::string::npos)
                return failed(FormatText("line %s: type,name,name expected", {ToDec(number)}));
            auto type = ParseDecimal(std::string_view(line).substr(0, c1));
            if (!type || *type < 0 || *type > 65535)
                return failed(
                    FormatText("line %s: device type 0..65535 expected", {ToDec(number)}));
            std::size_t c3 = line.find(',', c2 + 1);
            TMachine m;
            m.Type = static_cast<std::uint16_t>(*type);
            m.AltName = line.substr(c1 + 1, c2 - c1 - 1);
            m.Name = line.substr(c2 + 1, c3 == std::string::npos ? std::string::npos : c3 - c2 - 1);
            items_.push_back(std::move(m));
        }
        return true;
    } catch (const std::exception& e) {
        // Corrupt file or no memory: a failed load, reported by the caller.
        return failed(e.what());
    } catch (...) {
        return failed("the file cannot be read");
    }
}

// Linear search from the front: with duplicate types the earlier line wins, and -1 means the type
// is absent.
int TMachineList::IndexOfType(std::uint16_t type) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].Type == type)
            return static_cast<int>(i);
    return -1;
}

} // namespace zentrel
