/*
 * Pure helpers for the sequencer: a rounded percentage for the progress bars, the raw mode and
 * baud rate used to reopen the link, and parsing of an instruction key into its letter and
 * modifier. A key that starts with a particular two-byte prefix counts that prefix as a single
 * letter, reported as kDelayLetter.
 */
#include "sequencer/SequenceurUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engines/GestProg.h"

namespace zentrel {

namespace {

// True when the key starts with the two bytes 0xC2 0xA3, which the parsers treat as one letter.
bool StartsWithUtf8Delay(const std::string& key) {
    return key.size() >= 2 && static_cast<unsigned char>(key[0]) == 0xC2 &&
           static_cast<unsigned char>(key[1]) == 0xA3;
}

} // namespace

// A non-positive maximum gives 0. For example, position 3 and maximum 8 give 37.5, which nearbyint
// rounds to 38.
int RoundedPercent(std::int32_t position, std::int32_t maximum) {
    if (maximum <= 0)
        return 0;
    // 64-bit product: a large transfer must not wrap into a negative percentage.
    const double percent = std::nearbyint(static_cast<double>(std::int64_t{position} * 100) /
                                          static_cast<double>(maximum));
    return static_cast<int>(std::clamp<double>(percent, std::numeric_limits<int>::min(),
                                               std::numeric_limits<int>::max()));
}

// TCP ignores medium: fast or rawSlow gives raw at 115200, otherwise not raw at 9600. For other
// links, fast with medium gives raw at 19200, fast alone gives raw at 115200, rawSlow gives raw at
// 9600, and neither gives not raw at 9600.
TReopenVariant ChooseReopenVariant(TConnectionType type, bool fast, bool medium, bool rawSlow) {
    constexpr TReopenVariant A{true, 115200}, B{true, 19200}, C{true, 9600}, D{false, 9600};
    if (type == TConnectionType::ctTCP)
        return fast || rawSlow ? A : D;
    if (fast)
        return medium ? B : A;
    return rawSlow ? C : D;
}

char InstructionLetter(const std::string& key) {
    if (key.empty())
        return ' ';
    return StartsWithUtf8Delay(key) ? kDelayLetter : key[0];
}

// The modifier is the character after the letter, unless it is absent or a digit. For example,
// "X5" and "X" give ' ', and "XA1" gives 'A'.
char InstructionModifier(const std::string& key) {
    const std::size_t at = StartsWithUtf8Delay(key) ? 2 : 1;
    if (key.size() <= at || (key[at] >= '0' && key[at] <= '9'))
        return ' ';
    return key[at];
}

} // namespace zentrel
