/*
 * Loads the identifier list from a scrambled list file whose last line is the list version and
 * whose other lines each read identifier,option,locked. LoadFromFile clears the list first, then
 * appends entries line by line and stops at the first bad line. IndexOf and IsLocked search the
 * entries linearly.
 */
#include "engines/IDList.h"

#include <limits>
#include <optional>

#include "formats/CryptedStringList.h"
#include "formats/PathResolve.h"
#include "formats/Text.h"
#include "formats/Utils.h"

namespace zentrel {

namespace {

// Every comma splits, and empty fields are kept: "a,,b" gives three fields, and a line with no
// comma gives one field.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = line.find(',', start);
        if (comma == std::string::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

// A number (non-zero is true) or True/False in any letter case.
std::optional<bool> ParseLocked(const std::string& text) {
    if (SameText(text, "True"))
        return true;
    if (SameText(text, "False"))
        return false;
    // Any decimal counts, so "2" reads as locked and "0" as unlocked.
    if (auto n = ParseDecimal(text))
        return *n != 0;
    return std::nullopt;
}

} // namespace

bool TIDList::LoadFromFile(const std::string& fileName, std::uint8_t key, std::string* why) {
    Clear();
    const auto failed = [why](const std::string& reason) {
        if (why)
            *why = reason;
        return false;
    };
    try {
        if (!FileExists(fileName))
            return failed("the file does not exist");
        TCryptedStringList list;
        // Throws ECryptedFileError (a std::runtime_error) on an unreadable or unverified file,
        // which the std::exception handler below reports.
        list.LoadFromFile(fileName, key);
        if (list.Lines.empty())
            return failed("the file has no version line");
        auto version = ParseDecimal(list.Lines.back());
        // The version must parse and fit in int32.
        if (!version || *version < std::numeric_limits<std::int32_t>::min() ||
            *version > std::numeric_limits<std::int32_t>::max())
            return failed(FormatText("line %s: the last line must be the list's version number",
                                     {ToDec(list.Lines.size())}));
        listVersion_ = static_cast<std::int32_t>(*version);
        list.Lines.pop_back();
        int number = 0;
        for (const std::string& line : list.Lines) {
            // Counts from 1 over the entry lines, which come before the version line, so each
            // number matches the line's place in the file.
            ++number;
            std::vector<std::string> f = SplitFields(line);
            if (f.size() < 3)
                return failed(
                    FormatText("line %s: identifier,option,locked expected", {ToDec(number)}));
            auto option = ParseDecimal(f[1]);
            auto locked = ParseLocked(f[2]);
            // The range check comes before the cast, so no option value is truncated; fields after
            // the third are ignored.
            if (!option || *option < 0 || *option > 65535 || !locked)
                return failed(FormatText(
                    "line %s: option 0..65535 and locked True/False or a number expected",
                    {ToDec(number)}));
            // The identifier is taken exactly as written, and duplicates are kept, so IndexOf
            // returns the first one.
            items_.emplace_back(f[0], *locked, static_cast<std::uint16_t>(*option));
        }
        return true;
    } catch (const std::exception& e) {
        // Corrupt file or no memory: reported as a failed load, never raised.
        return failed(e.what());
    } catch (...) {
        return failed("the file cannot be read");
    }
}

int TIDList::IndexOf(const std::string& identifier) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].Identifier == identifier)
            return static_cast<int>(i);
    return -1;
}

bool TIDList::IsLocked(const std::string& identifier) const {
    int i = IndexOf(identifier);
    // An unknown identifier reads as not locked.
    return i >= 0 && items_[static_cast<std::size_t>(i)].Locked;
}

void TIDList::Clear() {
    items_.clear();
    listVersion_ = 0;
}

} // namespace zentrel
