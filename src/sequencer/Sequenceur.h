#pragma once
// The worker thread that performs one programming run at a time; owner of the
// script processor, the six engines, the message buffer and the run context.
//
// Public interface used by the front ends (GUI thread). The private part belongs
// to the implementation.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comms/ComLink.h"
#include "sequencer/FrontEnd.h"

namespace zentrel {

class TMachineList;

// Process exit status: 0 at start, 1 once a run did not end in success (never back to 0).
int ProcessExitStatus();
void SetProcessExitStatus(int status);

class TSequenceur {
public:
    // The thread starts at once; exeDir is the installation folder (no trailing separator).
    TSequenceur(std::unique_ptr<TComLink> driver, TGuiDispatcher& gui, std::string exeDir);
    // Stops the thread if still running, saves the settings when they were loaded.
    ~TSequenceur();
    TSequenceur(const TSequenceur&) = delete;
    TSequenceur& operator=(const TSequenceur&) = delete;

    // GUI thread operations.
    bool LoadConfiguration();
    void Start();
    void ReadID();
    void Stop();
    bool IsRunning() const;
    bool IsFinished() const;
    std::string TakeResultMessage();
    int ProgressPercent(int index) const;
    int ComponentCount() const;
    void BuildComponentList(TComponentList& list);
    std::uint16_t IDListVersion() const;
    // Asks the thread to end after its current pass and waits for it.
    void Terminate();

    // Settings (the settings file, section "Config").
    bool LoadSettings();
    void CheckSettings(bool useDefaults);
    bool SaveSettings();
    // Whether the destructor writes the settings file (when they were loaded); true
    // by default. A front end that cannot change a setting turns it off, so the
    // installation's file keeps what it holds.
    void SetSaveSettingsAtExit(bool save);
    void SetCOMPort(const std::string& name); // also selects ctRS232
    void SetConType(TConnectionType type);
    void SetRemoteIP(const std::string& ip);
    void SetRemotePort(std::int32_t port);
    void SetLocalPort(std::int32_t port);
    std::string COMPort() const;
    TConnectionType ConType() const;
    std::string RemoteIP() const;
    std::int32_t RemotePort() const;
    std::int32_t LocalPort() const;

    // Read by the front end.
    std::string DeviceID() const;
    bool Success() const;
    bool Aborted() const;
    std::string CompanyName() const;
    std::string ProductName() const;
    std::uint16_t ProductVersion() const;
    std::string ScriptFile() const;
    std::string ReadIDScriptPath() const;
    std::string ExeDir() const;
    const TMachineList& MachineList() const;

    // Written by the front end before runs.
    void SetManualMode(bool manual);
    void SetVerbose(bool verbose);
    void SetScriptFile(const std::string& path);
    void SetConfigFile(const std::string& path);

    // Outward callbacks, run on the GUI thread (through the dispatcher).
    void SetOnStatusLine(std::function<void(const std::string&)> fn);
    void SetOnClearStatus(std::function<void()> fn);
    // Called on the sequencer thread when the synchronisation engine retries.
    void SetOnSyncRetry(std::function<void()> fn);
    // The device-type question (GUI thread); returns the chosen type, 0 for none.
    void SetOnAskDeviceType(std::function<std::uint16_t()> fn);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zentrel
