/*
 * The sequencer's private state, as a single struct that also serves as the host whose On...
 * callbacks the engines and the processor call. Fields fall into groups: texts and settings
 * guarded by TextLock; lock-free atomics read by both threads; events that wake the thread through
 * Wake; and strings and vectors that only the sequencer thread touches. The struct owns the
 * buffer, the engines and the processor. Engines holds six engine pointers, and OnStepEngines
 * steps them in one call. Driver calls from the sequencer thread go through Gui.Invoke, so they
 * run on the GUI thread.
 */
#pragma once
// The sequencer's private state: what the front end set, the run context the
// engines see through the host callbacks, and the thread's state machine. Shared
// by Sequenceur.cpp (the thread and the front-end API) and SequenceurHost.cpp
// (the host callbacks and the run context); nothing else includes it.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comms/ComBuffer.h"
#include "engines/GestProgBootExt.h"
#include "engines/GestProgBootMini.h"
#include "engines/GestProgHEX.h"
#include "engines/GestProgInstCourante.h"
#include "engines/GestProgJTAG.h"
#include "engines/GestSync.h"
#include "engines/IDList.h"
#include "formats/CryptedIniFile.h"
#include "sequencer/MachineList.h"
#include "sequencer/Processor.h"
#include "sequencer/Product.h"
#include "sequencer/Sequenceur.h"
#include "sequencer/SequenceurUtils.h"
#include "sequencer/Settings.h"

namespace zentrel {

// The states of the thread's state machine, kept in State. Value 2 has no name.
enum class TRunState : std::uint8_t {
    Idle = 0,
    Start = 1,
    Run = 3,
    Abort = 4,
    Complete = 5,
    Cleanup = 6
};

// Final, and overrides every THost callback it declares. The trivial ones read or write one field,
// and the rest are defined in SequenceurHost.cpp.
struct TSequenceur::Impl final : THost {
    Impl(std::unique_ptr<TComLink> driver, TGuiDispatcher& gui, std::string exeDir);
    ~Impl() override;

    // ---- front-end side ---------------------------------------------------------
    TGuiDispatcher& Gui;
    // Constant after construction, so SettingsPath reads it without TextLock.
    const std::string ExeDirPath;

    // Guards every text either thread may read, and the settings.
    mutable std::mutex TextLock;
    std::string ScriptFile, ConfigFile, ScriptPath;
    TProductInfo Product;
    TSettings Settings;
    std::string ResultMessage, DeviceID, StatusText;
    // SnapshotComponents fills this and RequestedManualMode together under one lock, so a run sees
    // a list and a mode taken at the same moment.
    std::vector<TComponentItem> RequestedComponents; // copied by Start/ReadID
    bool RequestedManualMode = false;

    // Atomic, so the front end's setters and the thread's getters need no lock.
    std::atomic<std::uint16_t> ProductVersion{0};
    std::atomic<bool> ManualMode{false}, Verbose{false};
    bool SettingsLoaded = false; // GUI thread only
    bool SaveAtExit = true;      // GUI thread only

    TMachineList Machines;
    TIDList IDs;
    std::unique_ptr<TCryptedIniFile> RevList;
    // Not owned. A null pointer gives SnapshotComponents an empty component list.
    TComponentList* ComponentList = nullptr; // GUI thread only

    // Guards only the four callbacks below. Callers copy a callback under the lock and call the
    // copy after releasing it, so a callback can itself take this lock.
    std::mutex CallbackLock;
    std::function<void(const std::string&)> OnStatusLine;
    std::function<void()> OnClearStatus, OnSyncRetry;
    std::function<std::uint16_t()> OnAskDeviceTypeFn;

    // ---- events --------------------------------------------------------------------
    std::atomic<bool> Running{false}, Finished{false}, StartRequested{false},
        ReadIDRequested{false}, StopRequested{false}, ResetRequested{true};
    std::atomic<bool> Terminated{false};
    std::mutex WakeLock;
    std::condition_variable Wake;

    // ---- run context ---------------------------------------------------------------
    std::atomic<bool> Claimed{false}, Synchronized{false}, UpdateAllowed{false}, Success{false},
        Error{false}, Aborted{false}, LinkOpenResult{false};
    // Flags is changed with |= and &=, which are atomic read-modify-write operations on
    // std::atomic. ResetRunContext leaves it, and BoardRevision, untouched.
    std::atomic<Word> DeviceType{0}, Options{0}, StatusWord{0}, Flags{0};
    std::atomic<std::int32_t> BoardRevision{0};
    // Sequencer thread only.
    std::string ScriptDir, InstructionKey, InstructionValue, LinkMode;
    std::vector<TComponentItem> RunComponents;
    bool RunManualMode = false;

    // One Position and Maximum pair per progress bar, index 0 or 1. The progress callbacks write
    // them, and RoundedPercent turns a pair into a percentage.
    std::array<std::atomic<std::int32_t>, 2> Position{}, Maximum{};

    // ---- owned engines -------------------------------------------------------------
    TCombuffer Buffer;
    TGestSync Sync;
    TGestProgBootExt BootExt;
    TGestProgBootMini BootMini;
    TGestProgHEX Hex;
    TGestProgJTAG Jtag;
    TGestInstCourante InstCourante;
    std::array<TGestProg*, 6> Engines;
    TProcessor Processor;

    TRunState State = TRunState::Idle;
    bool RunActive = false;
    std::thread Thread;

    // ---- helpers -------------------------------------------------------------------
    void ThreadMain();
    void Pass();
    void DoStart();
    void DoComplete();
    void DoCleanup();
    void ResetRunContext();
    void ApplySettingsToDriver();
    void StatusLine(const std::string& text);
    void SetResult(const std::string& text);
    void Request(std::atomic<bool>& event);
    bool CheckComSettings();
    std::string SettingsPath() const;
    void SnapshotComponents();
    const TComponentItem* FindComponent(const std::string& name, int* index) const;

