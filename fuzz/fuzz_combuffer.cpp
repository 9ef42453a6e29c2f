// The reply framing on arbitrary received text: every call consumes at most one
// line and never reads beyond what a record carries.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "comms/ComBuffer.h"

namespace {

class NullLink : public zentrel::TComLink {
public:
    void SetComPort(const std::string&) override {}
    void SetBaudRate(std::int32_t) override {}
    void SetConType(zentrel::TConnectionType) override {}
    zentrel::TConnectionType GetConType() const override {
        return zentrel::TConnectionType::ctNONE;
    }
    void SetRawMode(bool) override {}
    void SetRemoteIP(const std::string&) override {}
    void SetRemotePort(std::int32_t) override {}
    void SetLocalPort(std::int32_t) override {}
    bool Open() override { return false; }
    void Close() override {}
    bool IsOpen() const override { return false; }
    void SendRaw(const std::string&) override {}
    std::string ReadRaw() override { return std::move(pending); }
    void SetOnRawData(std::function<void()>) override {}
    void SetDTR(bool) override {}
    void SetRTS(bool) override {}
    bool GetCTS() override { return false; }
    bool GetDSR() override { return false; }
    bool GetRing() override { return false; }
    bool GetRLSD() override { return false; }
    void RequestPresence() override {}
    bool CheckPresence() override { return false; }
    std::uint16_t GetVarValue(int) override { return 0; }
    void WriteVar(int, std::uint16_t) override {}
    void SetPollPaused(bool) override {}
    void SetQueryOnFound(bool) override {}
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
