/*
 * Runs the programming sequence on a worker thread started by the constructor. Front-end calls
 * such as Start, ReadID, Stop and Terminate set an atomic request flag through Request, which also
 * wakes the thread's condition wait and the buffer. Pass turns the requests into a TRunState and
 * moves a run forward one step per call, through Start, Run, Complete or Abort, Cleanup and back
 * to Idle. Text fields and settings shared with the front end are guarded by TextLock, and
 * callbacks by CallbackLock. A process-wide exit status is set to 1 whenever a run does not
 * succeed. LoadConfiguration reads the product, lists, settings and RAM map, and gives the map to
 * every engine.
 */
#include "sequencer/Sequenceur.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/CryptedStringList.h"
#include "formats/PathResolve.h"
#include "formats/Text.h"
#include "formats/Tick.h"
#include "formats/Utils.h"
#include "sequencer/SequenceurImpl.h"
#include "sequencer/SequenceurUtils.h"

namespace zentrel {

namespace {

// Starts at 0. Code in this file only ever stores 1, for a run that failed, was aborted or was
// left unfinished.
std::atomic<int> exitStatus{0};

// Reads a field that the other thread may write.
template <typename TImpl, typename F> auto Locked(const TImpl& impl, F read) {
    // The value is copied out while TextLock is held, so the caller never sees a half-written
    // string.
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

// The engines and Processor share Buffer and use this Impl as their host. Engines holds the six
// engines in a fixed order, and DoStart and LoadConfiguration iterate over it.
TSequenceur::Impl::Impl(std::unique_ptr<TComLink> driver, TGuiDispatcher& gui, std::string exeDir)
    : Gui(gui), ExeDirPath(std::move(exeDir)), Buffer(std::move(driver)), Sync(Buffer, *this),
      BootExt(Buffer, *this), BootMini(Buffer, *this), Hex(Buffer, *this), Jtag(Buffer, *this),
      InstCourante(Buffer, *this), Engines{&Sync, &BootExt, &BootMini, &Hex, &Jtag, &InstCourante},
      Processor(Buffer, *this) {
    Buffer.OnProgressPosition = [this](int index, int value) {
        OnSetProgressPosition(index, value);
    };
    Buffer.OnProgressTotal = [this](int index, int value) { OnSetProgressMaximum(index, value); };
    // The callback is copied under CallbackLock and called outside it. A setter on another thread
    // cannot swap it mid-call, and the callback itself can call setters without deadlocking.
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
    // These callbacks capture this, so they are cleared before Impl goes away.
    Buffer.OnProgressPosition = nullptr;
    Buffer.OnProgressTotal = nullptr;
}

// The flag is set under WakeLock so the Idle wait cannot check its predicate, miss the flag, and
// then sleep through the notify.
void TSequenceur::Impl::Request(std::atomic<bool>& event) {
    {
        std::lock_guard<std::mutex> lock(WakeLock);
        event = true;
    }
    Wake.notify_all();
    // A run waiting for its device looks at the request at once.
    Buffer.Wake();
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
    // At most one request is taken per pass, in this order: reset, then read-ID or start, then
    // stop. exchange clears each flag it takes. If ReadID and Start are both set, the
    // short-circuit clears only ReadIDRequested, and StartRequested is taken on a later pass.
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
        // Sleeps until any request or Terminated is set. The flags are read under WakeLock, which
        // Request also holds.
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
        // Processor advances one step per pass, so requests are looked at between steps.
        Processor.Step();
        if (Processor.IsDone())
            State = TRunState::Complete;
        break;
    case TRunState::Abort:
        SetResult("Process aborted by user.");
        Aborted = true;
        // Only an active run counts as failed. A stop while idle still produces the abort message.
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
    // The status is cleared on the GUI thread, using a copy of the callback taken under
    // CallbackLock.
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
        // The requested components, manual mode and script are copied under TextLock, so changes
        // from the front end during the run do not affect it.
        std::lock_guard<std::mutex> lock(TextLock);
        RunComponents = RequestedComponents;
        RunManualMode = RequestedManualMode;
        script = ScriptPath;
    }
    // Header rows are not counted. For example, 2 headers and 5 components give Maximum[1] = 5.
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
    // The driver is closed through the GUI dispatcher, not on this thread.
    Gui.Invoke([this] {
        Buffer.Driver().SetEngineReads(false);
        Buffer.Driver().Close();
    });
    Position[0] = 0;
    Position[1] = 0;
    // Finished is set last, after the progress values are zeroed and Running is cleared.
    RunActive = false;
    Running = false;
    Finished = true;
}

// ---- TSequenceur -----------------------------------------------------------------------

TSequenceur::TSequenceur(std::unique_ptr<TComLink> driver, TGuiDispatcher& gui, std::string exeDir)
    : d(std::make_unique<Impl>(std::move(driver), gui, std::move(exeDir))) {
    // The thread starts only after d is assigned, because the lambda reads d.
    d->Thread = std::thread([this] { d->ThreadMain(); });
}

TSequenceur::~TSequenceur() {
    // The thread is joined before settings are saved. Settings are saved only if LoadConfiguration
    // got as far as loading them and saving at exit was requested.
    Terminate();
    if (d->SettingsLoaded && d->SaveAtExit)
        SaveSettings();
}

void TSequenceur::Terminate() {
    // A second call returns here, because a joined thread is no longer joinable.
    if (!d->Thread.joinable())
        return;
    d->Request(d->Terminated);
    d->Thread.join();
}

bool TSequenceur::LoadConfiguration() {
    // Each failure stores its message in ResultMessage and makes LoadConfiguration return false.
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
        // Prefixes the file name unless the message already contains it. For example, file
        // "dev.lst" and why "bad checksum" give "dev.lst: bad checksum".
        return why.find(file) != std::string::npos ? why : file + ": " + why;
    };
    std::string why;
    if (!d->Machines.Load(product.DevFilePath, kListKey, &why))
        return fail("Incorrect device list file.\r\n" + where(product.DevFilePath, why));

