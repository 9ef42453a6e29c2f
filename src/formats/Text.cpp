/*
 * Fills a message pattern in one left-to-right scan, copying pattern characters and inserting the
 * next argument for each "%s" or "%d".
 */
#include "formats/Text.h"

namespace zentrel {

std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // A lone "%" at the end, or one followed by any other character, is copied as it stands. A
        // "%s" with no argument left is dropped.
        if (c == '%' && i + 1 < pattern.size()) {
            char f = pattern[i + 1];
            if (f == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (f == 's' || f == 'd') {
                if (next != args.end())
                    out.append(*next++);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace zentrel
