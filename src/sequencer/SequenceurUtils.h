#pragma once
// Pure rules of the sequencer, kept apart so they can be checked one by one.
#include <cstdint>
#include <string>

#include "comms/ComLink.h"

namespace zentrel {

// Position of maximum in percent, rounded half to even; 0 for a maximum of 0 or less.
// Values above 100 occur (the component bar counts header items).
int RoundedPercent(std::int32_t position, std::int32_t maximum);

// How the link is set up again for the synchronisation engine.
struct TReopenVariant {
    bool RawMode;
    std::int32_t BaudRate;
};
TReopenVariant ChooseReopenVariant(TConnectionType type, bool fast, bool medium, bool rawSlow);

// Letter and modifier of a script key; a blank when absent. The modifier is not a
// digit. A key saved as UTF-8 may start with the two-byte form of the delay letter.
char InstructionLetter(const std::string& key);
char InstructionModifier(const std::string& key);

} // namespace zentrel
