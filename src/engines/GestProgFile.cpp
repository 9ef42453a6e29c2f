/*
 * Reads the device's reply records on behalf of the file-sending engines. While no record has been
 * read, both helpers return false without ending the instruction, so the caller stays in its wait
 * state and asks again on the next Step.
 */
#include "engines/GestProgFile.h"

namespace zentrel {

namespace {

constexpr std::uint8_t kReplyRefused = 0x12;
constexpr std::uint8_t kReplyUnknown = 0x13;
constexpr std::uint8_t kReplyAccepted = 0x14;

} // namespace

const char* const kInvalidHexFile = "Invalid HEX file %s (line %d).";

bool CommandAccepted(TGestProg& engine) {
    if (!engine.Buffer.ReadRecord(true))
        return false;
    switch (engine.Buffer.LastRecord().RecType) {
    case kReplyRefused: engine.Fail("Unknown command."); return false;
    case kReplyAccepted: return true;
    default: engine.Fail("Invalid response"); return false;
    }
}

bool LineAnswered(TGestProg& engine, std::int32_t maxRefusals) {
    if (!engine.Buffer.ReadRecord(true))
        return false;
    switch (engine.Buffer.LastRecord().RecType) {
    // A refusal returns true with LineIndex unchanged, so the caller resends the same line.
    case kReplyRefused:
        if (++engine.ErrorCount > maxRefusals) {
            engine.Fail("Too many transmission errors. Please check your cable.");
            return false;
        }
        return true;
    case kReplyUnknown: engine.Fail("Unknown command."); return false;
    case kReplyAccepted: ++engine.LineIndex; return true;
    // Leaves LineIndex and ErrorCount untouched, so the next Step reads again.
    default: return false; // a stray reply; keep waiting for this line's answer
    }
}

} // namespace zentrel
