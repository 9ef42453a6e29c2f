#include "formats/SVF.h"

#include <utility>

#include "formats/UtilsConvert.h"

namespace zentrel {

std::string ReverseHexBytes(std::string_view text) {
    std::string out(text);
    const std::size_t len = out.size();
    // 1-based group start p swaps with the group ending at len - p + 1.
    for (std::size_t p = 1; p < len / 2; p += 2) {
        std::size_t a = p - 1;       // 0-based start of the front group
        std::size_t b = len - p - 1; // 0-based start of the back group
        std::swap(out[a], out[b]);
        std::swap(out[a + 1], out[b + 1]);
    }
    return out;
}

std::string AndHex(std::string_view mask, std::string_view value) {
    if (mask.size() != value.size())
        return std::string(value);
    std::string out(value.size(), '0');
    for (std::size_t i = 0; i < value.size(); ++i)
        out[i] =
            NibbleToHex(static_cast<unsigned>(HexDigitValue(mask[i]) & HexDigitValue(value[i])));
    return out;
}

} // namespace zentrel
