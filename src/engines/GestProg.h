/*
 * Declares the host interface that engines call into, the target memory map with its defaults and
 * key names, and the engine base class. An engine keeps references to one link buffer and one
 * host. Step advances it by one state per call. Decline, Fail and Succeed end an instruction, and
 * each of them clears the buffer and reports the result. The two boot engines take an instruction
 * in their Idle state through the claim callbacks after checking its letter and modifier.
 */
#pragma once
// Engine contract: the host callbacks every engine reaches the rest of the tool
// through, and the base of every step engine (claim protocol and endings).
#include <array>
#include <cstdint>
#include <string>

#include "comms/ComBuffer.h"

namespace zentrel {

using Word = std::uint16_t;

// The letter of a delay line (a pound sign in the 8-bit code page).
constexpr char kDelayLetter = static_cast<char>(0xA3);

// Host callbacks, in slot order. The sequencer implements all of them; engines and
// the script processor see nothing else of the tool.
class THost {
public:
    virtual ~THost() = default;
    // Set by Decline and Fail just before they report failure; Succeed leaves it unchanged.
    virtual void OnSetResultMessage(const std::string& text) = 0;                        // 1
    // The boot engines use bar 0 with the index of the line being sent, against a maximum equal to
    // the file's line count.
    virtual void OnSetProgressPosition(int bar, std::int32_t value) = 0;                 // 2
    virtual void OnSetProgressMaximum(int bar, std::int32_t value) = 0;                  // 3
    virtual void OnSetInstruction(const std::string& key, const std::string& value) = 0; // 4
    virtual void OnStepEngines() = 0;                                                    // 5
    virtual void OnSetSuccess(bool value) = 0;                                           // 6
    virtual bool OnGetSuccess() = 0;                                                     // 7
    // Raised only by Fail, which is what tells a failed instruction apart from a declined one.
    virtual void OnSetError(bool value) = 0;                                             // 8
    virtual bool OnGetError() = 0;                                                       // 9
    virtual void OnShowLine(const std::string& text) = 0;                                // 10
    virtual bool OnGetVerbose() = 0;                                                     // 11
    virtual void OnShowVerboseLine(const std::string& text) = 0;                         // 12
    // An engine in its Idle state returns at once while the claim is set, and sets it when it
    // takes the instruction, so a second engine does not act on the same instruction.
    virtual void OnSetClaimed(bool value) = 0;                                           // 13
    virtual bool OnGetClaimed() = 0;                                                     // 14
    virtual std::string OnGetScriptDir() = 0;                                            // 15
    virtual void OnSetScriptDir(const std::string& dir) = 0;                             // 16
    virtual Word OnGetDeviceType() = 0;                                                  // 17
    virtual void OnSetDeviceType(Word type) = 0;                                         // 18
    virtual bool OnGetSynchronized() = 0;                                                // 19
    virtual void OnSetSynchronized(bool value) = 0;                                      // 20
    virtual void OnSetDeviceID(const std::string& id) = 0;                               // 21
    virtual std::string OnGetDeviceID() = 0;                                             // 22
    virtual void OnSetBoardRevision(std::int32_t revision) = 0;                          // 23
    virtual std::int32_t OnGetBoardRevision() = 0;                                       // 24
    virtual void OnSetOptions(Word options) = 0;                                         // 25
    virtual Word OnGetOptions() = 0;                                                     // 26
    virtual void OnSetStatusWord(Word status) = 0;                                       // 27
    virtual Word OnGetStatusWord() = 0;                                                  // 28
    virtual void OnSetUpdateAllowed(bool value) = 0;                                     // 29
    virtual bool OnGetUpdateAllowed() = 0;                                               // 30
    virtual void OnSetBaudRate(std::int32_t baud) = 0;                                   // 31
    // Engines dispatch on these: 'L' with modifier 'e', 'u' or 'm', or 'C', whose modifier ' ',
    // 'd' or 'e' chooses how the boot checksum is judged.
    virtual char OnGetInstructionLetter() = 0;                                           // 32
    virtual char OnGetInstructionModifier() = 0;                                         // 33
    virtual std::string OnGetInstructionKey() = 0;                                       // 34
    // Used both as a file name relative to OnGetScriptDir and as the expected boot checksum text.
    virtual std::string OnGetInstructionValue() = 0;                                     // 35
    virtual bool OnIsDeviceIDLocked() = 0;                                               // 36
    virtual bool OnIsDeviceTypeKnown() = 0;                                              // 37
    virtual bool OnIsComponentChecked(const std::string& name) = 0;                      // 38
    virtual bool OnIsComponentUnchecked(const std::string& name) = 0;                    // 39
    virtual bool OnComponentExists(const std::string& name) = 0;                         // 40
    virtual int OnGetComponentIndex(const std::string& name) = 0;                        // 41
    virtual void OnSetFlags(Word mask) = 0;                                              // 42
    virtual void OnClearFlags(Word mask) = 0;                                            // 43
    virtual Word OnGetFlags() = 0;                                                       // 44
    virtual Word OnGetProductVersion() = 0;                                              // 45
    virtual Word OnAskDeviceType() = 0;                                                  // 46
    virtual void OnSetLinkMode(const std::string& mode) = 0;                             // 47
    virtual std::string OnGetLinkMode() = 0;                                             // 48
    virtual bool OnReopenLink(bool fast, bool medium, bool rawSlow) = 0;                 // 49
};

// Target memory map, in stored order (keys of RamMapping.ini).
enum TRamMapIndex : int {
    // Each END entry comes before its START; the indexes match kDefaultRamMap and kRamMapKeys
    // entry for entry, and kRamMapSize (14) sizes both arrays.
    MAP_VARS_BOOTMINI_GLOBAL_END,
    MAP_VARS_BOOTMINI_GLOBAL_START,
    MAP_VARS_BOOTMINI2EXT_END,
    MAP_VARS_BOOTMINI2EXT_START,
    MAP_VARS_BOOTMINI_END,
    MAP_VARS_BOOTMINI_START,
    MAP_VARS_BOOTEXT2MINI_END,
    MAP_VARS_BOOTEXT2MINI_START,
    MAP_FUNC_BOOTEXT2MINI_END,
    MAP_FUNC_BOOTEXT2MINI_START,
    MAP_BOOTEXT_END,
    MAP_BOOTEXT_START,
    MAP_RAM_ITVECTORS_END,
    MAP_RAM_ITVECTORS_START,
    kRamMapSize
};
using TRamMap = std::array<std::uint32_t, kRamMapSize>;
extern const TRamMap kDefaultRamMap;
extern const std::array<const char*, kRamMapSize> kRamMapKeys;

class TGestProg {
public:
    // Both references are stored, so the buffer and the host must outlive the engine.
    TGestProg(TCombuffer& buffer, THost& host) : Buffer(buffer), Host(host) {}
    virtual ~TGestProg() = default;
    // Copying is removed because a copy would hold the same buffer and host references as the
    // original.
    TGestProg(const TGestProg&) = delete;
    TGestProg& operator=(const TGestProg&) = delete;

    // The instruction ends with result false.
    virtual void Decline(const std::string& message);
    // The instruction ends in error; the script stops.
    virtual void Fail(const std::string& message);
    // The instruction ends with result true.
    virtual void Succeed();
    virtual void Reset();
    // Called repeatedly; each call does one state's work and returns, so a waiting state simply
    // returns until its reply has arrived.
    virtual void Step() = 0;

    // Counts refusals seen by LineAnswered and the checksum waits; the boot engines zero it when
    // an upload or load begins.
    std::int32_t ErrorCount = 0;
    // Index into the loaded lines of the next line to send: LineAnswered advances it when a line
    // is accepted, TGestProgBootMini::NextLine advances it before sending.
    std::int32_t LineIndex = 0;
    TCombuffer& Buffer;
    THost& Host;
    // Each engine holds its own copy of the default map; TGestProgBootExt::LocalChecksum reads two
    // of its entries.
    TRamMap RamMap = kDefaultRamMap;
};

} // namespace zentrel
