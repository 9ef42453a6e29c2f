// The protocol-variable line parser of the driver on arbitrary received lines; the
// first byte splits the input into a prefix and a line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "comms/ComDriverTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string_view prefix = rest.substr(0, data[0] % 8);
    std::string_view line = rest.substr(prefix.size());
    auto value = zentrel::ParseVarLine(line, prefix);
    if (!value)
        return 0;
    // Only prefix + digits is accepted, and the digits are the value.
    std::string_view digits = line.substr(prefix.size());
    if (line.substr(0, prefix.size()) != prefix || digits.empty() ||
        digits.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoul(std::string(digits)) != *value)
        __builtin_trap();
    zentrel::TVarDescriptor d;
    d.Count = 3;
    d.Min = 1;
    d.Max = 1000;
    zentrel::TVariable var(d);
    var.SetValue(*value);
    if (var.GetValue() != (*value >= 1 && *value <= 1000 ? *value : 0))
        __builtin_trap();
    return 0;
}
