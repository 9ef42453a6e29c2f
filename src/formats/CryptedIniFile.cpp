/*
 * Keeps an INI document in memory, backed by a scrambled list file. Reload replaces the document
 * with the file's parsed lines. UpdateFile writes each section's header and its entries, each as
 * name=value or a bare name, followed by a blank line.
 */
#include "formats/CryptedIniFile.h"

#include "formats/CryptedStringList.h"

namespace zentrel {

TCryptedIniFile::TCryptedIniFile(std::string fileName, std::uint8_t key)
    : fileName_(std::move(fileName)), key_(key) {}

void TCryptedIniFile::Reload() {
    TCryptedStringList list;
    list.LoadFromFile(fileName_, key_);
    ini_ = TIniFile::FromLines(list.Lines);
}

void TCryptedIniFile::UpdateFile() {
    TCryptedStringList list;
    for (const auto& section : ini_.Sections()) {
        list.Lines.push_back("[" + section.Name + "]");
        for (const auto& e : section.Entries)
            list.Lines.push_back(e.HasValue ? e.Name + "=" + e.Value : e.Name);
        list.Lines.emplace_back();
    }
    list.SaveToFile(fileName_, key_);
}

} // namespace zentrel
