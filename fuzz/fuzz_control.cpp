// The control-record parser on arbitrary received messages: the first byte splits
// the input into messages, records reach the handler decoded, long texts are joined.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/ZentrelControl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t piece = std::size_t{data[0]} + 1;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    zentrel::TZentrelControl control;
    zentrel::TTextJoiner joiner;
    control.OnCommand = [&](zentrel::TZentrelControl&, std::uint8_t type, std::uint16_t address,
                            const std::array<std::uint8_t, 255>& bytes, std::uint8_t count) {
        if (type >= zentrel::kCtlFirstIgnored)
            __builtin_trap();
        if (type == zentrel::kCtlText)
            (void)joiner.Add(address, bytes.data(), count);
    };
    while (!rest.empty()) {
        std::string_view message = rest.substr(0, piece);
        rest.remove_prefix(message.size());
        control.Receive(message);
        if (control.Pending().size() > zentrel::kCtlMaxPending)
            __builtin_trap();
    }
    // Whatever records are left are handled one per call.
    for (std::size_t before = control.Pending().size() + 1; control.Pending().size() < before;) {
        before = control.Pending().size();
        control.Process();
    }
    return 0;
}
