/*
 * Reads whole files into memory and splits text into lines. ReadFileBytes resolves the path with
 * ResolveInstallPath, accepts only regular files and reads in fixed-size chunks. SplitLines cuts
 * the bytes at line ends, and ReadTextLines chains the two.
 */
#include "formats/TextFile.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "formats/PathResolve.h"

namespace zentrel {

std::optional<std::string> ReadFileBytes(const std::string& path) {
    // Installation files may carry Windows spelling; resolve before opening.
    std::string resolved = ResolveInstallPath(path);
    // Only regular files: a folder fails, and a pipe or device could block or never end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(resolved, ec))
        return std::nullopt;
    std::FILE* f = std::fopen(resolved.c_str(), "rb");
    if (!f)
        return std::nullopt;
    std::string out;
    char chunk[65536];
    for (;;) {
        // A short read ends the loop, whether it comes from end of file or from an error; ferror
        // below tells the two apart.
        std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        out.append(chunk, n);
        if (n < sizeof chunk)
            break;
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return std::nullopt;
    return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0, i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text, start, i - start);
            // CR followed by LF is a single line end, while a lone CR or LF each ends a line, so
            // "a\r\rb" gives "a", "" and "b".
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // Only text after the last line end makes a final line, so "a\n" gives one line.
    if (start < n)
        lines.emplace_back(text, start, n - start);
    return lines;
}

std::optional<std::vector<std::string>> ReadTextLines(const std::string& path) {
    auto bytes = ReadFileBytes(path);
    if (!bytes)
        return std::nullopt;
    return SplitLines(*bytes);
}

} // namespace zentrel
