/*
 * Parses protocol variable lines and keeps variable values as atomic 16-bit elements. ParseVarLine
 * accepts a line only when the prefix is followed by one or more digits whose value fits 16 bits.
 * When a variable has a positive selector index, its selector's value picks the element for
 * GetValue, SetValue and ForceValue.
 */
#include "comms/ComDriverTypes.h"

#include <stdexcept>

namespace zentrel {

std::optional<std::uint16_t> ParseVarLine(std::string_view line, std::string_view prefix) {
    // The prefix alone is rejected, because the line must be longer than the prefix.
    if (line.size() <= prefix.size() || line.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : line.substr(prefix.size())) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so the 32-bit sum cannot overflow: "70000" fails at its fifth
        // digit.
        if (value > 0xFFFF)
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// A Count below 1 becomes 1, so values_ always has at least one element.
TVariable::TVariable(const TVarDescriptor& d)
    : Name(d.Name), Count(d.Count < 1 ? 1 : d.Count), SelectorIndex(d.SelectorIndex), Min(d.Min),
      Max(d.Max), Extra(d.Extra), Command(d.Command), Prefix(d.Prefix),
      values_(new std::atomic<std::uint16_t>[static_cast<std::size_t>(Count)]) {
    for (std::int32_t i = 0; i < Count; ++i)
        values_[static_cast<std::size_t>(i)].store(0);
}

std::size_t TVariable::CurrentElement() const {
    if (SelectorIndex <= 0)
        return 0;
    if (Selector == nullptr)
        throw std::runtime_error("Variable not initialized !");
    std::uint16_t index = Selector->GetValue();
    if (index >= Count)
        throw std::out_of_range("Variable selector value out of range");
    return index;
}

std::size_t TVariable::ElementIndex(int index) const {
    // With a single element, any index, even a negative one, maps to element 0.
    if (Count < 2)
        return 0;
    if (index < 0)
        throw std::out_of_range("Variable element index below 0");
    if (index >= Count)
        throw std::runtime_error("Variable index out of bounds.");
    return static_cast<std::size_t>(index);
}

std::uint16_t TVariable::GetValue() const {
    return values_[CurrentElement()].load();
}

void TVariable::SetValue(std::uint16_t value) {
    // Out-of-range values are dropped silently; ForceValue stores without this check.
    if (value < Min || value > Max)
        return;
    values_[CurrentElement()].store(value);
}

void TVariable::ForceValue(std::uint16_t value) {
    values_[CurrentElement()].store(value);
}

std::uint16_t TVariable::GetElement(int index) const {
    return values_[ElementIndex(index)].load();
}

void TVariable::SetElement(int index, std::uint16_t value) {
    values_[ElementIndex(index)].store(value);
}

} // namespace zentrel
