// The reply framing on arbitrary received text: every call consumes at most one
// line and never reads beyond what a record carries.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "comms/ComBuffer.h"

namespace {

// Hands the fuzzed text to the buffer as if it had arrived on the link.
class NullLink : public zentrel::TNoLink {
public:
    std::string ReadRaw() override { return std::move(pending); }
    std::string pending;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto link = std::make_unique<NullLink>();
    NullLink* raw = link.get();
    zentrel::TCombuffer buffer(std::move(link));
    int total = 0;
    buffer.OnProgressPosition = [&](int, int v) { total += v; };
    buffer.OnProgressTotal = [&](int, int v) { total -= v; };
    raw->pending.assign(reinterpret_cast<const char*>(data), size);
    buffer.DriverData();
    std::size_t before = buffer.GetText().size();
    for (std::size_t i = 0; i <= size; ++i) {
        bool got = buffer.ReadRecord(false);
        std::size_t after = buffer.GetText().size();
        if (after > before)
            __builtin_trap();
        if (got && buffer.LastRecord().Count > 255)
            __builtin_trap();
        before = after;
    }
    (void)buffer.Find("OK\r\n", false);
    return 0;
}
