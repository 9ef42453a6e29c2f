#include "sequencer/Sequenceur.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engines/GestProgBootExt.h"
#include "engines/GestProgBootMini.h"
#include "engines/GestProgHEX.h"
#include "engines/GestProgInstCourante.h"
#include "engines/GestProgJTAG.h"
#include "engines/GestSync.h"
#include "engines/IDList.h"
#include "formats/CryptedIniFile.h"
#include "formats/CryptedStringList.h"
#include "formats/PathResolve.h"
#include "formats/Text.h"
#include "formats/Tick.h"
#include "formats/Utils.h"
#include "sequencer/MachineList.h"
#include "sequencer/Processor.h"
#include "sequencer/Product.h"
#include "sequencer/SequenceurUtils.h"
#include "sequencer/Settings.h"

namespace zentrel {

namespace {

std::atomic<int> exitStatus{0};

enum class TRunState : std::uint8_t {
    Idle = 0,
    Start = 1,
    Run = 3,
    Abort = 4,
    Complete = 5,
    Cleanup = 6
};

// Reads a field that the other thread may write.
template <typename TImpl, typename F> auto Locked(const TImpl& impl, F read) {
    std::lock_guard<std::mutex> lock(impl.TextLock);
    return read();
}

} // namespace

int ProcessExitStatus() {
    return exitStatus.load();
}
void SetProcessExitStatus(int status) {
    exitStatus.store(status);
}

struct TSequenceur::Impl final : THost {
    Impl(std::unique_ptr<TComLink> driver, TGuiDispatcher& gui, std::string exeDir);
    ~Impl() override;

    // ---- front-end side ---------------------------------------------------------
    TGuiDispatcher& Gui;
    const std::string ExeDirPath;

    // Guards every text either thread may read, and the settings.
    mutable std::mutex TextLock;
    std::string ScriptFile, ConfigFile, ScriptPath;
    TProductInfo Product;
    TSettings Settings;
    std::string ResultMessage, DeviceID, StatusText;
    std::vector<TComponentItem> RequestedComponents; // copied by Start/ReadID
    bool RequestedManualMode = false;

    std::atomic<std::uint16_t> ProductVersion{0};
    std::atomic<bool> ManualMode{false}, Verbose{false};
    bool SettingsLoaded = false; // GUI thread only
    bool SaveAtExit = true;      // GUI thread only

