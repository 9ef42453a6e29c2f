/*
 * Implements the THost callbacks over public fields, so an engine test can set the device and run
 * state directly and read back what the engines reported. SetLine stores the instruction key and
 * value and resets success, error and the result message. RunLine then steps each engine in
 * Engines through OnStepEngines until they drop the claim. Status lines land in Lines, and verbose
 * lines land in VerboseLines and also in Lines when Verbose is set. Flag, progress and reopen
 * calls update fields that a test can check.
 */
#pragma once
// A plain host for engine tests: the run context as fields, status lines recorded,
// OnStepEngines steps the engines given to it.
#include <map>
#include <string>
#include <vector>

#include "engines/GestProg.h"

namespace zentrel::test {

class FakeHost : public THost {
public:
    // Stepped in this order by OnStepEngines; the class never deletes them.
    std::vector<TGestProg*> Engines;
    std::vector<std::string> Lines;        // every status line shown
    std::vector<std::string> VerboseLines; // verbose lines (recorded whatever Verbose says)

    std::string ResultMessage, Key, Value, ScriptDir, DeviceID, LinkMode;
    bool Success = false, Error = false, Claimed = false, Verbose = false;
    bool Synchronized = false, UpdateAllowed = false, DeviceIDLocked = false;
    bool ManualMode = false, ReopenResult = true;
    Word DeviceType = 0, Options = 0, StatusWord = 0, Flags = 0, ProductVersion = 0;
    Word AskedDeviceType = 0;
    std::vector<Word> KnownDeviceTypes;
    // BaudRate starts at 9600 and changes only through OnSetBaudRate.
    std::int32_t BoardRevision = 0, BaudRate = 9600;
    // Values for two progress bars, index 0 and 1.
    std::int32_t Position[2] = {0, 0}, Maximum[2] = {0, 0};
    std::vector<std::string> Components; // in list order; headers start with '#'
    // Operator choices by component name; consulted only in ManualMode.
    std::map<std::string, bool> Checked;
    // Arguments of each OnReopenLink call, kept in call order in Reopens.
    struct Reopen {
        bool Fast, Medium, RawSlow;
    };
    std::vector<Reopen> Reopens;

    // Sets the instruction and the claim-protocol flags as the processor does.
    void SetLine(const std::string& key, const std::string& value) {
        OnSetInstruction(key, value);
        // Cleared after the instruction is set, so flags from the previous line cannot be mistaken
        // for the new line's result.
        Success = Error = false;
        ResultMessage.clear();
    }
    // Steps the engines until the claim is released (or max steps); true when released.
    bool RunLine(const std::string& key, const std::string& value, int maxSteps = 100000) {
        SetLine(key, value);
        // The first step lets an engine claim the line; if none does, no engine handles it and
        // RunLine returns false at once.
        OnStepEngines();
        if (!Claimed)
            return false;
        // RunLine also returns false when maxSteps runs out with the claim still held.
        for (int i = 0; i < maxSteps && Claimed; ++i)
            OnStepEngines();
        return !Claimed;
    }

