#pragma once
// What zentrel-cli writes: status lines on stdout (plain or JSON), the result text
// on stderr, and on a terminal two progress bars redrawn in place on stderr.
#include <cstdint>
#include <cstdio>
#include <string>

namespace zentrel {

// A status text as lines: CR LF (or a lone CR) becomes a newline.
std::string PlainLines(const std::string& text);

// "[#####.....]  50%" style bar of the given width for a percentage (clamped to 0..100).
std::string ProgressBarText(int percent, int width);

// How a run (or the start-up) ended, for the "reason" of the JSON result.
enum class TRunReason { Success, Failed, Stopped, Timeout, Link };
// "success", "failed", "stopped", "timeout", "link".
const char* RunReasonName(TRunReason reason);
// The progress line for a terminal of the given width: it never reaches the last
// column (which would wrap), with shorter bars on narrow terminals and none below
// 40 columns.
std::string ProgressLineText(int transfer, int components, int columns);

class TCliOutput {
public:
    TCliOutput(std::FILE* out, std::FILE* err, bool json, bool drawBars);

    void StatusLine(const std::string& text);
    // Called every timer tick; writes only when a bar changed.
    void Progress(int transfer, int components);
    void DeviceID(const std::string& id);
    // The result text of a run on stderr, "info: " or "error: " before it.
    void Result(bool success, const std::string& message);
    // The closing JSON object (nothing in plain mode); success is reason Success.
    void Outcome(TRunReason reason, const std::string& message, int exitStatus,
                 std::int64_t durationMs);
    // Free text for the operator on stderr (questions, hints), keeping the bars intact.
    void Note(const std::string& text);
    // Removes the bars before the program ends or asks on the terminal.
    void EraseBars();

private:
    void DrawBars();
    void Emit(std::FILE* f, const std::string& text);

    std::FILE* out_;
    std::FILE* err_;
    bool json_;
    bool drawBars_;
    bool barsShown_ = false;
    int columns_ = 0; // terminal width at the last draw
    int transfer_ = -1;
    int components_ = -1;
    std::string deviceID_;
};

} // namespace zentrel