    TMachineList Machines;
    TIDList IDs;
    std::unique_ptr<TCryptedIniFile> RevList;
    TComponentList* ComponentList = nullptr; // GUI thread only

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
    std::atomic<Word> DeviceType{0}, Options{0}, StatusWord{0}, Flags{0};
    std::atomic<std::int32_t> BoardRevision{0};
    // Sequencer thread only.
    std::string ScriptDir, InstructionKey, InstructionValue, LinkMode;
    std::vector<TComponentItem> RunComponents;
    bool RunManualMode = false;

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
    void OnSetBaudRate(std::int32_t baud) override {
        Gui.Invoke([&] { Buffer.Driver().SetBaudRate(baud); });
    }
    char OnGetInstructionLetter() override { return InstructionLetter(InstructionKey); }
    char OnGetInstructionModifier() override { return InstructionModifier(InstructionKey); }
    std::string OnGetInstructionKey() override { return InstructionKey; }
    std::string OnGetInstructionValue() override { return InstructionValue; }
    bool OnIsDeviceIDLocked() override { return IDs.IsLocked(OnGetDeviceID()); }
    bool OnIsDeviceTypeKnown() override { return Machines.IndexOfType(DeviceType) >= 0; }
    bool OnIsComponentChecked(const std::string& name) override {
        const TComponentItem* item = RunManualMode ? FindComponent(name, nullptr) : nullptr;
        return item && item->Checked;
    }
    bool OnIsComponentUnchecked(const std::string& name) override {
        const TComponentItem* item = RunManualMode ? FindComponent(name, nullptr) : nullptr;
        return item && !item->Checked;
    }
    bool OnComponentExists(const std::string& name) override {
        return FindComponent(name, nullptr);
    }
    int OnGetComponentIndex(const std::string& name) override {
        int index = -1;
        const TComponentItem* item = FindComponent(name, &index);
        return item && !item->Header ? index : -1;
    }
    void OnSetFlags(Word mask) override { Flags |= mask; }
    void OnClearFlags(Word mask) override { Flags &= static_cast<Word>(~mask); }
    Word OnGetFlags() override { return Flags; }
    Word OnGetProductVersion() override { return ProductVersion; }
    Word OnAskDeviceType() override;
    void OnSetLinkMode(const std::string& mode) override { LinkMode = mode; }
    std::string OnGetLinkMode() override { return LinkMode; }
    bool OnReopenLink(bool fast, bool medium, bool rawSlow) override;
};

TSequenceur::Impl::Impl(std::unique_ptr<TComLink> driver, TGuiDispatcher& gui, std::string exeDir)
    : Gui(gui), ExeDirPath(std::move(exeDir)), Buffer(std::move(driver)), Sync(Buffer, *this),
      BootExt(Buffer, *this), BootMini(Buffer, *this), Hex(Buffer, *this), Jtag(Buffer, *this),
      InstCourante(Buffer, *this), Engines{&Sync, &BootExt, &BootMini, &Hex, &Jtag, &InstCourante},
      Processor(Buffer, *this) {
    Buffer.OnProgressPosition = [this](int index, int value) {
        OnSetProgressPosition(index, value);
    };
    Buffer.OnProgressTotal = [this](int index, int value) { OnSetProgressMaximum(index, value); };
    Sync.OnRetry = [this] {
        std::function<void()> relay;
        {
            std::lock_guard<std::mutex> lock(CallbackLock);
            relay = OnSyncRetry;
        }
        if (relay)
            relay();
    };
}

TSequenceur::Impl::~Impl() {
    Buffer.OnProgressPosition = nullptr;
    Buffer.OnProgressTotal = nullptr;
}

void TSequenceur::Impl::Request(std::atomic<bool>& event) {
    {
        std::lock_guard<std::mutex> lock(WakeLock);
        event = true;
    }
    Wake.notify_all();
    // A run waiting for its device looks at the request at once.
    Buffer.Wake();
}

// Both threads emit status lines (start-up and refused requests come from the GUI thread).
void TSequenceur::Impl::StatusLine(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(TextLock);
        StatusText = text;
    }
    Gui.Invoke([this, &text] {
        std::function<void(const std::string&)> show;
        {
            std::lock_guard<std::mutex> lock(CallbackLock);
            show = OnStatusLine;
        }
        if (show)
            show(text);
    });
}

void TSequenceur::Impl::SetResult(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(TextLock);
        ResultMessage = text;
    }
    if (!text.empty())
        StatusLine(text);
}

void TSequenceur::Impl::OnSetDeviceType(Word type) {
    if (type == DeviceType)
        return;
    DeviceType = type;
    const int index = Machines.IndexOfType(type);
    const std::string name = index >= 0 ? Machines.Items(index).Name : std::string("Unknown");
    StatusLine(FormatText("Device : %s (%d)", {name, ToDec(type)}));
}

Word TSequenceur::Impl::OnAskDeviceType() {
    Word chosen = 0;
    Gui.Invoke([this, &chosen] {
        std::function<std::uint16_t()> ask;
        {
            std::lock_guard<std::mutex> lock(CallbackLock);
            ask = OnAskDeviceTypeFn;
        }
        if (ask)
            chosen = ask();
    });
    OnSetDeviceType(chosen);
    return DeviceType;
}

bool TSequenceur::Impl::OnReopenLink(bool fast, bool medium, bool rawSlow) {
    const bool gMode = LinkMode == "g";
    const bool done = Gui.Invoke([&] {
        TComLink& driver = Buffer.Driver();
        const TReopenVariant variant =
            ChooseReopenVariant(driver.GetConType(), fast, medium, rawSlow);
        driver.SetRawMode(variant.RawMode);
        if (!gMode) {
            if (driver.GetConType() == TConnectionType::ctRS232)
                driver.SetBaudRate(variant.BaudRate);
            LinkOpenResult = driver.Open();
        }
        Buffer.Clear();
    });
    if (!done)
        return false;
    // A request of the operator ends the pause early; the run then ends with it.
    const std::uint32_t end = GetTickCount() + 500;
    while (!TickReached(GetTickCount(), end) && Buffer.SleepUntil(end)) {
    }
    return LinkOpenResult;
}

