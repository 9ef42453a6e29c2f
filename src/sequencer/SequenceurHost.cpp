// The sequencer's host callbacks that do more than read or write a field, and the
// run context: status lines, the result, the device type, reopening the link, the
// component list, the link settings.
#include <mutex>
#include <string>

#include "formats/PathResolve.h"
#include "formats/Text.h"
#include "formats/Tick.h"
#include "formats/Utils.h"
#include "sequencer/SequenceurImpl.h"
#include "sequencer/SequenceurUtils.h"

namespace zentrel {

// Both threads emit status lines (start-up and refused requests come from the GUI thread).
void TSequenceur::Impl::StatusLine(const std::string& text) {
    {
        // Stored before the dispatch, so StatusText holds the newest line even before the GUI
        // callback has shown it.
        std::lock_guard<std::mutex> lock(TextLock);
        StatusText = text;
    }
    Gui.Invoke([this, &text] {
        std::function<void(const std::string&)> show;
        {
            // Copied under the lock and called after it is released, so a status callback that
            // sets callbacks does not deadlock on the non-recursive mutex.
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
    // An empty text clears the result without adding a status line.
    if (!text.empty())
        StatusLine(text);
}

void TSequenceur::Impl::OnSetDeviceType(Word type) {
    // Setting the current type again prints nothing, so the status line appears only on a change.
    if (type == DeviceType)
        return;
    DeviceType = type;
    const int index = Machines.IndexOfType(type);
    // A type missing from the machine list is still reported. For example, type 7 gives "Device :
    // Unknown (7)".
    const std::string name = index >= 0 ? Machines.Items(index).Name : std::string("Unknown");
    StatusLine(FormatText("Device : %s (%d)", {name, ToDec(type)}));
}

Word TSequenceur::Impl::OnAskDeviceType() {
    // Stays 0 when no question callback is set, which means no device type.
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
    // After this call DeviceType equals chosen, so the method returns the operator's choice. The
    // status line appears only when that choice differs from before.
    OnSetDeviceType(chosen);
    return DeviceType;
}

bool TSequenceur::Impl::OnReopenLink(bool fast, bool medium, bool rawSlow) {
    // In link mode "g" only the raw mode is set and the buffer cleared. The link is not reopened,
    // and LinkOpenResult keeps the value of the last reopen.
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
    // When Invoke returns false, the method returns false at once and skips the pause.
    if (!done)
        return false;
    // A request of the operator ends the pause early; the run then ends with it.
    const std::uint32_t end = GetTickCount() + 500;
    // Waits about 500 ms after reopening, and stops early when SleepUntil returns false.
    while (!TickReached(GetTickCount(), end) && Buffer.SleepUntil(end)) {
    }
    return LinkOpenResult;
}

// Returns the first item whose name matches by SameText. The index is written only on a match, so
// callers preset it, as OnGetComponentIndex does with -1.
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
        // Works on a copy taken under TextLock, so the checks below run without holding the lock.
        s = Settings;
    }
    bool ok = true;
    // For example, UDP needs a valid remote address and both ports nonzero, TCP needs only the
    // remote address and port, and ctNONE always fails.
    switch (s.ConType) {
    case TConnectionType::ctNONE: ok = false; break;
    case TConnectionType::ctRS232: ok = !s.COMPort.empty(); break;
    case TConnectionType::ctUDP:
        ok = IsValidIPv4(s.RemoteIP) && s.LocalPort != 0 && s.RemotePort != 0;
        break;
    case TConnectionType::ctTCP: ok = IsValidIPv4(s.RemoteIP) && s.RemotePort != 0; break;
    }
    // A failed check clears Success, and a passing one leaves Success as it was.
    if (!ok)
        Success = false;
    return ok;
}

void TSequenceur::Impl::SnapshotComponents() {
    std::vector<TComponentItem> items;
    // Copied before the lock is taken, so TextLock is held only for the two assignments.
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
        // The type is cleared first and the configured type applied last, after the port, address
        // and port numbers are in place.
        driver.SetConType(TConnectionType::ctNONE);
        driver.SetRemoteIP(s.RemoteIP);
        driver.SetRemotePort(s.RemotePort);
        driver.SetLocalPort(s.LocalPort);
        driver.SetConType(s.ConType);
        // During the run this thread reads the link itself, in its one wait.
        driver.SetEngineReads(true);
    });
}

// Clears the per-run context but leaves Flags, BoardRevision, LinkOpenResult, the progress arrays
// and RunComponents as they are.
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
    // Only the texts the GUI thread reads need TextLock, and the fields above are atomics or
    // thread-only.
    std::lock_guard<std::mutex> lock(TextLock);
    StatusText.clear();
    DeviceID.clear();
    ResultMessage.clear();
}
} // namespace zentrel