    try {
        auto revList = std::make_unique<TCryptedIniFile>(product.RevFilePath, kListKey);
        revList->Reload();
        // RevList is replaced only after Reload succeeds.
        d->RevList = std::move(revList);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    if (!d->IDs.LoadFromFile(product.IDFilePath, kListKey, &why))
        return fail("Incorrect device ID file.\r\n" + where(product.IDFilePath, why));

    // If settings cannot be read, CheckSettings is told to use defaults. SettingsLoaded is set
    // before the RAM map is read, so a RAM map failure still lets the destructor save.
    CheckSettings(!LoadSettings());
    d->SettingsLoaded = true;

    TRamMap map = kDefaultRamMap;
    if (!LoadRamMapping(d->ExeDirPath, map, message))
        return fail(message);
    // Each engine gets its own copy of the map.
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
        // An explicit script file wins over the product's main script.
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
        // ScriptPath is recorded even when the file turns out to be missing.
        d->ScriptPath = path;
    }
    if (!FileExists(path)) {
        d->StatusLine(FormatText("Unable to load %s !", {path}));
        return;
    }
    // Components are snapshotted before the request, so the run sees this selection.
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
    // Finished is cleared before the message is read, so the front end handles each finished run
    // once.
    d->Finished = false;
    std::lock_guard<std::mutex> lock(d->TextLock);
    return d->ResultMessage;
}

int TSequenceur::ProgressPercent(int index) const {
    // Only indexes 0 and 1 exist. Any other index reads as 0 percent.
    if (index < 0 || index >= 2)
        return 0;
    return RoundedPercent(d->Position[static_cast<std::size_t>(index)],
                          d->Maximum[static_cast<std::size_t>(index)]);
}

int TSequenceur::ComponentCount() const {
    // Before BuildComponentList has been called, there are no components.
    if (!d->ComponentList)
        return 0;
    int count = 0;
    for (const auto& item : d->ComponentList->Items())
        if (!item.Header)
            ++count;
    return count;
}

void TSequenceur::BuildComponentList(TComponentList& list) {
    // The list is remembered even when no revision list is loaded, and is left untouched in that
    // case.
    d->ComponentList = &list;
    if (!d->RevList)
        return;
    try {
        list.Clear();
        const TIniFile& ini = d->RevList->Ini();
        const std::vector<std::string> sections = ini.SectionNames();
        std::vector<std::string> keys;
        // Keys from every section are gathered once each, case-insensitively, then sorted by
        // lower-case name. The stable sort keeps the first-seen order among keys that differ only
        // in case.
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
        // Each key becomes a header, followed by its components from all sections, with duplicates
        // and empty parts dropped. For example, "A,B" in one section and "b,C" in another give A,
        // B, C.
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
        // The list may be left partly built, and the error is kept as the result message.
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
    // A custom config file is read when one is set, otherwise the default settings path. Settings
    // are replaced even when the read fails, and the return value reports whether it worked.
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
    // The status line is sent after TextLock is released.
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
    // Always writes to SettingsPath, even when a custom config file was read. A write error is
    // kept as the result message.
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
    // Choosing a COM port also switches the connection type to RS232.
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
