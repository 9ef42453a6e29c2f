/*
 * Exercises the datagram mail slot by itself: endpoints are Unix sockets in a private channel
 * folder under XDG_RUNTIME_DIR, an inbox binds a name with OpenRead and an outbox writes to the
 * inbox of that name with OpenWrite. Tests open the inbox before the outbox, since writing needs a
 * live peer. Messages keep their boundaries and order; when the peer's queue is full, writes wait
 * in the outbox's backlog until Flush sends them. Names in use, foreign files, bad names and
 * folders that are symlinks or owned by another user are refused, while a socket left by a dead
 * process is replaced.
 */
#include "control/MailSlot.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "control/ChannelFolder.h"

namespace zentrel {
namespace {

using test::ChannelFolderTest;

class MailSlotTest : public ChannelFolderTest {
protected:
    // An inbox named name, and an outbox on this side writing into it.
    void Pair(TMailSlot& inbox, TMailSlot& outbox, const std::string& name) {
        // The inbox must exist first; OpenWrite fails when no live inbox has the name.
        inbox.SetReadName(name);
        ASSERT_TRUE(inbox.OpenRead());
        outbox.SetWriteName(name);
        ASSERT_TRUE(outbox.OpenWrite());
    }
    // lstat reports a symlink as itself rather than its target.
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode;
    }
};

TEST_F(MailSlotTest, EndpointsLiveInAPrivateFolder) {
    // A folder that already exists with 0755 is accepted as ours and narrowed to 0700 by OpenRead,
    // and the socket itself gets 0600.
    ASSERT_EQ(::mkdir(Folder().c_str(), 0755), 0); // ours, but too open: tightened
    TMailSlot inbox;
    inbox.SetReadName("ZentrelControl1");
    ASSERT_TRUE(inbox.OpenRead());
    EXPECT_EQ(Mode(Folder()) & 0777, 0700u);
    mode_t socketMode = Mode(Folder() + "/ZentrelControl1");
    EXPECT_TRUE(S_ISSOCK(socketMode));
    EXPECT_EQ(socketMode & 0777, 0600u);
    inbox.CloseRead();
    // CloseRead removes the socket file as well as closing it.
    EXPECT_NE(::access((Folder() + "/ZentrelControl1").c_str(), F_OK), 0);
}

TEST_F(MailSlotTest, ReadReturnsWholeMessagesInOrderAndNeverWaits) {
    TMailSlot inbox, outbox;
    Pair(inbox, outbox, "ZentrelStatus1");
    std::string text = "unchanged";
    // Read never blocks: with nothing queued it returns false and leaves text as it was.
    EXPECT_FALSE(inbox.Read(text));
    EXPECT_EQ(text, "unchanged");

    // Boundaries are kept: a 523-byte message, an empty one and one with a CR LF in the middle
    // each come back as exactly one Read.
    const std::vector<std::string> sent = {":00000003FD\r\n", std::string(523, 'A'), "",
                                           "second\r\nline"};
    for (const auto& message : sent)
        outbox.Write(message);
    for (const auto& expected : sent) {
        ASSERT_TRUE(inbox.Read(text));
        EXPECT_EQ(text, expected);
    }
    EXPECT_FALSE(inbox.Read(text));
}

TEST_F(MailSlotTest, NamesAreFixedWhileOpen) {
    TMailSlot inbox, outbox;
    Pair(inbox, outbox, "ZentrelStatus2");
    // Renaming while open is ignored; only a closed endpoint takes a new name.
    inbox.SetReadName("Other");
    outbox.SetWriteName("Other");
    EXPECT_EQ(inbox.ReadName(), "ZentrelStatus2");
    EXPECT_EQ(outbox.WriteName(), "ZentrelStatus2");
    inbox.CloseRead();
    inbox.SetReadName("Other");
    EXPECT_EQ(inbox.ReadName(), "Other");
}

TEST_F(MailSlotTest, ClosedOrMissingOutboxDropsSilently) {
    TMailSlot outbox;
    outbox.SetWriteName("ZentrelStatus3");
    // Without a live inbox OpenWrite fails, and Write then drops the message instead of queueing
    // it, so an inbox opened later under that name receives nothing.
    EXPECT_FALSE(outbox.OpenWrite()); // nobody created it
    EXPECT_FALSE(outbox.IsWriteOpen());
    outbox.Write("dropped");
    EXPECT_EQ(outbox.Backlog(), 0u);

    TMailSlot inbox;
    inbox.SetReadName("ZentrelStatus3");
    ASSERT_TRUE(inbox.OpenRead());
    std::string text;
    EXPECT_FALSE(inbox.Read(text));
}

TEST_F(MailSlotTest, NameInUseByALiveEndpointIsRefused) {
    TMailSlot first, second;
    first.SetReadName("ZentrelControl4");
    second.SetReadName("ZentrelControl4");
    ASSERT_TRUE(first.OpenRead());
    // A second live endpoint on the same name is refused, and opening an already open one fails
    // too; CloseRead frees the name.
    EXPECT_FALSE(second.OpenRead());
    EXPECT_FALSE(second.IsReadOpen());
    EXPECT_FALSE(first.OpenRead()); // already open
    first.CloseRead();
    EXPECT_TRUE(second.OpenRead());
}

TEST_F(MailSlotTest, StaleSocketOfADeadProcessIsReplaced) {
    ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
    std::string path = Folder() + "/ZentrelControl5";
    // A socket bound and closed without unlinking: what a crashed process leaves.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, path.size());
    // Binding creates the socket file, and close leaves it behind with nobody receiving; OpenRead
    // must replace it rather than refuse the name.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);

    TMailSlot inbox, outbox;
    Pair(inbox, outbox, "ZentrelControl5");
    outbox.Write("after restart");
    std::string text;
    ASSERT_TRUE(inbox.Read(text));
    EXPECT_EQ(text, "after restart");
}

TEST_F(MailSlotTest, OtherFilesAndBadNamesAreNeverUsed) {
    ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
    std::string path = Folder() + "/ZentrelControl6";
    // A regular file under a channel name must be neither used nor removed or overwritten.
    std::ofstream(path) << "keep me";
    // Empty, dot and slashed names would point outside the folder, and 120 bytes plus the folder
    // path do not fit sun_path.
    for (const std::string& name :
         std::vector<std::string>{"ZentrelControl6", "", ".", "..", "a/b", std::string(120, 'n')}) {
        TMailSlot slot;
        slot.SetReadName(name);
        EXPECT_FALSE(slot.OpenRead()) << name;
        slot.SetWriteName(name);
        EXPECT_FALSE(slot.OpenWrite()) << name;
    }
    std::ifstream in(path);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "keep me");
}

