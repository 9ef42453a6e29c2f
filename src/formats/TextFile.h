#pragma once
// Whole-file reads of 8-bit text.
#include <optional>
#include <string>
#include <vector>

namespace zentrel {

// Reads the whole file; empty when it cannot be opened or read.
std::optional<std::string> ReadFileBytes(const std::string& path);
// Splits at CR, LF or CR LF (one line end each). A final line without line end is
// kept; a trailing line end does not make an extra empty line.
std::vector<std::string> SplitLines(const std::string& text);
// ReadFileBytes then SplitLines; empty optional when the file cannot be read.
std::optional<std::vector<std::string>> ReadTextLines(const std::string& path);

} // namespace zentrel
