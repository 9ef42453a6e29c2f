#pragma once
// File names of an installation, which may have been made on Windows: a backslash
// is a path separator, and a name missing under its exact spelling is looked up
// case-insensitively in its folder (each folder component likewise).
#include <string>

namespace zentrel {

constexpr char kPathSep = '/';

// Backslashes become slashes.
std::string NormalizeSeparators(const std::string& path);
// The existing file or folder the path names, trying exact names first and then a
// case-insensitive match per component; the normalised path unchanged when none.
std::string ResolveInstallPath(const std::string& path);
bool FileExists(const std::string& path);      // regular file (after resolving)
bool DirectoryExists(const std::string& path); // folder (after resolving)
// Folder part up to and including the last separator ("" when none).
std::string ExtractFilePath(const std::string& path);
// Name part after the last separator.
std::string ExtractFileName(const std::string& path);
// Appends a separator when the text does not end with one (empty stays empty).
std::string IncludeTrailingPathDelimiter(const std::string& dir);
// Replaces the extension of the name part (".svf" -> ".tdo"); appends when none.
std::string ChangeFileExt(const std::string& path, const std::string& ext);

} // namespace zentrel