    // ---- host callbacks ------------------------------------------------------------
    void OnSetResultMessage(const std::string& text) override { SetResult(text); }
    // A bar index outside 0..1 or a negative value is ignored. For example, bar 2 or value -5
    // leaves both arrays unchanged.
    void OnSetProgressPosition(int bar, std::int32_t value) override {
        if (bar >= 0 && bar < 2 && value >= 0)
            Position[static_cast<std::size_t>(bar)] = value;
    }
    void OnSetProgressMaximum(int bar, std::int32_t value) override {
        if (bar >= 0 && bar < 2 && value >= 0)
            Maximum[static_cast<std::size_t>(bar)] = value;
    }
    void OnSetInstruction(const std::string& key, const std::string& value) override {
        InstructionKey = key;
        InstructionValue = value;
    }
    // Steps the engines in array order, once per call.
    void OnStepEngines() override {
        for (TGestProg* engine : Engines)
            engine->Step();
    }
    void OnSetSuccess(bool v) override { Success = v; }
    bool OnGetSuccess() override { return Success; }
    void OnSetError(bool v) override { Error = v; }
    bool OnGetError() override { return Error; }
    void OnShowLine(const std::string& text) override { StatusLine(text); }
    bool OnGetVerbose() override { return Verbose; }
    void OnShowVerboseLine(const std::string& text) override {
        if (Verbose)
            StatusLine(text);
    }
    void OnSetClaimed(bool v) override { Claimed = v; }
    bool OnGetClaimed() override { return Claimed; }
    std::string OnGetScriptDir() override { return ScriptDir; }
    void OnSetScriptDir(const std::string& dir) override { ScriptDir = dir; }
    Word OnGetDeviceType() override { return DeviceType; }
    void OnSetDeviceType(Word type) override;
    bool OnGetSynchronized() override { return Synchronized; }
    void OnSetSynchronized(bool v) override { Synchronized = v; }
    void OnSetDeviceID(const std::string& id) override {
        std::lock_guard<std::mutex> lock(TextLock);
        DeviceID = id;
    }
    std::string OnGetDeviceID() override {
        std::lock_guard<std::mutex> lock(TextLock);
        return DeviceID;
    }
    void OnSetBoardRevision(std::int32_t r) override { BoardRevision = r; }
    std::int32_t OnGetBoardRevision() override { return BoardRevision; }
    // The argument is ignored. The option word comes from the ID list entry for the current device
    // ID, or is 0 when that ID is not listed.
    void OnSetOptions(Word) override {
        // The listed option word of the device replaces what was read.
        const int index = IDs.IndexOf(OnGetDeviceID());
        Options = index >= 0 ? IDs.Items(index).OptionWord : Word{0};
    }
    Word OnGetOptions() override { return Options; }
    void OnSetStatusWord(Word s) override { StatusWord = s; }
    Word OnGetStatusWord() override { return StatusWord; }
    void OnSetUpdateAllowed(bool v) override { UpdateAllowed = v; }
    bool OnGetUpdateAllowed() override { return UpdateAllowed; }
    // The baud rate is set on the GUI thread, like every other driver change made during a run.
    void OnSetBaudRate(std::int32_t baud) override {
        Gui.Invoke([&] { Buffer.Driver().SetBaudRate(baud); });
    }
    // Letter and modifier come from the current instruction key through the parsers in
    // SequenceurUtils.cpp.
    char OnGetInstructionLetter() override { return InstructionLetter(InstructionKey); }
    char OnGetInstructionModifier() override { return InstructionModifier(InstructionKey); }
    std::string OnGetInstructionKey() override { return InstructionKey; }
    std::string OnGetInstructionValue() override { return InstructionValue; }
    bool OnIsDeviceIDLocked() override { return IDs.IsLocked(OnGetDeviceID()); }
    bool OnIsDeviceTypeKnown() override { return Machines.IndexOfType(DeviceType) >= 0; }
    // Only a manual run answers from the component list. In an automatic run, this and
    // OnIsComponentUnchecked both return false, as they do for an unknown name.
    bool OnIsComponentChecked(const std::string& name) override {
        const TComponentItem* item = RunManualMode ? FindComponent(name, nullptr) : nullptr;
        return item && item->Checked;
    }
    bool OnIsComponentUnchecked(const std::string& name) override {
        const TComponentItem* item = RunManualMode ? FindComponent(name, nullptr) : nullptr;
        return item && !item->Checked;
    }
    // Unlike the two checks above, this one searches the list whether or not the run is manual.
    bool OnComponentExists(const std::string& name) override {
        return FindComponent(name, nullptr);
    }
    // A header row answers -1, the same as a missing name, so a returned index always refers to a
    // non-header item.
    int OnGetComponentIndex(const std::string& name) override {
        int index = -1;
        const TComponentItem* item = FindComponent(name, &index);
        return item && !item->Header ? index : -1;
    }
    void OnSetFlags(Word mask) override { Flags |= mask; }
    // The cast keeps the complement in Word width. For example, Flags 0x0F cleared with mask 0x03
    // leaves 0x0C.
    void OnClearFlags(Word mask) override { Flags &= static_cast<Word>(~mask); }
    Word OnGetFlags() override { return Flags; }
    Word OnGetProductVersion() override { return ProductVersion; }
    Word OnAskDeviceType() override;
    void OnSetLinkMode(const std::string& mode) override { LinkMode = mode; }
    std::string OnGetLinkMode() override { return LinkMode; }
    bool OnReopenLink(bool fast, bool medium, bool rawSlow) override;
};

} // namespace zentrel
