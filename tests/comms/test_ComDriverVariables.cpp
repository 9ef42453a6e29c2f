// Variable mode: device lines setting "DEV" and "ZENTREL", the commands sent,
// the presence poll of the timer; and the variable objects themselves.
#include <stdexcept>
#include <vector>

#include "DriverFixture.h"

namespace zentrel::test {
namespace {

class VariableLink : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        driver->SetRawMode(false);
        driver->OnVarReceived = [this](int index, std::uint16_t value) {
            received.push_back(std::to_string(index) + ":" + std::to_string(value));
        };
        driver->OnVarChanged = [this](int index) { changed.push_back(index); };
        driver->OnVarUpdated = [this](int index) { updated.push_back(index); };
        ASSERT_TRUE(OpenTo(TConnectionType::ctTCP, device.Port()));
        ASSERT_TRUE(device.WaitConnected());
        ASSERT_TRUE(PumpUntil([&] { return driver->IsOpen(); }));
    }
    // Sends a line and a marker line, and waits until the marker was parsed.
    void DeviceSays(const std::string& text) {
        device.Send(text + "yU" + std::to_string(++marker_) + "\r\n");
        ASSERT_TRUE(PumpUntil([&] { return driver->GetVarValue(1) == marker_; }));
    }

    TcpPeer device;
    std::vector<std::string> received;
    std::vector<int> changed;
    std::vector<int> updated;

private:
    std::uint16_t marker_ = 0;
};

TEST_F(VariableLink, DeviceLinesSetTheVariables) {
    DeviceSays("DEV7\r\n");
    EXPECT_EQ(driver->GetVarValue(0), 7);
    EXPECT_EQ(driver->LastLine(), "yU1");
    EXPECT_EQ(received, (std::vector<std::string>{"0:7", "1:1"}));
    EXPECT_EQ(changed, (std::vector<int>{0, 1}));

    // Not a number, out of 16 bits, no digit after the prefix, text before the prefix.
    received.clear();
    DeviceSays("DEVx\r\nDEV70000\r\nDEV\r\nDEV-1\r\n DEV8\r\nDEV8 \r\n");
    EXPECT_EQ(driver->GetVarValue(0), 7);
    EXPECT_EQ(received, (std::vector<std::string>{"1:2"}));

    // Beyond Max: the events fire, the value stays.
    received.clear();
    changed.clear();
    updated.clear();
    DeviceSays("DEV300\r\n");
    EXPECT_EQ(driver->GetVarValue(0), 7);
    EXPECT_EQ(received, (std::vector<std::string>{"0:300", "1:3"}));
    EXPECT_EQ(updated, (std::vector<int>{0, 1}));
    EXPECT_EQ(changed, (std::vector<int>{0, 1}));

    // The same value again: updated, not changed.
    changed.clear();
    DeviceSays("DEV7\r\n");
    EXPECT_EQ(changed, (std::vector<int>{1}));
}

TEST_F(VariableLink, TextWithoutLineEndKeepsItsLastTenCharacters) {
    // Exactly the last 10 characters form a valid line once CR LF arrives.
    device.Send("ABCDEFGHIJKLMNODEV0000042");
    ASSERT_TRUE(PumpUntil([&] { return driver->RxText() == "DEV0000042"; }));
    DeviceSays("\r\n");
    EXPECT_EQ(driver->GetVarValue(0), 42);
}

TEST_F(VariableLink, CommandsGoOutInVariableModeOnly) {
    DeviceSays("DEV5\r\n");
    driver->RequestPresence();
    EXPECT_EQ(driver->GetVarValue(0), 0); // cleared at once, before any reply
    EXPECT_FALSE(driver->CheckPresence());
    driver->WriteVar(1, 254);
    EXPECT_EQ(driver->LastCommand(), "254yU");
    driver->SendRaw("raw text"); // raw mode only
    ASSERT_TRUE(device.WaitBytes(6));
    PumpFor(50);
    EXPECT_EQ(device.received, "?254yU");

    driver->SetRawMode(true);
    driver->QueryVar(0);
    driver->WriteVar(0, 1);
    driver->SendRaw("R");
    ASSERT_TRUE(device.WaitBytes(7));
    PumpFor(50);
    EXPECT_EQ(device.received, "?254yUR");
}

