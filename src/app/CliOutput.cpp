/*
 * Formats and writes what the command-line front end shows. Status lines and the closing result go
 * to out_, as one JSON object per line in JSON mode. The result text and operator notes go to
 * err_, along with one progress line holding two bars that is redrawn in place with a carriage
 * return and erase-to-end-of-line. barsShown_ records whether that line is on screen, so each
 * plain-text writer erases it first and redraws it afterwards. The SIGWINCH handler only raises a
 * flag, and Progress checks that flag on the caller's thread.
 */
#include "app/CliOutput.h"

#include <sys/ioctl.h>

#include <atomic>
#include <csignal>

#include <algorithm>

#include "app/Json.h"

namespace zentrel {

// The LF right after a CR is skipped, so a CR LF pair yields one newline, not two: "a\r\nb\rc"
// becomes "a\nb\nc".
std::string PlainLines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ProgressBarText(int percent, int width) {
    const int p = std::clamp(percent, 0, 100);
    // Integer division rounds down, so 50% of width 11 fills 5 cells and leaves 6 dots.
    const int filled = p * width / 100;
    std::string s = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(width - filled), '.') + "] ";
    const std::string num = std::to_string(p);
    // The number is padded to three characters so the line keeps its width: 5 gives "  5%" and 100
    // gives "100%".
    s += std::string(3 - std::min<std::size_t>(3, num.size()), ' ') + num + "%";
    return s;
}

const char* RunReasonName(TRunReason reason) {
    switch (reason) {
    case TRunReason::Success: return "success";
    case TRunReason::Failed: return "failed";
    case TRunReason::Stopped: return "stopped";
    case TRunReason::Timeout: return "timeout";
    case TRunReason::Link: return "link";
    }
    // Reached only for a value outside the listed enumerators.
    return "failed";
}

std::string ProgressLineText(int transfer, int components, int columns) {
    // Width of the full line without the bars: "transfer " + "[] " + "100%" twice
    // and "  components ".
    constexpr int kFixed = 36;
    // One column stays free so the line never reaches the last column.
    const int room = columns - 1;
    // Each bar gets half of what the fixed text leaves, at most 20 cells: 80 columns give
    // (79-36)/2 = 21, cut to 20, and 50 columns give (49-36)/2 = 6.
    const int bar = std::min(20, (room - kFixed) / 2);
    if (columns >= 40 && bar >= 1)
        return "transfer " + ProgressBarText(transfer, bar) + "  components " +
               ProgressBarText(components, bar);
    const auto pct = [](int p) {
        const std::string n = std::to_string(std::clamp(p, 0, 100));
        return std::string(3 - n.size(), ' ') + n + "%";
    };
    // Without bars the long labels need 30 columns; below that the line shrinks to a form such as
    // "T  50% C 100%".
    if (room >= 30)
        return "transfer " + pct(transfer) + "  components " + pct(components);
    return "T " + pct(transfer) + " C " + pct(components);
}

namespace {

// Written from the SIGWINCH handler, hence an atomic, and consumed with exchange so each resize
// causes one redraw.
std::atomic<bool> gResized{false};

void OnResize(int) {
    gResized = true;
}

// Falls back to 80 when f is not a terminal or reports zero columns.
int TerminalColumns(std::FILE* f) {
    winsize size{};
    if (::ioctl(::fileno(f), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace

TCliOutput::TCliOutput(std::FILE* out, std::FILE* err, bool json, bool drawBars)
    : out_(out), err_(err), json_(json), drawBars_(drawBars) {
    // The bars are redrawn to the new width when the terminal is resized.
    if (drawBars_)
        std::signal(SIGWINCH, OnResize);
}

void TCliOutput::Emit(std::FILE* f, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

void TCliOutput::EraseBars() {
    if (barsShown_) {
        // The CR returns to column 0 and ESC [K clears to the line end, removing the bars without
        // moving to a new line.
        Emit(err_, "\r\x1b[K");
        barsShown_ = false;
    }
}

void TCliOutput::DrawBars() {
    // transfer_ starts at -1, so nothing is drawn before the first Progress call.
    if (!drawBars_ || transfer_ < 0)
        return;
    columns_ = TerminalColumns(err_);
    Emit(err_, "\r\x1b[K" + ProgressLineText(transfer_, components_, columns_));
    barsShown_ = true;
}

void TCliOutput::StatusLine(const std::string& text) {
    if (json_) {
        Emit(out_, TJsonObject().Add("type", "status").Add("text", text).Text() + "\n");
        return;
    }
    // Taken before EraseBars, which clears barsShown_.
    const bool redraw = barsShown_;
    EraseBars();
    Emit(out_, PlainLines(text) + "\n");
    if (redraw)
        DrawBars();
}

void TCliOutput::Progress(int transfer, int components) {
    // The resize check comes before the change test, so a resize redraws even when both
    // percentages are unchanged.
    if (drawBars_ && gResized.exchange(false) && transfer_ >= 0) {
        EraseBars();
        DrawBars();
    }
    // Unchanged values write nothing.
    if (transfer == transfer_ && components == components_)
        return;
    transfer_ = transfer;
    components_ = components;
    if (json_)
        Emit(out_, TJsonObject()
                           .Add("type", "progress")
                           .Add("transfer", transfer)
                           .Add("components", components)
                           .Text() +
                       "\n");
    // In JSON mode the bars are still drawn on err_ when drawBars_ is set.
    DrawBars();
}

void TCliOutput::DeviceID(const std::string& id) {
    // Repeating the same id writes nothing.
    if (id == deviceID_)
        return;
    deviceID_ = id;
    if (json_)
        Emit(out_, TJsonObject().Add("type", "device").Add("id", id).Text() + "\n");
}

void TCliOutput::Result(bool success, const std::string& message) {
    // The bars are erased and not redrawn.
    EraseBars();
    Emit(err_, std::string(success ? "info: " : "error: ") + PlainLines(message) + "\n");
}

void TCliOutput::Outcome(TRunReason reason, const std::string& message, int exitStatus,
                         std::int64_t durationMs) {
    // Plain mode writes nothing here.
    if (!json_)
        return;
    Emit(out_, TJsonObject()
                       .Add("type", "result")
                       .Add("success", reason == TRunReason::Success)
                       .Add("reason", RunReasonName(reason))
                       .Add("message", message)
                       .Add("exit", exitStatus)
                       .Add("duration_ms", durationMs)
                       .Text() +
                   "\n");
}

void TCliOutput::Note(const std::string& text) {
    const bool redraw = barsShown_;
    EraseBars();
    Emit(err_, PlainLines(text) + "\n");
    if (redraw)
        DrawBars();
}

} // namespace zentrel
