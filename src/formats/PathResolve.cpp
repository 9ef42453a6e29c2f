/*
 * Maps installation paths written with Windows conventions onto the local file system, and offers
 * text helpers that split and join such paths. ResolveInstallPath normalises backslashes and tries
 * the path as it stands. If that fails, it rebuilds the path one component at a time, replacing
 * each missing component by a case-insensitive match from FindCaseInsensitive. FileExists and
 * DirectoryExists test the resolved result, while the Extract and ChangeFileExt helpers work on
 * the text alone and accept either separator.
 */
#include "formats/PathResolve.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "formats/Utils.h"

namespace zentrel {

namespace fs = std::filesystem;

namespace {

bool IsSep(char c) {
    return c == '/' || c == '\\';
}

bool Exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(fs::path(p), ec);
}

// Name in folder `dir` equal to `name` ignoring case; the smallest such name so the
// choice does not depend on directory order. Empty when there is none.
std::string FindCaseInsensitive(const std::string& dir, const std::string& name) {
    std::error_code ec;
    // An empty folder part stands for the first component of a relative path, which is looked up
    // in the current folder.
    fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec);
    if (ec)
        return {};
    std::string best;
    // Incrementing with an error code avoids exceptions; an error ends the scan with the best
    // match found so far.
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        std::string candidate = it->path().filename().string();
        // Example: if both "Data" and "DATA" are present, a look-up for "data" takes "DATA", the
        // smaller in byte order.
        if (SameText(candidate, name) && (best.empty() || candidate < best))
            best = candidate;
    }
    return best;
}

} // namespace

std::string NormalizeSeparators(const std::string& path) {
    std::string out = path;
    for (char& c : out)
        if (c == '\\')
            c = kPathSep;
    return out;
}

std::string ResolveInstallPath(const std::string& path) {
    std::string norm = NormalizeSeparators(path);
    // A path that exists as given skips the per-component walk and its folder scans.
    if (norm.empty() || Exists(norm))
        return norm;
    // Walk the components, keeping exact names and replacing missing ones by a
    // case-insensitive match in the folder built so far.
    std::string built;
    std::size_t pos = 0;
    // A leading separator is kept as the root, so later components are looked up under "/".
    if (norm[0] == kPathSep) {
        built = "/";
        pos = 1;
    }
    while (pos <= norm.size()) {
        std::size_t next = norm.find(kPathSep, pos);
        if (next == std::string::npos)
            next = norm.size();
        std::string comp = norm.substr(pos, next - pos);
        // Empty, "." and ".." components are copied without any look-up. An empty component comes
        // from doubled or trailing separators.
        if (comp.empty() || comp == "." || comp == "..") {
            built += comp;
        } else {
            std::string exact = built + comp;
            if (!Exists(exact)) {
                std::string match = FindCaseInsensitive(built, comp);
                // A single component with no match gives up on resolution and returns the whole
                // normalised path, not a partly resolved one.
                if (match.empty())
                    return norm;
                comp = match;
            }
            built += comp;
        }
        if (next < norm.size())
            built += kPathSep;
        // The loop runs while pos <= size, so a path ending in a separator still processes one
        // empty last component.
        pos = next + 1;
    }
    return built;
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::path(ResolveInstallPath(path)), ec);
}

bool DirectoryExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(fs::path(ResolveInstallPath(path)), ec);
}

std::string ExtractFilePath(const std::string& path) {
    // Either separator counts here, because the text may not be normalised.
    for (std::size_t i = path.size(); i > 0; --i)
        if (IsSep(path[i - 1]))
            return path.substr(0, i);
    return {};
}

std::string ExtractFileName(const std::string& path) {
    return path.substr(ExtractFilePath(path).size());
}

std::string IncludeTrailingPathDelimiter(const std::string& dir) {
    if (dir.empty() || IsSep(dir.back()))
        return dir;
    return dir + kPathSep;
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    std::size_t nameStart = ExtractFilePath(path).size();
    // A dot in the folder part is not an extension: "dir.v1/name" with ".tdo" becomes
    // "dir.v1/name.tdo".
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        return path + ext;
    return path.substr(0, dot) + ext;
}

} // namespace zentrel
