#pragma once
// In-memory INI text. Section and key look-ups are case-insensitive; keys keep
// file order; a repeated key is listed each time but yields its first value; lines
// starting with ";" are comments; blanks around names and values are dropped; no
// length limits; LF or CR LF; a UTF-8 byte-order mark is skipped.
#include <optional>
#include <string>
#include <vector>

namespace zentrel {

class TIniFile {
public:
    struct Entry {
        std::string Name;
        std::string Value;
        bool HasValue = true; // false for a line without "="
        int Line = 0;         // 1-based line of the text it came from
    };
    struct Section {
        std::string Name;
        std::vector<Entry> Entries;
        int Line = 0; // 1-based line of its header
    };

    TIniFile() = default;
    // Parses the text (whole file content).
    static TIniFile FromText(const std::string& text);
    // Parses a list of lines.
    static TIniFile FromLines(const std::vector<std::string>& lines);
    // Reads a file; empty optional when it cannot be read.
    static std::optional<TIniFile> Load(const std::string& path);

    std::vector<std::string> SectionNames() const; // file order
    bool SectionExists(const std::string& section) const;
    std::vector<std::string> KeyNames(const std::string& section) const; // file order, repeats kept
    bool ValueExists(const std::string& section, const std::string& key) const;
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    const std::vector<Section>& Sections() const { return sections_; }
    std::vector<Section>& Sections() { return sections_; }

private:
    std::vector<Section> sections_;
};

} // namespace zentrel