const TComponentItem* TSequenceur::Impl::FindComponent(const std::string& name, int* index) const {
    for (std::size_t i = 0; i < RunComponents.size(); ++i) {
        if (SameText(RunComponents[i].Name, name)) {
            if (index)
                *index = static_cast<int>(i);
            return &RunComponents[i];
        }
    }
    return nullptr;
}

std::string TSequenceur::Impl::SettingsPath() const {
    return ResolveInstallPath(IncludeTrailingPathDelimiter(ExeDirPath) + kSettingsFileName);
}

bool TSequenceur::Impl::CheckComSettings() {
    TSettings s;
    {
        std::lock_guard<std::mutex> lock(TextLock);
        s = Settings;
    }
    bool ok = true;
    switch (s.ConType) {
    case TConnectionType::ctNONE: ok = false; break;
    case TConnectionType::ctRS232: ok = !s.COMPort.empty(); break;
    case TConnectionType::ctUDP:
        ok = IsValidIPv4(s.RemoteIP) && s.LocalPort != 0 && s.RemotePort != 0;
        break;
    case TConnectionType::ctTCP: ok = IsValidIPv4(s.RemoteIP) && s.RemotePort != 0; break;
    }
    if (!ok)
        Success = false;
    return ok;
}

void TSequenceur::Impl::SnapshotComponents() {
    std::vector<TComponentItem> items;
    if (ComponentList)
        items = ComponentList->Items();
    std::lock_guard<std::mutex> lock(TextLock);
    RequestedComponents = std::move(items);
    RequestedManualMode = ManualMode;
}

void TSequenceur::Impl::ApplySettingsToDriver() {
    Gui.Invoke([this] {
        TSettings s;
        {
            std::lock_guard<std::mutex> lock(TextLock);
            s = Settings;
        }
        TComLink& driver = Buffer.Driver();
        driver.SetComPort(s.COMPort);
        driver.SetRawMode(false);
        driver.SetConType(TConnectionType::ctNONE);
        driver.SetRemoteIP(s.RemoteIP);
        driver.SetRemotePort(s.RemotePort);
        driver.SetLocalPort(s.LocalPort);
        driver.SetConType(s.ConType);
        // During the run this thread reads the link itself, in its one wait.
        driver.SetEngineReads(true);
    });
}

void TSequenceur::Impl::ResetRunContext() {
    Claimed = false;
    DeviceType = 0;
    ScriptDir.clear();
    Synchronized = false;
    Options = 0;
    StatusWord = 0;
    UpdateAllowed = false;
    Success = false;
    Error = false;
    InstructionKey.clear();
    InstructionValue.clear();
    LinkMode.clear();
    Aborted = false;
    std::lock_guard<std::mutex> lock(TextLock);
    StatusText.clear();
    DeviceID.clear();
    ResultMessage.clear();
}

void TSequenceur::Impl::ThreadMain() {
    while (!Terminated)
        Pass();
    // Closing the tool in the middle of a run: that run did not succeed.
    const bool unfinished = State == TRunState::Start || State == TRunState::Run ||
                            (State == TRunState::Abort && RunActive) ||
                            (State == TRunState::Complete && (Error || !Success));
    if (unfinished)
        SetProcessExitStatus(1);
}

void TSequenceur::Impl::Pass() {
    // Emptied before the requests are read: a request that comes later keeps the
    // next wait from blocking, so it is seen on the next pass.
    Buffer.ResetWake();
    if (ResetRequested.exchange(false)) {
        Running = false;
        Finished = false;
        StatusLine("Click on button START to begin program operation");
        State = TRunState::Idle;
    } else if (ReadIDRequested.exchange(false) || StartRequested.exchange(false)) {
        Running = true;
        State = TRunState::Start;
    } else if (StopRequested.exchange(false)) {
        Running = false;
        State = TRunState::Abort;
    }

    switch (State) {
    case TRunState::Idle: {
        std::unique_lock<std::mutex> lock(WakeLock);
        Wake.wait(lock, [this] {
            return Terminated || ResetRequested || ReadIDRequested || StartRequested ||
                   StopRequested;
        });
        break;
    }
    case TRunState::Start:
        DoStart();
        State = TRunState::Run;
        break;
    case TRunState::Run:
        Processor.Step();
        if (Processor.IsDone())
            State = TRunState::Complete;
        break;
    case TRunState::Abort:
        SetResult("Process aborted by user.");
        Aborted = true;
        if (RunActive)
            SetProcessExitStatus(1);
        State = TRunState::Cleanup;
        break;
    case TRunState::Complete:
        DoComplete();
        State = TRunState::Cleanup;
        break;
    case TRunState::Cleanup:
        DoCleanup();
        State = TRunState::Idle;
        break;
    }
}

