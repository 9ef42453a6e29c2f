/*
 * One entry of the identifier list: the identifier text, its 16-bit option word and its lock flag.
 */
#pragma once
#include <cstdint>
#include <string>

namespace zentrel {

class TID {
public:
    // The parameter order (identifier, locked, option) differs from the member order.
    TID(std::string identifier, bool locked, std::uint16_t optionWord)
        : Identifier(std::move(identifier)), OptionWord(optionWord), Locked(locked) {}
    bool IsValid() const;

    std::string Identifier;
    std::uint16_t OptionWord = 0;
    bool Locked = false;
};

} // namespace zentrel
