#pragma once
// Protocol variables: small arrays of 16-bit values the device reports in lines
// "prefix + decimal number" and the host reads or writes with short commands.
// Values are atomics: the link parses on the GUI thread while the sequencer reads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zentrel {

struct TVarDescriptor {
    std::string Name;
    std::int32_t Count = 1;
    std::int32_t SelectorIndex = -1;
    std::uint16_t Min = 0;
    std::uint16_t Max = 0xFFFF;
    std::uint16_t Extra = 0;
    std::string Command;
    std::string Prefix;
};

// The value of a line "prefix + decimal digits" (at least one digit, at most
// 65535); empty for any other line.
std::optional<std::uint16_t> ParseVarLine(std::string_view line, std::string_view prefix);

class TVariable {
public:
    explicit TVariable(const TVarDescriptor& descriptor);
    TVariable(const TVariable&) = delete;
    TVariable& operator=(const TVariable&) = delete;

    // The current element; see CurrentElement.
    std::uint16_t GetValue() const;
    // Ignored unless Min <= value <= Max.
    void SetValue(std::uint16_t value);
    void ForceValue(std::uint16_t value);
    // With fewer than two elements element 0 is used whatever the index.
    std::uint16_t GetElement(int index) const;
    void SetElement(int index, std::uint16_t value);

    const std::string Name;
    const std::int32_t Count;
    const std::int32_t SelectorIndex;
    TVariable* Selector = nullptr;
    const std::uint16_t Min;
    const std::uint16_t Max;
    const std::uint16_t Extra;
    const std::string Command;
    const std::string Prefix;

private:
    // Element chosen by the selector variable (element 0 without one).
    std::size_t CurrentElement() const;
    std::size_t ElementIndex(int index) const;

    std::unique_ptr<std::atomic<std::uint16_t>[]> values_;
};

} // namespace zentrel