void TSequenceur::Impl::DoStart() {
    RunActive = true;
    Gui.Invoke([this] {
        std::function<void()> clear;
        {
            std::lock_guard<std::mutex> lock(CallbackLock);
            clear = OnClearStatus;
        }
        if (clear)
            clear();
    });
    for (TGestProg* engine : Engines)
        engine->Reset();
    ApplySettingsToDriver();
    ResetRunContext();
    Buffer.Clear();
    std::string script;
    {
        std::lock_guard<std::mutex> lock(TextLock);
        RunComponents = RequestedComponents;
        RunManualMode = RequestedManualMode;
        script = ScriptPath;
    }
    const auto components = std::count_if(RunComponents.begin(), RunComponents.end(),
                                          [](const TComponentItem& item) { return !item.Header; });
    Maximum[1] = static_cast<std::int32_t>(components);
    Processor.Start(script, "MAIN");
}

void TSequenceur::Impl::DoComplete() {
    // Anything but success (an error, an invalid instruction, a failed call or a
    // final decline) ends the process with status 1.
    if (!Error && Success)
        SetResult("Program operation completed");
    else
        SetProcessExitStatus(1);
}

void TSequenceur::Impl::DoCleanup() {
    Buffer.Clear();
    Gui.Invoke([this] {
        Buffer.Driver().SetEngineReads(false);
        Buffer.Driver().Close();
    });
    Position[0] = 0;
    Position[1] = 0;
    RunActive = false;
    Running = false;
    Finished = true;
}

// ---- TSequenceur -----------------------------------------------------------------------

TSequenceur::TSequenceur(std::unique_ptr<TComLink> driver, TGuiDispatcher& gui, std::string exeDir)
    : d(std::make_unique<Impl>(std::move(driver), gui, std::move(exeDir))) {
    d->Thread = std::thread([this] { d->ThreadMain(); });
}

TSequenceur::~TSequenceur() {
    Terminate();
    if (d->SettingsLoaded && d->SaveAtExit)
        SaveSettings();
}

void TSequenceur::Terminate() {
    if (!d->Thread.joinable())
        return;
    d->Request(d->Terminated);
    d->Thread.join();
}

