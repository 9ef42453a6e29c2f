// Maintenance of the scrambled list files of an installation and reading of link
// trace files.
//   zentrel-lst [--key N] encode IN OUT   plain text file -> scrambled list
//   zentrel-lst [--key N] decode FILE     prints the lines
//   zentrel-lst [--key N] check FILE      verifies the checksum
//   zentrel-lst trace FILE                prints a trace file in plain text
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "formats/CryptedStringList.h"
#include "formats/TextFile.h"
#include "formats/Utils.h"
#include "formats/UtilsConvert.h"

using namespace zentrel;

namespace {

const char* const kUsage =
    "Usage: zentrel-lst [--key N] encode IN OUT | decode FILE | check FILE | trace FILE\n"
    "\n"
    "Maintains the scrambled list files of a Zentrel installation (device list,\n"
    "revision list, identifier list) and prints the link trace files of the tool.\n"
    "\n"
    "  encode IN OUT   scrambles the plain text file IN into the list file OUT\n"
    "  decode FILE     prints the lines of a list file\n"
    "  check FILE      verifies a list file's checksum\n"
    "  trace FILE      prints a trace file (temp_*.dat) in plain text\n"
    "  --key N         scrambling key 0..255, decimal or 0x hex (default 181)\n"
    "  -h, --help      show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 the file could not be read or written, 2 bad command line.\n";

// Command-line errors exit with 2, while Fail returns 1 for files that cannot be read or written,
// as the usage text states.
constexpr int kExitUsage = 2;

int Fail(const std::string& message) {
    std::fprintf(stderr, "zentrel-lst: %s\n", message.c_str());
    return 1;
}

// The message is followed by the full usage text, both on stderr.
int Usage(const std::string& message) {
    std::fprintf(stderr, "zentrel-lst: %s\n\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// A trace starts with a comment of sent text or a link-kind header; anything else
// decoded would be noise.
bool LooksLikeTrace(const std::string& text) {
    // rfind(x, 0) == 0 is a prefix test, because the search may only start at position 0; an empty
    // file counts as a trace.
    return text.empty() || text.rfind("/*", 0) == 0 || text.rfind("\r\n/*", 0) == 0;
}

std::optional<std::uint8_t> ParseKey(const std::string& text) {
    std::optional<std::int64_t> v;
    // The "0x" path needs at least one digit after the prefix; "0x" alone has size 2 and goes to
    // ParseDecimal instead.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::string_view digits = std::string_view(text).substr(2);
        // At most two hex digits are allowed, so "0x1ff" is rejected before conversion, while
        // "0xB5" gives 181.
        bool ok = digits.size() <= 2;
        for (char c : digits)
            ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
        if (ok)
            v = HexToInt(digits);
    } else {
        v = ParseDecimal(text);
    }
    // This range test also catches decimal values such as 256 or -1.
    if (!v || *v < 0 || *v > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(*v);
}

bool WriteAll(std::FILE* f, const std::string& bytes) {
    // A short write counts as failure.
    return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

// Trace files: each byte XORed with a counter that starts at 0xC3.
std::string Untrace(const std::string& bytes) {
    std::string out = bytes;
    std::uint8_t k = 0xC3;
    // The uint8_t counter wraps: byte 60 is XORed with 0xFF and byte 61 with 0x00. Applying the
    // same pass twice restores the input.
    for (char& c : out)
        c = static_cast<char>(static_cast<std::uint8_t>(c) ^ k++);
    return out;
}

int Run(const std::vector<std::string>& argsIn) {
    std::uint8_t key = kListKey;
    std::vector<std::string> args;
    // This first pass answers help and version wherever they stand, before any other check, so
    // "--key bad --help" still prints the help.
    for (const std::string& arg : argsIn) {
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("zentrel-lst %s\n", ZENTREL_VERSION_TEXT);
            return 0;
        }
    }
    // The second pass lets --key consume the next argument; when --key is given twice, the last
    // one wins.
    for (std::size_t i = 0; i < argsIn.size(); ++i) {
        if (argsIn[i] == "--key") {
            if (i + 1 >= argsIn.size())
                return Usage("--key needs a value");
            auto k = ParseKey(argsIn[++i]);
            if (!k)
                return Usage("invalid key '" + argsIn[i] + "' (0..255, decimal or 0x hex)");
            key = *k;
        } else if (argsIn[i].size() > 1 && argsIn[i][0] == '-') {
            return Usage("unknown option '" + argsIn[i] + "'");
        } else {
            args.push_back(argsIn[i]);
        }
    }
    if (args.empty())
        return Usage("a command is needed");
    const std::string& cmd = args[0];
    if (cmd == "encode" && args.size() == 3) {
        auto lines = ReadTextLines(args[1]);
        if (!lines)
            return Fail("Cannot open file '" + args[1] + "'");
        std::string bytes = TCryptedStringList::Encode(*lines, key);
        std::FILE* f = std::fopen(args[2].c_str(), "wb");
        if (!f)
            return Fail("Cannot create file '" + args[2] + "'");
        bool ok = WriteAll(f, bytes);
        // fclose runs even after a failed write, and its own failure also counts as a write error,
        // since buffered data is only flushed at close.
        ok = std::fclose(f) == 0 && ok;
        return ok ? 0 : Fail("Cannot write file '" + args[2] + "'");
    }
    if ((cmd == "decode" || cmd == "check") && args.size() == 2) {
        TCryptedStringList list;
        list.LoadFromFile(args[1], key);
        // check prints the line count and the checksum held by the list after loading, and returns
        // 0.
        if (cmd == "check") {
            std::printf("%s: %zu lines, checksum %u\n", args[1].c_str(), list.Lines.size(),
                        static_cast<unsigned>(list.Checksum));
            return 0;
        }
        std::string out;
        // Each line gets a "\n", the last one included.
        for (const std::string& line : list.Lines)
            out += line + "\n";
        return WriteAll(stdout, out) ? 0 : Fail("cannot write the output");
    }
    if (cmd == "trace" && args.size() == 2) {
        auto bytes = ReadFileBytes(args[1]);
        if (!bytes)
            return Fail("Cannot open file '" + args[1] + "'");
        const std::string text = Untrace(*bytes);
        // The content test is made on the untraced text, because the raw bytes carry no
        // recognisable start.
        if (!LooksLikeTrace(text))
            return Fail("'" + args[1] +
                        "' is not a trace file (it does not begin as a trace does)");
        return WriteAll(stdout, text) ? 0 : Fail("cannot write the output");
    }
    // A known command with the wrong number of file names gets its own message, rather than the
    // unknown-command one.
    if (cmd == "encode" || cmd == "decode" || cmd == "check" || cmd == "trace")
        return Usage("wrong number of file names for '" + cmd + "'");
    return Usage("unknown command '" + cmd + "'");
}

} // namespace

int main(int argc, char** argv) {
    // Any exception escaping Run is reported through Fail and exits with status 1.
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        return Fail(e.what());
    } catch (...) {
        return Fail("unexpected error");
    }
}
