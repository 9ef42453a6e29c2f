/*
 * Parses INI text into an ordered list of sections, each holding its entries in file order, and
 * answers look-ups over that list. Load reads the file bytes, FromText drops a UTF-8 byte-order
 * mark and splits the text into lines, and FromLines sorts each trimmed line into comment, header
 * or entry. Every query goes through FindSection and then FindEntry, which are linear scans with
 * case-insensitive comparison that return the first match, so a repeated section or key is
 * answered by its first occurrence.
 */
#include "formats/IniFile.h"

#include "formats/TextFile.h"
#include "formats/Utils.h"

namespace zentrel {

namespace {

const TIniFile::Section* FindSection(const std::vector<TIniFile::Section>& sections,
                                     const std::string& name) {
    // A repeated section name: the first one answers, as with a repeated key.
    for (const auto& s : sections)
        if (SameText(s.Name, name))
            return &s;
    return nullptr;
}

const TIniFile::Entry* FindEntry(const TIniFile::Section& section, const std::string& key) {
    for (const auto& e : section.Entries)
        if (SameText(e.Name, key))
            return &e;
    return nullptr;
}

} // namespace

TIniFile TIniFile::FromText(const std::string& text) {
    std::string_view body = text;
    // The mark is recognised only at the very start of the text. TrimText would not remove these
    // bytes, since they are above space, so without this step they would stay in the first line.
    if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF")
        body.remove_prefix(3);
    return FromLines(SplitLines(std::string(body)));
}

TIniFile TIniFile::FromLines(const std::vector<std::string>& lines) {
    TIniFile ini;
    Section* current = nullptr;
    // The counter advances for every input line, blanks and comments included, so the Line fields
    // match the source's 1-based line numbers.
    int number = 0;
    for (const std::string& raw : lines) {
        ++number;
        std::string line = TrimText(raw);
        if (line.empty() || line[0] == ';')
            continue;
        // A header needs both brackets on the trimmed line. "[]" gives a section with an empty
        // name, and "[a" is read as an ordinary line.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            ini.sections_.push_back(
                {TrimText(std::string_view(line).substr(1, line.size() - 2)), {}, number});
            // The pointer is valid only until the next push_back into sections_, and that happens
            // only at the next header, which replaces it at once.
            current = &ini.sections_.back();
            continue;
        }
        if (!current)
            continue; // lines before the first section belong to none
        Entry e;
        e.Line = number;
        std::size_t eq = line.find('=');
        // A line without "=" is kept as a key with no value. KeyNames still lists it, but
        // ValueExists gives false and ReadString gives the default.
        if (eq == std::string::npos) {
            e.Name = line;
            e.HasValue = false;
        } else {
            // Only the first "=" splits the line, so "a=b=c" yields key "a" with value "b=c", and
            // "=x" yields an empty key.
            e.Name = TrimText(std::string_view(line).substr(0, eq));
            e.Value = TrimText(std::string_view(line).substr(eq + 1));
        }
        current->Entries.push_back(std::move(e));
    }
    return ini;
}

std::optional<TIniFile> TIniFile::Load(const std::string& path) {
    auto bytes = ReadFileBytes(path);
    if (!bytes)
        return std::nullopt;
    return FromText(*bytes);
}

std::vector<std::string> TIniFile::SectionNames() const {
    std::vector<std::string> names;
    for (const auto& s : sections_)
        names.push_back(s.Name);
    return names;
}

bool TIniFile::SectionExists(const std::string& section) const {
    return FindSection(sections_, section) != nullptr;
}

std::vector<std::string> TIniFile::KeyNames(const std::string& section) const {
    std::vector<std::string> names;
    if (const Section* s = FindSection(sections_, section))
        for (const auto& e : s->Entries)
            names.push_back(e.Name);
    return names;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    const Section* s = FindSection(sections_, section);
    const Entry* e = s ? FindEntry(*s, key) : nullptr;
    // A key present without "=" counts as absent here.
    return e && e->HasValue;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    const Section* s = FindSection(sections_, section);
    const Entry* e = s ? FindEntry(*s, key) : nullptr;
    return e && e->HasValue ? e->Value : def;
}

} // namespace zentrel