TEST_F(MailSlotTest, FolderNotOwnedOrNotARealFolderIsRefused) {
    std::string elsewhere = Root() + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    // The channel folder path is a symlink to a real folder of ours; it is still refused, and
    // PrepareChannelFolder returns "" on that failure.
    ASSERT_EQ(::symlink(elsewhere.c_str(), Folder().c_str()), 0);
    TMailSlot slot;
    slot.SetReadName("ZentrelControl7");
    EXPECT_FALSE(slot.OpenRead());
    EXPECT_EQ(PrepareChannelFolder(true), "");
    ASSERT_EQ(::unlink(Folder().c_str()), 0);

    if (::geteuid() != 0)
        GTEST_SKIP() << "handing the folder to another user needs root";
    ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
    // Only root can hand the folder to uid 4242; a folder owned by another user is refused for
    // reading and for writing.
    ASSERT_EQ(::chown(Folder().c_str(), 4242, 4242), 0);
    EXPECT_FALSE(slot.OpenRead());
    slot.SetWriteName("ZentrelControl7");
    EXPECT_FALSE(slot.OpenWrite());
}

TEST_F(MailSlotTest, FullPeerQueueLosesNothingAndKeepsOrder) {
    TMailSlot inbox, outbox;
    Pair(inbox, outbox, "ZentrelStatus8");
    // Far more than the kernel queues for an unread datagram socket; none may block.
    constexpr int kCount = 200;
    // Nothing reads yet, so the kernel queue fills and later writes go to the outbox's backlog
    // instead of blocking.
    for (int i = 0; i < kCount; ++i)
        outbox.Write("text " + std::to_string(i));
    ASSERT_GT(outbox.Backlog(), 0u) << "the peer queue should have filled up";
    // A newer progress value replaces the waiting one.
    outbox.Write("progress 10", "bar0");
    outbox.Write("progress 20", "bar0");

    std::vector<std::string> received;
    std::string text;
    // Each round flushes the backlog as the inbox drains; idle resets whenever something arrives,
    // so the loop only gives up after 1000 rounds without progress.
    for (int idle = 0; idle < 1000 && received.size() < kCount + 1; ++idle) {
        outbox.Flush();
        while (inbox.Read(text)) {
            received.push_back(text);
            idle = 0;
        }
        outbox.Wait(5);
    }
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kCount + 1));
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(received[i], "text " + std::to_string(i));
    EXPECT_EQ(received.back(), "progress 20");
    EXPECT_EQ(outbox.Backlog(), 0u);
}

TEST_F(MailSlotTest, PeerGoneDropsWaitingReportsAndARestartedPeerIsFollowed) {
    TMailSlot outbox;
    {
        TMailSlot inbox;
        Pair(inbox, outbox, "ZentrelStatus9");
        for (int i = 0; i < 100; ++i)
            outbox.Write("old " + std::to_string(i));
        ASSERT_GT(outbox.Backlog(), 0u);
    }
    // Leaving the block destroyed the inbox; this Flush finds no peer and drops the whole backlog,
    // and a write with no peer is not queued.
    outbox.Flush();
    EXPECT_EQ(outbox.Backlog(), 0u);
    outbox.Write("nobody listens");
    EXPECT_EQ(outbox.Backlog(), 0u);

    TMailSlot restarted;
    restarted.SetReadName("ZentrelStatus9");
    ASSERT_TRUE(restarted.OpenRead());
    // The outbox reaches a new inbox of the same name without being reopened, and none of the old
    // messages come through.
    outbox.Write("hello again");
    std::string text;
    ASSERT_TRUE(restarted.Read(text));
    EXPECT_EQ(text, "hello again");
    EXPECT_FALSE(restarted.Read(text));
}

} // namespace
} // namespace zentrel
