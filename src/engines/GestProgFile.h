#pragma once
// Base of the engines that send the lines of one file of the script folder: the
// file's path and lines, and the device's usual answers.
#include <cstdint>
#include <string>
#include <vector>

#include "engines/GestProgStates.h"
#include "formats/IntelHex.h"
#include "formats/PathResolve.h"
#include "formats/Text.h"
#include "formats/TextFile.h"

namespace zentrel {

extern const char* const kInvalidHexFile; // "Invalid HEX file %s (line %d)."

// Reads the device's answer to a command: true once it is accepted; a refusal or
// any other answer fails the instruction.
bool CommandAccepted(TGestProg& engine);

// Reads the answer to a line just sent: true when a line is to be sent next (the
// following one, or the same after a refusal). Refusals beyond maxRefusals and
// unknown commands fail the instruction; stray replies are skipped.
bool LineAnswered(TGestProg& engine, std::int32_t maxRefusals);

// Each instruction ends in kEnd, which drops the lines and frees the claim.
template <typename TStateT, TStateT kIdle, TStateT kEnd>
class TGestProgFile : public TGestProgStates<TStateT, kIdle, kEnd> {
public:
    using TGestProgStates<TStateT, kIdle, kEnd>::TGestProgStates;

    std::string FilePath;
    std::vector<std::string> Lines;

protected:
    void ClearData() override { Lines.clear(); }

    // Reads the file the instruction names, relative to the script folder; when it
    // cannot be read the instruction fails.
    bool LoadInstructionFile() {
        FilePath = IncludeTrailingPathDelimiter(this->Host.OnGetScriptDir()) +
                   this->Host.OnGetInstructionValue();
        auto lines = ReadTextLines(ResolveInstallPath(FilePath));
        if (!lines) {
            this->Fail(FormatText("Unable to load %s !", {FilePath}));
            return false;
        }
        Lines = std::move(*lines);
        return true;
    }
    // Checked before anything is sent, so a bad file never leaves the device erased
    // or waiting: every non-blank line must be a record (either case of digits).
    // False, with the instruction failed on the first bad line, otherwise true; a
    // record with a lower-case byte count is then sent upper-cased, as the link's
    // record check wants it.
    bool CheckRecordLines() {
        if (const auto bad = FirstInvalidRecordLine(Lines, true)) {
            this->Fail(
                FormatText(kInvalidHexFile, {FilePath, ToDec(static_cast<std::int64_t>(*bad))}));
            return false;
        }
        for (std::string& line : Lines)
            line = LinkRecordText(line);
        return true;
    }
    // False, with the instruction declined, when the loaded file has no line.
    bool HasLines() {
        if (!Lines.empty())
            return true;
        this->Decline(FormatText("File %s is empty !", {FilePath}));
        return false;
    }
    // Sends the line at LineIndex; false once every line has gone.
    bool SendNextLine() {
        std::size_t index = static_cast<std::size_t>(this->LineIndex);
        if (index >= Lines.size())
            return false;
        this->Buffer.Clear();
        this->Buffer.SendLine(Lines[index]);
        this->Host.OnSetProgressPosition(0, this->LineIndex);
        return true;
    }
};

} // namespace zentrel
