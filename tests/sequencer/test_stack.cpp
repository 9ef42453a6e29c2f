/*
 * Checks TStack, which reads sections of INI scripts as a stack of frames. Push opens a file and
 * section and reports the file's folder through OnFolder. NextLine hands out the key and value
 * pairs of the top frame in file order. Pop returns to the frame below, which goes on after the
 * line that made the call. The fixture writes one CRLF script with a MAIN and a Sub section, and
 * every test starts from it.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "formats/ScratchDir.h"
#include "sequencer/Stack.h"

namespace zentrel {
namespace {

using KV = std::pair<std::string, std::string>;

// Collects the remaining pairs of the top frame; max bounds the loop so a stack that never runs
// dry fails the comparison instead of hanging.
std::vector<KV> Drain(TStack& s, int max = 1000) {
    std::vector<KV> out;
    std::string k, v;
    while (max-- > 0 && s.NextLine(k, v))
        out.emplace_back(k, v);
    return out;
}

class StackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // MAIN holds a key repeated in other letter case (Ia, ia), a comment line and an empty
        // value, so the tests can see which lines NextLine skips or keeps.
        main = dir.Write("Scripts/Main.ini", "[MAIN]\r\n"
                                             "Ia = 1\r\n"
                                             "Xs=SUB\r\n"
                                             "ia=second\r\n"
                                             "; comment\r\n"
                                             "Ib=\r\n"
                                             "[Sub]\r\n"
                                             "Ta=x\r\n");
        // Records each folder Push reports, so tests can count the pushes that succeeded.
        stack.OnFolder = [this](const std::string& f) { folders.push_back(f); };
    }
    test::ScratchDir dir;
    std::string main;
    TStack stack;
    std::vector<std::string> folders;
};

TEST_F(StackTest, LinesInFileOrderAndRepeatedKey) {
    ASSERT_TRUE(stack.Push(main, "main"));
    EXPECT_EQ(stack.Depth(), 1);
    // CurrentSection gives the name as passed to Push, here in lower case, while the lines still
    // come from the section spelled MAIN in the file.
    EXPECT_EQ(stack.CurrentSection(), "main");
    // The folder is the script's directory with a trailing slash, not the file path.
    EXPECT_EQ(folders, (std::vector<std::string>{dir.Path() + "/Scripts/"}));
    // The repeated key is visited twice, both times with its first value.
    EXPECT_EQ(Drain(stack), (std::vector<KV>{{"Ia", "1"}, {"Xs", "SUB"}, {"ia", "1"}, {"Ib", ""}}));
    std::string k, v;
    EXPECT_FALSE(stack.NextLine(k, v));
}

TEST_F(StackTest, CallAndReturnContinuesAfterTheCall) {
    ASSERT_TRUE(stack.Push(main, "MAIN"));
    std::string k, v;
    ASSERT_TRUE(stack.NextLine(k, v));
    ASSERT_TRUE(stack.NextLine(k, v));
    ASSERT_EQ(k, "Xs");
    // The value of the Xs line names the section to call; pushing it on the same file adds a
    // second frame.
    ASSERT_TRUE(stack.Push(stack.CurrentFile(), v));
    EXPECT_EQ(stack.Depth(), 2);
    EXPECT_EQ(Drain(stack), (std::vector<KV>{{"Ta", "x"}}));
    EXPECT_TRUE(stack.Pop());
    EXPECT_EQ(folders.size(), 2u); // Pop does not report a folder
    EXPECT_EQ(stack.CurrentSection(), "MAIN");
    // The caller's frame resumes just after the Xs line, not at its start.
    EXPECT_EQ(Drain(stack), (std::vector<KV>{{"ia", "1"}, {"Ib", ""}}));
    EXPECT_FALSE(stack.Pop()); // the bottom frame stays
    EXPECT_EQ(stack.Depth(), 1);
}

TEST_F(StackTest, MissingFileOrSection) {
    EXPECT_FALSE(stack.Push(dir / "Scripts/none.ini", "MAIN"));
    // A directory is refused like a missing file.
    EXPECT_FALSE(stack.Push(dir / "Scripts", "MAIN"));
    EXPECT_EQ(stack.Depth(), 0);
    EXPECT_TRUE(folders.empty());
    EXPECT_FALSE(stack.DepthExceeded());
    std::string k, v;
    EXPECT_FALSE(stack.NextLine(k, v));
    EXPECT_FALSE(stack.Pop());

    // An unknown section or an empty file still pushes a frame; it only yields no lines.
    ASSERT_TRUE(stack.Push(main, "NoSuchSection"));
    EXPECT_FALSE(stack.NextLine(k, v));
    ASSERT_TRUE(stack.Push(dir.Write("empty.ini", ""), "MAIN"));
    EXPECT_FALSE(stack.NextLine(k, v));
}

TEST_F(StackTest, WindowsSpellingOfTheFileName) {
    // Backslashes and other letter case still find the file, and CurrentFile then gives the path
    // as it is spelled on disk.
    ASSERT_TRUE(stack.Push(dir.Path() + "\\SCRIPTS\\main.INI", "MAIN"));
    EXPECT_EQ(stack.CurrentFile(), main);
    EXPECT_EQ(folders.back(), dir.Path() + "/Scripts/");
}

TEST_F(StackTest, FileIsReadOnceAtPush) {
    ASSERT_TRUE(stack.Push(main, "MAIN"));
    // Rewriting the file after Push does not change what NextLine returns.
    dir.Write("Scripts/Main.ini", "[MAIN]\r\nZz=changed\r\n");
    std::string k, v;
    ASSERT_TRUE(stack.NextLine(k, v));
    EXPECT_EQ(KV(k, v), KV("Ia", "1"));
}

TEST_F(StackTest, DepthLimit) {
    std::string self = dir.Write("self.ini", "[MAIN]\r\nXs=MAIN\r\n");
    for (int i = 0; i < TStack::kMaxDepth; ++i)
        ASSERT_TRUE(stack.Push(self, "MAIN")) << i;
    // The push past kMaxDepth fails, sets DepthExceeded, leaves the depth unchanged and reports no
    // folder.
    EXPECT_FALSE(stack.Push(self, "MAIN"));
    EXPECT_TRUE(stack.DepthExceeded());
    EXPECT_EQ(stack.Depth(), TStack::kMaxDepth);
    EXPECT_EQ(folders.size(), static_cast<std::size_t>(TStack::kMaxDepth));
    // A missing file is not a depth problem.
    ASSERT_TRUE(stack.Pop());
    EXPECT_FALSE(stack.Push(dir / "none.ini", "MAIN"));
    EXPECT_FALSE(stack.DepthExceeded());
    // The slot freed by Pop takes one more push.
    EXPECT_TRUE(stack.Push(self, "MAIN"));
}

TEST_F(StackTest, ClearDropsFramesAndCallback) {
    ASSERT_TRUE(stack.Push(main, "MAIN"));
    stack.Clear();
    EXPECT_EQ(stack.Depth(), 0);
    // Clear also empties OnFolder, so the next push reports no folder and the count stays at one.
    EXPECT_FALSE(stack.OnFolder);
    ASSERT_TRUE(stack.Push(main, "Sub"));
    EXPECT_EQ(folders.size(), 1u);
    EXPECT_EQ(Drain(stack), (std::vector<KV>{{"Ta", "x"}}));
}

} // namespace
} // namespace zentrel