TEST_F(VariableLink, TimerPollFollowsThePresenceOfTheDevice) {
    int presenceEvents = 0;
    driver->OnPresenceChanged = [&] { ++presenceEvents; };
    driver->TimerTick(); // asks
    ASSERT_TRUE(device.WaitBytes(1));
    EXPECT_EQ(device.received, "?");
    DeviceSays("DEV3\r\n");
    driver->TimerTick(); // sees the device
    EXPECT_TRUE(driver->DevicePresent());
    EXPECT_EQ(presenceEvents, 1);
    driver->TimerTick(); // found-step phase
    driver->TimerTick(); // asks again; no answer this time
    ASSERT_TRUE(device.WaitBytes(2));
    driver->TimerTick(); // device lost: tells it "0?"
    EXPECT_FALSE(driver->DevicePresent());
    EXPECT_EQ(presenceEvents, 2);
    ASSERT_TRUE(device.WaitBytes(4));
    EXPECT_EQ(device.received, "??0?");

    // Paused: nothing is sent and the device counts as present.
    driver->SetPollPaused(true);
    EXPECT_TRUE(driver->DevicePresent());
    driver->TimerTick();
    driver->TimerTick();
    PumpFor(50);
    EXPECT_EQ(device.received, "??0?");
}

TEST(Variable, RangeElementsAndSelector) {
    TVariable dev({"DEV", 1, -1, 0, 255, 59, "?", "DEV"});
    dev.SetValue(300);
    EXPECT_EQ(dev.GetValue(), 0);
    dev.SetValue(255);
    EXPECT_EQ(dev.GetValue(), 255);
    dev.ForceValue(300);
    EXPECT_EQ(dev.GetValue(), 300);
    EXPECT_EQ(dev.GetElement(5), 300); // one element: index ignored

    TVariable table({"T", 3, -1, 10, 20, 0, "t", "T"});
    table.SetElement(2, 99); // no range test on elements
    EXPECT_EQ(table.GetElement(2), 99);
    try {
        table.GetElement(3);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Variable index out of bounds.");
    }
    EXPECT_THROW(table.SetElement(-1, 0), std::out_of_range);

    TVariable selected({"S", 3, 1, 0, 100, 0, "s", "S"});
    try {
        selected.GetValue();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Variable not initialized !");
    }
    TVariable selector({"I", 1, -1, 0, 9, 0, "i", "I"});
    selected.Selector = &selector;
    selector.SetValue(2);
    selected.SetValue(50);
    EXPECT_EQ(selected.GetElement(2), 50);
    EXPECT_EQ(selected.GetElement(0), 0);
    selector.SetValue(3); // beyond Count
    EXPECT_THROW(selected.GetValue(), std::out_of_range);

    // SelectorIndex 0 is not indexed even with a selector linked.
    TVariable zero({"Z", 3, 0, 0, 100, 0, "z", "Z"});
    zero.Selector = &selector;
    zero.SetValue(7);
    EXPECT_EQ(zero.GetElement(0), 7);
}

TEST(Variable, ToolTable) {
    TComDriverZentrel driver;
    EXPECT_EQ(driver.GetVar(0)->Name, "DEV");
    EXPECT_EQ(driver.GetVarExtra(0), 59);
    EXPECT_EQ(driver.GetVarMax(0), 255);
    EXPECT_EQ(driver.GetVar(1)->Command, "yU");
    EXPECT_EQ(driver.GetVar(1)->Prefix, "yU");
    EXPECT_EQ(driver.GetVar(2), nullptr);
    EXPECT_EQ(driver.GetVarValue(2), 0);
}

} // namespace
} // namespace zentrel::test