    void OnSetResultMessage(const std::string& t) override {
        ResultMessage = t;
        // An empty message clears ResultMessage without adding a line.
        if (!t.empty())
            Lines.push_back(t);
    }
    void OnSetProgressPosition(int b, std::int32_t v) override {
        // Bar indexes outside 0..1 and negative values are dropped.
        if (b >= 0 && b < 2 && v >= 0)
            Position[b] = v;
    }
    void OnSetProgressMaximum(int b, std::int32_t v) override {
        if (b >= 0 && b < 2 && v >= 0)
            Maximum[b] = v;
    }
    void OnSetInstruction(const std::string& k, const std::string& v) override {
        Key = k;
        Value = v;
    }
    void OnStepEngines() override {
        for (auto* e : Engines)
            e->Step();
    }
    void OnSetSuccess(bool v) override { Success = v; }
    bool OnGetSuccess() override { return Success; }
    void OnSetError(bool v) override { Error = v; }
    bool OnGetError() override { return Error; }
    void OnShowLine(const std::string& t) override { Lines.push_back(t); }
    bool OnGetVerbose() override { return Verbose; }
    void OnShowVerboseLine(const std::string& t) override {
        VerboseLines.push_back(t);
        if (Verbose)
            Lines.push_back(t);
    }
    void OnSetClaimed(bool v) override { Claimed = v; }
    bool OnGetClaimed() override { return Claimed; }
    std::string OnGetScriptDir() override { return ScriptDir; }
    void OnSetScriptDir(const std::string& d) override { ScriptDir = d; }
    Word OnGetDeviceType() override { return DeviceType; }
    void OnSetDeviceType(Word t) override { DeviceType = t; }
    bool OnGetSynchronized() override { return Synchronized; }
    void OnSetSynchronized(bool v) override { Synchronized = v; }
    void OnSetDeviceID(const std::string& id) override { DeviceID = id; }
    std::string OnGetDeviceID() override { return DeviceID; }
    void OnSetBoardRevision(std::int32_t r) override { BoardRevision = r; }
    std::int32_t OnGetBoardRevision() override { return BoardRevision; }
    void OnSetOptions(Word o) override { Options = o; }
    Word OnGetOptions() override { return Options; }
    void OnSetStatusWord(Word s) override { StatusWord = s; }
    Word OnGetStatusWord() override { return StatusWord; }
    void OnSetUpdateAllowed(bool v) override { UpdateAllowed = v; }
    bool OnGetUpdateAllowed() override { return UpdateAllowed; }
    void OnSetBaudRate(std::int32_t b) override { BaudRate = b; }
    char OnGetInstructionLetter() override { return Key.empty() ? ' ' : Key[0]; }
    char OnGetInstructionModifier() override {
        if (Key.size() < 2 || (Key[1] >= '0' && Key[1] <= '9'))
            return ' ';
        return Key[1];
    }
    std::string OnGetInstructionKey() override { return Key; }
    std::string OnGetInstructionValue() override { return Value; }
    bool OnIsDeviceIDLocked() override { return DeviceIDLocked; }
    bool OnIsDeviceTypeKnown() override {
        for (Word t : KnownDeviceTypes)
            if (t == DeviceType)
                return true;
        return false;
    }
    bool OnIsComponentChecked(const std::string& n) override {
        // contains is checked first so operator[] never inserts an entry; a name not in Checked is
        // neither checked nor unchecked.
        return ManualMode && Checked.contains(n) && Checked[n];
    }
    bool OnIsComponentUnchecked(const std::string& n) override {
        return ManualMode && Checked.contains(n) && !Checked[n];
    }
    bool OnComponentExists(const std::string& n) override {
        // A name matches a plain entry or a header entry written with a leading '#'.
        for (auto& c : Components)
            if (c == n || c == "#" + n)
                return true;
        return false;
    }
    int OnGetComponentIndex(const std::string& n) override {
        // Only exact entries match, so a header found by OnComponentExists still gives -1 here.
        for (std::size_t i = 0; i < Components.size(); ++i)
            if (Components[i] == n)
                return static_cast<int>(i);
        return -1;
    }
    // Flags are masks: set ORs bits in and clear removes them, e.g. Flags 0x0005 cleared with
    // 0x0001 leaves 0x0004.
    void OnSetFlags(Word m) override { Flags |= m; }
    void OnClearFlags(Word m) override { Flags &= static_cast<Word>(~m); }
    Word OnGetFlags() override { return Flags; }
    Word OnGetProductVersion() override { return ProductVersion; }
    // The type asked for becomes the current DeviceType as well as the return value.
    Word OnAskDeviceType() override {
        OnSetDeviceType(AskedDeviceType);
        return DeviceType;
    }
    void OnSetLinkMode(const std::string& m) override { LinkMode = m; }
    std::string OnGetLinkMode() override { return LinkMode; }
    bool OnReopenLink(bool f, bool m, bool r) override {
        // ReopenResult decides the outcome of every reopen.
        Reopens.push_back({f, m, r});
        return ReopenResult;
    }
};

} // namespace zentrel::test
