#pragma once
// Message formatting for the tool's string table. Arguments are inserted in one
// pass, so a device or script text holding "%s" is never read as a format.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zentrel {

// Replaces each "%s" or "%d" of the pattern, left to right, by the next argument.
// Other characters (and "%%" as a literal "%") are copied.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);

inline std::string ToDec(std::int64_t v) {
    return std::to_string(v);
}

} // namespace zentrel
