// Command-line path arguments and address texts from settings files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/CommandLine.h"
#include "formats/PathResolve.h"
#include "formats/Utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto octets = zentrel::IsValidIPv4(text)) {
        // Accepted text round-trips through its octets.
        if (zentrel::IsValidIPv4(zentrel::IPv4Text(*octets)) != octets)
            __builtin_trap();
    }
    zentrel::TResolvedPath p = zentrel::ResolveArgumentPath(text, "/nonexistent-cwd");
    // Backslashes are separators: none is left in the resolved path.
    if (p.Path.empty() || p.Path.find('\\') != std::string::npos)
        __builtin_trap();
    (void)zentrel::ParseCommandLine({text, "-c=" + text}, "/nonexistent-cwd");
    (void)zentrel::ResolveInstallPath(text);
    (void)zentrel::ChangeFileExt(text, ".tdo");
    (void)zentrel::ParseDecimal(text);
    return 0;
}
