/*
 * Small text helpers: IPv4 dotted-quad parsing and printing, decimal parsing with overflow checks,
 * and ASCII-only case handling and trimming. Case folding touches only A–Z and a–z, so all other
 * bytes compare and convert unchanged.
 */
#include "formats/Utils.h"

#include <limits>

namespace zentrel {

std::optional<std::array<std::uint8_t, 4>> IsValidIPv4(std::string_view text) {
    std::array<std::uint8_t, 4> octets{};
    std::size_t part = 0, pos = 0;
    for (;;) {
        std::size_t dot = text.find('.', pos);
        std::string_view piece =
            text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        // A fifth piece, or an empty one (as in "1..2.3" or a leading or trailing dot), rejects
        // the text.
        if (part >= 4 || piece.empty())
            return std::nullopt;
        unsigned value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
            // The range is checked after each digit, so a long run of digits fails before value
            // could overflow. Leading zeros are allowed: "010" gives 10.
            if (value > 255)
                return std::nullopt;
        }
        octets[part++] = static_cast<std::uint8_t>(value);
        if (dot == std::string_view::npos)
            break;
        pos = dot + 1;
    }
    if (part != 4)
        return std::nullopt;
    return octets;
}

std::string IPv4Text(const std::array<std::uint8_t, 4>& octets) {
    return std::to_string(octets[0]) + '.' + std::to_string(octets[1]) + '.' +
           std::to_string(octets[2]) + '.' + std::to_string(octets[3]);
}

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulate as a negative number so INT64_MIN fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        int d = c - '0';
        // value * 10 - d must stay at or above kMin. Division truncates toward zero, so for these
        // non-positive values the bound is exact. Example: value -922337203685477580 with d = 8
        // passes and yields exactly kMin.
        if (value < (kMin + d) / 10)
            return std::nullopt;
        value = value * 10 - d;
    }
    if (negative)
        return value;
    // Without a minus sign, the magnitude 9223372036854775808 cannot be negated into int64_t.
    if (value == kMin)
        return std::nullopt;
    return -value;
}

namespace {
char Lower(char c) {
    // Only ASCII letters change, and bytes above 127 pass through unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
} // namespace

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

std::string UpperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = Upper(c);
    return out;
}

std::string LowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = Lower(c);
    return out;
}

std::string TrimText(std::string_view s) {
    std::size_t b = 0, e = s.size();
    // Every byte up to and including space counts as blank, so control characters such as tab and
    // CR are trimmed too.
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

} // namespace zentrel