bool TSequenceur::LoadConfiguration() {
    auto fail = [this](const std::string& message) {
        std::lock_guard<std::mutex> lock(d->TextLock);
        d->ResultMessage = message;
        return false;
    };
    TProductInfo product;
    std::string message;
    if (!LoadProduct(d->ExeDirPath, product, message))
        return fail(message);
    {
        std::lock_guard<std::mutex> lock(d->TextLock);
        d->Product = product;
    }
    d->ProductVersion = product.ProductVersion;

    // The fixed text first, then which file and why, so the fault can be found.
    const auto where = [](const std::string& file, const std::string& why) {
        return why.find(file) != std::string::npos ? why : file + ": " + why;
    };
    std::string why;
    if (!d->Machines.Load(product.DevFilePath, kListKey, &why))
        return fail("Incorrect device list file.\r\n" + where(product.DevFilePath, why));

    try {
        auto revList = std::make_unique<TCryptedIniFile>(product.RevFilePath, kListKey);
        revList->Reload();
        d->RevList = std::move(revList);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    if (!d->IDs.LoadFromFile(product.IDFilePath, kListKey, &why))
        return fail("Incorrect device ID file.\r\n" + where(product.IDFilePath, why));

    CheckSettings(!LoadSettings());
    d->SettingsLoaded = true;

    TRamMap map = kDefaultRamMap;
    if (!LoadRamMapping(d->ExeDirPath, map, message))
        return fail(message);
    for (TGestProg* engine : d->Engines)
        engine->RamMap = map;
    return true;
}

void TSequenceur::Start() {
    if (!d->CheckComSettings()) {
        d->StatusLine("Please check communication settings.");
        return;
    }
    std::string folder, name;
    {
        std::lock_guard<std::mutex> lock(d->TextLock);
        if (!d->ScriptFile.empty()) {
            folder = ExtractFilePath(d->ScriptFile);
            name = ExtractFileName(d->ScriptFile);
        } else {
            // A folder in the MainScript key is dropped: the main script lives beside the program.
            folder = IncludeTrailingPathDelimiter(d->ExeDirPath);
            name = ExtractFileName(d->Product.MainScriptPath);
        }
    }
    const std::string path = IncludeTrailingPathDelimiter(folder) + name;
    {
        std::lock_guard<std::mutex> lock(d->TextLock);
        d->ScriptPath = path;
    }
    if (!FileExists(path)) {
        d->StatusLine(FormatText("Unable to load %s !", {path}));
        return;
    }
    d->SnapshotComponents();
    d->Request(d->StartRequested);
}

void TSequenceur::ReadID() {
    if (!d->CheckComSettings()) {
        // Same report as for Start: the operator needs to know why nothing happens.
        d->StatusLine("Please check communication settings.");
        return;
    }
    std::string path;
    {
        std::lock_guard<std::mutex> lock(d->TextLock);
        path = d->Product.ReadIDScriptPath;
        d->ScriptPath = path;
    }
    if (!FileExists(path)) {
        d->StatusLine(FormatText("Unable to load %s !", {path}));
        return;
    }
    d->SnapshotComponents();
    d->Request(d->ReadIDRequested);
}

void TSequenceur::Stop() {
    d->Request(d->StopRequested);
}
bool TSequenceur::IsRunning() const {
    return d->Running;
}
bool TSequenceur::IsFinished() const {
    return d->Finished;
}

std::string TSequenceur::TakeResultMessage() {
    d->Finished = false;
    std::lock_guard<std::mutex> lock(d->TextLock);
    return d->ResultMessage;
}

int TSequenceur::ProgressPercent(int index) const {
    if (index < 0 || index >= 2)
        return 0;
    return RoundedPercent(d->Position[static_cast<std::size_t>(index)],
                          d->Maximum[static_cast<std::size_t>(index)]);
}

int TSequenceur::ComponentCount() const {
    if (!d->ComponentList)
        return 0;
    int count = 0;
    for (const auto& item : d->ComponentList->Items())
        if (!item.Header)
            ++count;
    return count;
}

void TSequenceur::BuildComponentList(TComponentList& list) {
    d->ComponentList = &list;
    if (!d->RevList)
        return;
    try {
        list.Clear();
        const TIniFile& ini = d->RevList->Ini();
        const std::vector<std::string> sections = ini.SectionNames();
        std::vector<std::string> keys;
        for (const auto& section : sections) {
            for (const auto& key : ini.KeyNames(section)) {
                const bool known = std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
                    return SameText(k, key);
                });
                if (!known)
                    keys.push_back(key);
            }
        }
        std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
            return LowerCase(a) < LowerCase(b);
        });
        for (const auto& key : keys) {
            std::vector<std::string> entries;
            for (const auto& section : sections) {
                const std::string value = ini.ReadString(section, key, std::string());
                std::size_t start = 0;
                while (!value.empty() && start <= value.size()) {
                    std::size_t comma = value.find(',', start);
                    if (comma == std::string::npos)
                        comma = value.size();
                    const std::string part = value.substr(start, comma - start);
                    // An empty part ("a,,b") names no component.
                    const bool known =
                        std::any_of(entries.begin(), entries.end(),
                                    [&](const std::string& e) { return SameText(e, part); });
                    if (!part.empty() && !known)
                        entries.push_back(part);
                    start = comma + 1;
                }
            }
            list.Add(key, true);
            for (const auto& entry : entries)
                list.Add(entry, false);
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(d->TextLock);
        d->ResultMessage = e.what();
    }
}

std::uint16_t TSequenceur::IDListVersion() const {
    return static_cast<std::uint16_t>(d->IDs.ListVersion());
}

// ---- settings --------------------------------------------------------------------------

bool TSequenceur::LoadSettings() {
    std::string configFile;
    {
        std::lock_guard<std::mutex> lock(d->TextLock);
        configFile = d->ConfigFile;
    }
    const bool custom = !configFile.empty();
    TSettings s;
    const bool ok = ReadSettingsFile(custom ? configFile : d->SettingsPath(), custom, s);
    std::lock_guard<std::mutex> lock(d->TextLock);
    d->Settings = s;
    return ok;
}

void TSequenceur::CheckSettings(bool useDefaults) {
    bool tell;
    {
        std::lock_guard<std::mutex> lock(d->TextLock);
        tell = CheckSettingsValues(d->Settings, useDefaults);
    }
    if (tell)
        d->StatusLine(kCorruptSettingsMessage);
}

