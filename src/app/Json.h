#pragma once
// One-line JSON objects for the machine-readable output of zentrel-cli.
#include <cstdint>
#include <string>
#include <string_view>

namespace zentrel {

// The text as a quoted JSON string. Valid UTF-8 passes through; each byte that is
// not part of a valid UTF-8 sequence is taken as Latin-1 and written as \u00XX, so
// the 8-bit texts of the tool always give valid JSON. Control characters are escaped.
std::string JsonString(std::string_view text);

// Builds {"key":value,...} in the order the members are added.
class TJsonObject {
public:
    TJsonObject& Add(std::string_view key, std::string_view value);
    TJsonObject& Add(std::string_view key, const char* value) {
        return Add(key, std::string_view(value));
    }
    TJsonObject& Add(std::string_view key, std::int64_t value);
    TJsonObject& Add(std::string_view key, int value) {
        return Add(key, static_cast<std::int64_t>(value));
    }
    TJsonObject& Add(std::string_view key, bool value);
    std::string Text() const { return "{" + body_ + "}"; }

private:
    void Key(std::string_view key);
    std::string body_;
};

} // namespace zentrel
