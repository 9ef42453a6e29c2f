/*
 * Checks the text helpers behind the command-line output and both ways TCliOutput reports a run.
 * The first tests pin JsonString escaping, TJsonObject member order, line-end folding, and the
 * layout and clamping of progress bars. The last two send a fixed sequence of calls into temporary
 * files and compare the exact bytes: once in JSON mode, and once in plain mode with bars.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "app/CliOutput.h"
#include "app/Json.h"

using namespace zentrel;

TEST(JsonStringTest, EscapesEveryTextIntoValidJson) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", R"j("")j"},
        {"Device : HX (3)", R"j("Device : HX (3)")j"},
        {"a\"b\\c", R"j("a\"b\\c")j"},
        {"line1\r\nline2\tx", R"j("line1\r\nline2\tx")j"},
        {std::string("\x01\x1f\x7f", 3), R"j("\u0001\u001f\u007f")j"},
        {std::string("nul\0x", 5), R"j("nul\u0000x")j"},
        // 8-bit script text (the delay letter) is Latin-1, not UTF-8.
        {"\xA3=100", R"j("\u00a3=100")j"},
        {"caf\xE9", R"j("caf\u00e9")j"},
        // Valid UTF-8 passes through unchanged.
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        // Broken or forbidden sequences fall back to Latin-1 byte by byte.
        {"\xC3", R"j("\u00c3")j"},
        {"\xC3(", R"j("\u00c3(")j"},
        {"\xC0\xAF", R"j("\u00c0\u00af")j"},                     // overlong "/"
        {"\xED\xA0\x80", R"j("\u00ed\u00a0\u0080")j"},           // surrogate
        {"\xF4\x90\x80\x80", R"j("\u00f4\u0090\u0080\u0080")j"}, // above U+10FFFF
        {"\xE2\x82", R"j("\u00e2\u0082")j"},                     // cut short at the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(JsonString(c.in), c.out);
    }
}

TEST(JsonObjectTest, MembersInOrder) {
    EXPECT_EQ(TJsonObject().Add("type", "result").Add("success", false).Add("exit", 1).Text(),
              R"j({"type":"result","success":false,"exit":1})j");
    EXPECT_EQ(TJsonObject().Text(), "{}");
}

TEST(CliOutputTest, LinesAndBars) {
    // CR LF, a lone CR and LF all become one LF.
    EXPECT_EQ(PlainLines("a\r\nb\rc\nd"), "a\nb\nc\nd");
    // Half of ten cells are filled; the percent follows a space, right-aligned in three places.
    EXPECT_EQ(ProgressBarText(50, 10), "[#####.....]  50%");
    // Percents outside 0 to 100 are clamped, both in the bar and in the number.
    EXPECT_EQ(ProgressBarText(250, 4), "[####] 100%");
    EXPECT_EQ(ProgressBarText(-3, 4), "[....]   0%");
}

TEST(CliOutputTest, ProgressLineFitsTheTerminal) {
    const struct {
        int columns;
        bool bars;
    } cases[] = {{200, true}, {80, true},  {60, true},  {45, true}, {40, true},
                 {39, false}, {31, false}, {30, false}, {14, false}};
    // The line must stay shorter than the width. Bars appear at 40 columns and more and are
    // dropped from 39 down, leaving only the two percents, which must always be shown.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        const std::string line = ProgressLineText(100, 55, c.columns);
        // The last column is never written: the terminal would wrap there.
        EXPECT_LT(static_cast<int>(line.size()), c.columns) << line;
        EXPECT_EQ(line.find('[') != std::string::npos, c.bars) << line;
        EXPECT_NE(line.find("100%"), std::string::npos) << line;
        EXPECT_NE(line.find(" 55%"), std::string::npos) << line;
    }
    // At 80 columns each bar is 20 cells wide.
    EXPECT_EQ(ProgressLineText(10, 0, 80),
              "transfer " + ProgressBarText(10, 20) + "  components " + ProgressBarText(0, 20));
}

namespace {
std::string ReadAll(std::FILE* f) {
    // Rewind first: after the writes, the position is at the end of the file.
    std::rewind(f);
    std::string s;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}
} // namespace

TEST(CliOutputTest, JsonStreamReportsChangesOnly) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    {
        // The inner block ends the output object before the files are read back. With the third
        // argument true, each reported event becomes one JSON line on out.
        TCliOutput o(out, err, true, false);
        o.StatusLine("Device : HX (3)\r\nnext");
        o.Progress(0, 0);
        // The repeated progress, the empty device ID and the repeated ID produce no line: only
        // changes are reported.
        o.Progress(0, 0);
        o.Progress(40, 50);
        o.DeviceID("");
        o.DeviceID("2800000000000077");
        o.DeviceID("2800000000000077");
        // Result with false writes the plain error line to err; the JSON result line on out comes
        // from Outcome.
        o.Result(false, "Invalid instruction (Q=1)");
        o.Outcome(TRunReason::Failed, "Invalid instruction (Q=1)", 1, 1234);
    }
    EXPECT_EQ(ReadAll(out),
              "{\"type\":\"status\",\"text\":\"Device : HX (3)\\r\\nnext\"}\n"
              "{\"type\":\"progress\",\"transfer\":0,\"components\":0}\n"
              "{\"type\":\"progress\",\"transfer\":40,\"components\":50}\n"
              "{\"type\":\"device\",\"id\":\"2800000000000077\"}\n"
              "{\"type\":\"result\",\"success\":false,\"reason\":\"failed\",\"message\":"
              "\"Invalid instruction "
              "(Q=1)\",\"exit\":1,\"duration_ms\":1234}\n");
    EXPECT_EQ(ReadAll(err), "error: Invalid instruction (Q=1)\n");
    std::fclose(out);
    std::fclose(err);
}

TEST(CliOutputTest, PlainStreamWithBarsOnATerminal) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    {
        // JSON is off and the last flag is on: status text goes to out with its line ends folded,
        // while bars and messages go to err.
        TCliOutput o(out, err, false, true);
        o.Progress(10, 0);
        o.StatusLine("one\r\ntwo");
        o.Result(true, "Program operation completed");
        o.Outcome(TRunReason::Success, "Program operation completed", 0, 5);
    }
    EXPECT_EQ(ReadAll(out), "one\ntwo\n");
    const std::string bars =
        "transfer " + ProgressBarText(10, 20) + "  components " + ProgressBarText(0, 20);
    // The bars are erased around the status line and redrawn after it.
    EXPECT_EQ(ReadAll(err), "\r\x1b[K" + bars + "\r\x1b[K" + "\r\x1b[K" + bars + "\r\x1b[K" +
                                "info: Program operation completed\n");
    std::fclose(out);
    std::fclose(err);
}
