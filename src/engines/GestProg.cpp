/*
 * Defines the default target memory map and its key names, entry for entry in TRamMapIndex order,
 * and the three ways an instruction ends. Each ending first clears the link buffer, so replies not
 * yet read are dropped before the next instruction. Decline and Fail both report the message and a
 * failure; only Fail also sets the error flag.
 */
#include "engines/GestProg.h"

namespace zentrel {

const TRamMap kDefaultRamMap = {
    0x40007FFF, 0x40007F80, 0x40007F7F, 0x40007D80, 0x40007D7F, 0x40007580, 0x4000757F,
    0x40007500, 0x400074FF, 0x40007400, 0x400073FF, 0x40000040, 0x4000003F, 0x40000000,
};

const std::array<const char*, kRamMapSize> kRamMapKeys = {
    "MAP_VARS_BOOTMINI_GLOBAL_END",
    "MAP_VARS_BOOTMINI_GLOBAL_START",
    "MAP_VARS_BOOTMINI2EXT_END",
    "MAP_VARS_BOOTMINI2EXT_START",
    "MAP_VARS_BOOTMINI_END",
    "MAP_VARS_BOOTMINI_START",
    "MAP_VARS_BOOTEXT2MINI_END",
    "MAP_VARS_BOOTEXT2MINI_START",
    "MAP_FUNC_BOOTEXT2MINI_END",
    "MAP_FUNC_BOOTEXT2MINI_START",
    "MAP_BOOTEXT_END",
    "MAP_BOOTEXT_START",
    "MAP_RAM_ITVECTORS_END",
    "MAP_RAM_ITVECTORS_START",
};

void TGestProg::Decline(const std::string& message) {
    Buffer.Clear();
    Host.OnSetResultMessage(message);
    Host.OnSetSuccess(false);
}

void TGestProg::Fail(const std::string& message) {
    Buffer.Clear();
    Host.OnSetResultMessage(message);
    Host.OnSetSuccess(false);
    Host.OnSetError(true);
}

void TGestProg::Succeed() {
    Buffer.Clear();
    Host.OnSetSuccess(true);
}

void TGestProg::Reset() {
    // Only the refusal count is cleared; LineIndex and RamMap stay as they are.
    ErrorCount = 0;
}

} // namespace zentrel
