#pragma once
#include <cstdint>
#include <string>

namespace zentrel {

struct TMachine {
    std::uint16_t Type = 0;
    std::string Name;    // field 2, shown to the operator
    std::string AltName; // field 1, kept only
};

} // namespace zentrel
