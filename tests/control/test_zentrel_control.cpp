/*
 * Tests the control channel object built on a mail slot: SetInstance and SetRole choose the
 * endpoint names, OpenOutbox opens the write side into the peer's inbox, and Start opens the read
 * side with a receiving thread. Reports and commands go out as Intel HEX record lines. Receive
 * parses incoming messages one record per call, keeps the rest in Pending, and passes each record
 * to OnCommand on the object's own thread through its event loop. Each test pairs a tool end with
 * either a plain TMailSlot inbox or a second object in the controller role, all inside a per-test
 * channel folder.
 */
#include "control/ZentrelControl.h"

#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "control/ChannelFolder.h"
#include "formats/IntelHex.h"
#include "formats/UtilsConvert.h"

namespace zentrel {
namespace {

using test::ChannelFolderTest;

// Every delivered record as "type/address/data hex".
struct TRecorder {
    // Each entry is type, address and data hex joined by slashes, such as "1/0/4F4B" for the text
    // OK.
    std::vector<std::string> Records;
    void Attach(TZentrelControl& control) {
        // Attach replaces any OnCommand set earlier on the object.
        control.OnCommand = [this](TZentrelControl&, std::uint8_t type, std::uint16_t address,
                                   const std::array<std::uint8_t, 255>& data, std::uint8_t count) {
            Records.push_back(std::to_string(type) + "/" + std::to_string(address) + "/" +
                              BytesToHex(data.data(), count));
        };
    }
};

class ZentrelControlTest : public ChannelFolderTest {
protected:
    // The tool's end of index n with an outbox into a plain inbox of ours.
    std::unique_ptr<TZentrelControl> Tool(std::uint8_t n, TMailSlot& status) {
        // Our inbox is opened before the tool's outbox, because OpenOutbox fails while the inbox
        // does not exist.
        status.SetReadName("ZentrelStatus" + std::to_string(n));
        EXPECT_TRUE(status.OpenRead());
        auto tool = std::make_unique<TZentrelControl>();
        tool->SetInstance(n);
        tool->SetRole(true);
        EXPECT_TRUE(tool->OpenOutbox());
        return tool;
    }
    static std::vector<std::string> ReadAll(TMailSlot& inbox) {
        std::vector<std::string> messages;
        std::string text;
        while (inbox.Read(text))
            messages.push_back(text);
        return messages;
    }
};

TEST_F(ZentrelControlTest, EndpointNamesFollowRoleAndInstance) {
    TZentrelControl control;
    // The default index is 1; role true makes the tool end, reading the control name and writing
    // the status name, and false swaps the two.
    EXPECT_EQ(control.Instance(), 1);
    control.SetRole(true);
    EXPECT_EQ(control.Channel().ReadName(), "ZentrelControl1");
    EXPECT_EQ(control.Channel().WriteName(), "ZentrelStatus1");
    // 255 is the largest index a byte holds and still yields a valid name.
    control.SetInstance(255);
    control.SetRole(false);
    EXPECT_FALSE(control.Role());
    EXPECT_EQ(control.Channel().ReadName(), "ZentrelStatus255");
    EXPECT_EQ(control.Channel().WriteName(), "ZentrelControl255");
}

TEST_F(ZentrelControlTest, ReportsAreSentAsRecordLines) {
    TMailSlot status;
    auto tool = Tool(2, status);
    // Each line is count, address, type, data and a checksum that makes all bytes sum to zero
    // modulo 256: finished gives :00000003FD, since 0x03 + 0xFD = 0x100, and progress 57 on bar 0
    // gives :0100000039C6, with the bar as address and 57 = 0x39 as the one data byte.
    tool->SendCode(kCtlFinished);
    tool->SendProgress(0, 57);
    tool->SendText("OK");
    tool->SendCode(kCtlQuit);
    // 300 is clamped to FF and -4 to 00; bar 1 becomes address 0001, so :01000100FFFF sums
    // 01+00+01+00+FF+FF = 0x200.
    tool->SendProgress(1, 300); // clamped to one byte
    tool->SendProgress(1, -4);
    // An empty text still sends a record, with no data bytes.
    tool->SendText("");
    // SendRecord takes type, address and data already in hex, and only frames them.
    tool->SendRecord(2, 0x1234, "00ff");
    EXPECT_EQ(ReadAll(status), (std::vector<std::string>{
                                   ":00000003FD\r\n", ":0100000039C6\r\n", ":020000014F4B63\r\n",
                                   ":00000006FA\r\n", ":01000100FFFF\r\n", ":0100010000FE\r\n",
                                   ":00000001FF\r\n", ":0212340200FFB7\r\n"}));
}

TEST_F(ZentrelControlTest, LongTextIsSplitAndJoinedWhole) {
    TMailSlot status;
    auto tool = Tool(3, status);
    std::string text;
    for (int i = 0; i < 600; ++i)
        text += static_cast<char>('A' + i % 26);
    // 600 bytes do not fit one record's 255 data bytes, so the text goes out as three records with
    // addresses 1, 1 and 0; the joiner returns the whole text only on the record with address 0.
    tool->SendText(text);
    tool->SendText("short");

    TZentrelControl controller;
    std::vector<std::uint16_t> addresses;
    std::vector<std::string> texts;
    TTextJoiner joiner;
    controller.OnCommand = [&](TZentrelControl&, std::uint8_t type, std::uint16_t address,
                               const std::array<std::uint8_t, 255>& data, std::uint8_t count) {
        ASSERT_EQ(type, kCtlText);
        addresses.push_back(address);
        if (auto whole = joiner.Add(address, data.data(), count))
            texts.push_back(*whole);
    };
    for (const auto& message : ReadAll(status))
        controller.Receive(message);
    EXPECT_EQ(addresses, (std::vector<std::uint16_t>{1, 1, 0, 0}));
    EXPECT_EQ(texts, (std::vector<std::string>{text, "short"}));
}

// Received messages, one after the other, and what each of them delivers.
struct TProcessCase {
    const char* Name;
    std::vector<std::string> Messages;
    // One entry per message, since each Receive call must deliver at most one record.
    std::vector<std::string> Delivered; // per message, "" for nothing
    std::string PendingAfter;
};

TEST_F(ZentrelControlTest, ProcessHandlesOneRecordPerMessage) {
    std::string longHex = ":" + std::string(2000, 'A') + "\r";
    // A wrong checksum, or a count not matching the data, is consumed silently; types 7 and above
    // are consumed but not delivered; a second record in a message waits for the next Receive,
    // even an empty one; a lone CR ends a record; text before a colon is dropped with that record;
    // after the CR only an LF is taken; an unterminated record stays pending; a hex run too long
    // for any record is discarded.
    const std::vector<TProcessCase> cases = {
        {"quit", {":00000006FA\r\n"}, {"6/0/"}, ""},
        {"progress", {":0100000039C6\r\n"}, {"0/0/39"}, ""},
        {"lower-case text", {":020000014f4b63\r\n"}, {"1/0/4F4B"}, ""},
        {"wrong checksum", {":00000006FB\r\n"}, {""}, ""},
        {"count does not match", {":01000006F9\r\n"}, {""}, ""},
        {"type 7 and above consumed", {":00000007F9\r\n", ":00000009F7\r\n"}, {"", ""}, ""},
        {"second record waits for the next message",
         {":00000004FC\r\n:00000005FB\r\n", ""},
         {"4/0/", "5/0/"},
         ""},
        {"record split over two messages", {":000000", "06FA\r\n"}, {"", "6/0/"}, ""},
        {"carriage return only, back to back",
         {":00000004FC\r:00000005FB\r", ":00000006FA\r", ""},
         {"4/0/", "5/0/", "6/0/"},
         ""},
        {"noise before a record is dropped with it", {"x:zz\r:00000006FA\r\n"}, {"6/0/"}, ""},
        {"only a line feed is taken after the record", {":00000006FA\rX"}, {"6/0/"}, "X"},
        {"no carriage return yet", {":00000006FA"}, {""}, ":00000006FA"},
        {"overlong hex run, then a record", {longHex, ":00000006FA\r\n"}, {"", "6/0/"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TZentrelControl control;
        TRecorder recorder;
        recorder.Attach(control);
        ASSERT_EQ(c.Messages.size(), c.Delivered.size());
        for (std::size_t i = 0; i < c.Messages.size(); ++i) {
            recorder.Records.clear();
            control.Receive(c.Messages[i]);
            // Only the first record counts for the comparison; EXPECT_LE catches a second delivery
            // in the same call.
            std::string delivered = recorder.Records.empty() ? "" : recorder.Records[0];
            EXPECT_LE(recorder.Records.size(), 1u);
            EXPECT_EQ(delivered, c.Delivered[i]) << "message " << i;
        }
        EXPECT_EQ(control.Pending(), c.PendingAfter);
    }
}

TEST_F(ZentrelControlTest, PendingIsCappedAndRecordsWithoutHandlerAreConsumed) {
    TZentrelControl control;
    // Pending never grows beyond kCtlMaxPending, and a whole record received later is still parsed
    // and consumed with no OnCommand set, leaving Pending empty.
    control.Receive(std::string(kCtlMaxPending + 100, 'x'));
    EXPECT_EQ(control.Pending().size(), kCtlMaxPending);
    control.Receive(":00000006FA\r\n");
    EXPECT_EQ(control.Pending(), "");
}

TEST_F(ZentrelControlTest, ToolAndControllerTalkBothWays) {
    TZentrelControl controller;
    controller.SetInstance(4);
    // The controller starts first, so its status inbox exists when the tool opens its outbox.
    controller.SetRole(false);
    ASSERT_TRUE(controller.Start());
    TRecorder fromTool;
    fromTool.Attach(controller);

    TZentrelControl tool;
    tool.SetInstance(4);
    tool.SetRole(true);
    ASSERT_TRUE(tool.OpenOutbox());
    ASSERT_TRUE(tool.Start());
    TRecorder fromController;
    fromController.Attach(tool);

    bool onOwnerThread = true;
    // Replaces the recorder's handler to also check that delivery happens on the thread owning
    // tool, handed over through the event loop that WaitFor runs.
    tool.OnCommand = [&](TZentrelControl& sender, std::uint8_t type, std::uint16_t address,
                         const std::array<std::uint8_t, 255>& data, std::uint8_t count) {
        onOwnerThread = onOwnerThread && QThread::currentThread() == tool.thread();
        EXPECT_EQ(&sender, &tool);
        fromController.Records.push_back(std::to_string(type) + "/" + std::to_string(address) +
                                         "/" + BytesToHex(data.data(), count));
    };

    // Opened only now, after tool.Start has created the control inbox it writes into.
    ASSERT_TRUE(controller.OpenOutbox());
    controller.SendCode(kCtlStart);
    ASSERT_TRUE(WaitFor([&] { return !fromController.Records.empty(); }));
    // Start arrives as type 4 with no data; the text OK and finished come back as types 1 and 3.
    EXPECT_EQ(fromController.Records, (std::vector<std::string>{"4/0/"}));
    EXPECT_TRUE(onOwnerThread);

    tool.SendText("OK");
    tool.SendCode(kCtlFinished);
    ASSERT_TRUE(WaitFor([&] { return fromTool.Records.size() >= 2; }));
    EXPECT_EQ(fromTool.Records, (std::vector<std::string>{"1/0/4F4B", "3/0/"}));
}

TEST_F(ZentrelControlTest, ControllerStartedAfterToolSendsCommandsButGetsNoReports) {
    TZentrelControl tool;
    tool.SetInstance(5);
    tool.SetRole(true);
    // The controller's status inbox does not exist yet, so this fails and the outbox stays closed.
    EXPECT_FALSE(tool.OpenOutbox());
    ASSERT_TRUE(tool.Start());
    TRecorder fromController;
    fromController.Attach(tool);

    TZentrelControl controller;
    controller.SetInstance(5);
    controller.SetRole(false);
    ASSERT_TRUE(controller.Start());
    ASSERT_TRUE(controller.OpenOutbox());
    TRecorder fromTool;
    fromTool.Attach(controller);

    controller.SendCode(kCtlQuit);
    ASSERT_TRUE(WaitFor([&] { return !fromController.Records.empty(); }));
    // Commands still reach the tool, whose inbox was live before the controller wrote.
    EXPECT_EQ(fromController.Records[0], "6/0/");
    tool.SendText("lost");
    // The object does not reopen its outbox by itself, so the report is dropped with no backlog
    // and never arrives.
    EXPECT_EQ(tool.Channel().Backlog(), 0u);
    EXPECT_FALSE(WaitFor([&] { return !fromTool.Records.empty(); }, 300));
}

TEST_F(ZentrelControlTest, IndexInUseFailsAndIsFreedByDestruction) {
    auto first = std::make_unique<TZentrelControl>();
    first->SetInstance(6);
    first->SetRole(true);
    ASSERT_TRUE(first->Start());
    {
        TZentrelControl second;
        second.SetInstance(6);
        second.SetRole(true);
        // A second object with the same index and role is refused while the first holds the name;
        // destroying the first removes its socket and frees the name.
        EXPECT_FALSE(second.Start());
    }
    first.reset();
    EXPECT_NE(::access((Folder() + "/ZentrelControl6").c_str(), F_OK), 0);
    TZentrelControl third;
    third.SetInstance(6);
    third.SetRole(true);
    EXPECT_TRUE(third.Start());
}

TEST_F(ZentrelControlTest, SlowPeerGetsEveryTextInOrder) {
    TMailSlot status;
    auto tool = Tool(7, status);
    ASSERT_TRUE(tool->Start()); // its thread sends what waits as the peer drains
    constexpr int kTexts = 200;
    for (int i = 0; i < kTexts; ++i) {
        tool->SendText("line " + std::to_string(i));
        // Progress on bar 0 replaces the value still waiting, so only the last one is certain to
        // arrive: 77, which is 4D in hex.
        tool->SendProgress(0, i % 101);
    }
    tool->SendProgress(0, 77);
    tool->SendCode(kCtlFinished);

    // Read slowly, one message at a time, without helping the sender.
    std::vector<std::string> texts;
    std::string lastProgress, message;
    bool finished = false;
    // At most one message is read per call, with a 1 ms pause, so the peer queue fills and the
    // backlog is needed.
    ASSERT_TRUE(WaitFor(
        [&] {
            if (status.Read(message)) {
                if (message == ":00000003FD\r\n")
                    finished = true;
                else if (message.starts_with(":0100000"))
                    lastProgress = message;
                else
                    texts.push_back(message);
            }
            ::usleep(1000);
            return finished;
        },
        30000));
    // All 200 texts arrive in order; texts never replace one another.
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kTexts));
    for (int i = 0; i < kTexts; ++i)
        EXPECT_EQ(texts[i],
                  MakeRecord(kCtlText, 0, StrToHex("line " + std::to_string(i))) + "\r\n");
    EXPECT_EQ(lastProgress, MakeRecord(kCtlProgress, 0, "4D") + "\r\n");
}

TEST_F(ZentrelControlTest, ReportsWaitingAtShutdownStillReachALivePeer) {
    TMailSlot status;
    auto tool = Tool(9, status);
    ASSERT_TRUE(tool->Start());
    constexpr int kTexts = 100;
    for (int i = 0; i < kTexts; ++i)
        tool->SendText("line " + std::to_string(i));
    tool->SendCode(kCtlFinished);
    // No reader has started, so part of the output waits in the backlog.
    ASSERT_GT(tool->Channel().Backlog(), 0u);

    std::vector<std::string> received;
    // A separate thread reads while destruction runs on this one; it stops at the finished record
    // or after 5000 idle rounds of 200 us.
    std::thread reader([&] {
        std::string message;
        for (int idle = 0; idle < 5000; ++idle) {
            if (status.Read(message)) {
                received.push_back(message);
                if (message == ":00000003FD\r\n")
                    return;
                idle = 0;
            }
            ::usleep(200);
        }
    });
    tool.reset(); // a tool quitting right after the end of a run
    reader.join();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kTexts + 1));
    EXPECT_EQ(received[kTexts - 1], MakeRecord(kCtlText, 0, StrToHex("line 99")) + "\r\n");
}

TEST_F(ZentrelControlTest, DestructionDoesNotWaitForAnEventLoopThatNeverRuns) {
    auto tool = std::make_unique<TZentrelControl>();
    tool->SetInstance(8);
    tool->SetRole(true);
    ASSERT_TRUE(tool->Start());
    bool called = false;
    tool->OnCommand = [&](TZentrelControl&, std::uint8_t, std::uint16_t,
                          const std::array<std::uint8_t, 255>&, std::uint8_t) { called = true; };
    TMailSlot controller;
    controller.SetWriteName("ZentrelControl8");
    ASSERT_TRUE(controller.OpenWrite());
    controller.Write(":00000006FA\r\n");
    // The reader takes the message and waits for this thread, which does not run
    // its event loop; destruction must still finish.
    ::usleep(200 * 1000);
    tool.reset();
    // Events queued for the destroyed object run only now, and none of them may reach its handler.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

} // namespace
} // namespace zentrel