bool TSequenceur::SaveSettings() {
    TSettings s;
    {
        std::lock_guard<std::mutex> lock(d->TextLock);
        s = d->Settings;
    }
    std::string error;
    if (WriteSettingsFile(d->SettingsPath(), s, error))
        return true;
    std::lock_guard<std::mutex> lock(d->TextLock);
    d->ResultMessage = error;
    return false;
}

void TSequenceur::SetSaveSettingsAtExit(bool save) {
    d->SaveAtExit = save;
}

void TSequenceur::SetCOMPort(const std::string& name) {
    std::lock_guard<std::mutex> lock(d->TextLock);
    d->Settings.COMPort = name;
    d->Settings.ConType = TConnectionType::ctRS232;
}
void TSequenceur::SetConType(TConnectionType type) {
    std::lock_guard<std::mutex> lock(d->TextLock);
    d->Settings.ConType = type;
}
void TSequenceur::SetRemoteIP(const std::string& ip) {
    std::lock_guard<std::mutex> lock(d->TextLock);
    d->Settings.RemoteIP = ip;
}
void TSequenceur::SetRemotePort(std::int32_t port) {
    std::lock_guard<std::mutex> lock(d->TextLock);
    d->Settings.RemotePort = port;
}
void TSequenceur::SetLocalPort(std::int32_t port) {
    std::lock_guard<std::mutex> lock(d->TextLock);
    d->Settings.LocalPort = port;
}
std::string TSequenceur::COMPort() const {
    return Locked(*d, [&] { return d->Settings.COMPort; });
}
TConnectionType TSequenceur::ConType() const {
    return Locked(*d, [&] { return d->Settings.ConType; });
}
std::string TSequenceur::RemoteIP() const {
    return Locked(*d, [&] { return d->Settings.RemoteIP; });
}
std::int32_t TSequenceur::RemotePort() const {
    return Locked(*d, [&] { return d->Settings.RemotePort; });
}
std::int32_t TSequenceur::LocalPort() const {
    return Locked(*d, [&] { return d->Settings.LocalPort; });
}

// ---- state read by the front end -------------------------------------------------------

std::string TSequenceur::DeviceID() const {
    return Locked(*d, [&] { return d->DeviceID; });
}
bool TSequenceur::Success() const {
    return d->Success;
}
bool TSequenceur::Aborted() const {
    return d->Aborted;
}
std::string TSequenceur::CompanyName() const {
    return Locked(*d, [&] { return d->Product.CompanyName; });
}
std::string TSequenceur::ProductName() const {
    return Locked(*d, [&] { return d->Product.ProductName; });
}
std::uint16_t TSequenceur::ProductVersion() const {
    return d->ProductVersion;
}
std::string TSequenceur::ScriptFile() const {
    return Locked(*d, [&] { return d->ScriptFile; });
}
std::string TSequenceur::ReadIDScriptPath() const {
    return Locked(*d, [&] { return d->Product.ReadIDScriptPath; });
}
std::string TSequenceur::ExeDir() const {
    return d->ExeDirPath;
}
const TMachineList& TSequenceur::MachineList() const {
    return d->Machines;
}

void TSequenceur::SetManualMode(bool manual) {
    d->ManualMode = manual;
}
void TSequenceur::SetVerbose(bool verbose) {
    d->Verbose = verbose;
}
void TSequenceur::SetScriptFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(d->TextLock);
    d->ScriptFile = path;
}
void TSequenceur::SetConfigFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(d->TextLock);
    d->ConfigFile = path;
}

void TSequenceur::SetOnStatusLine(std::function<void(const std::string&)> fn) {
    std::lock_guard<std::mutex> lock(d->CallbackLock);
    d->OnStatusLine = std::move(fn);
}
void TSequenceur::SetOnClearStatus(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(d->CallbackLock);
    d->OnClearStatus = std::move(fn);
}
void TSequenceur::SetOnSyncRetry(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(d->CallbackLock);
    d->OnSyncRetry = std::move(fn);
}
void TSequenceur::SetOnAskDeviceType(std::function<std::uint16_t()> fn) {
    std::lock_guard<std::mutex> lock(d->CallbackLock);
    d->OnAskDeviceTypeFn = std::move(fn);
}

} // namespace zentrel
