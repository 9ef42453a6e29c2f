#pragma once
// Remote control of the tool by another program on the same computer: commands
// (Start/Stop, Quit) come in, status texts, progress and the end of each run go out.
// Every message carries one Intel HEX record line over a TMailSlot pair.
#include <QObject>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

#include "control/MailSlot.h"

namespace zentrel {

// Record types on the control link.
constexpr std::uint8_t kCtlProgress = 0; // address = bar (0 transfer, 1 components)
constexpr std::uint8_t kCtlText = 1;
constexpr std::uint8_t kCtlFinished = 3;
constexpr std::uint8_t kCtlStart = 4;
constexpr std::uint8_t kCtlStop = 5;
constexpr std::uint8_t kCtlQuit = 6;
// Records of this type and above are consumed without reaching OnCommand.
constexpr std::uint8_t kCtlFirstIgnored = 7;
// Address of a text record whose text goes on in the next text record (long texts
// are split into pieces of 255 characters); the last piece has address 0.
constexpr std::uint16_t kCtlTextContinues = 1;

// Text received and not yet consumed is capped; the oldest is dropped beyond it.
constexpr std::size_t kCtlMaxPending = std::size_t{64} * 1024;

class TZentrelControl : public QObject {
public:
    using TCommandEvent =
        std::function<void(TZentrelControl& sender, std::uint8_t type, std::uint16_t address,
                           const std::array<std::uint8_t, 255>& data, std::uint8_t count)>;

    // Must be created on a thread that runs a Qt event loop: received records are
    // handled there.
    explicit TZentrelControl(QObject* parent = nullptr);
    // Stops the reader thread, gives waiting reports a moment to go out, closes both
    // endpoints.
    ~TZentrelControl() override;

    // Number appended to both endpoint names; set it before SetRole.
    void SetInstance(std::uint8_t instance) { instance_ = instance; }
    std::uint8_t Instance() const { return instance_; }
    // true: the tool (reads ZentrelControl<n>, writes ZentrelStatus<n>); false: the
    // controlling program (the other way round).
    void SetRole(bool toolSide);
    bool Role() const { return role_; }

    // Opens the outbox; the other side must already have created it.
    bool OpenOutbox();
    // Opens the outbox when it is not open yet, so a controlling program started
    // after the tool gets the reports from then on; true when it is open.
    bool EnsureOutbox();
    // Creates the inbox and starts the reader thread either way; true when the inbox
    // was created.
    bool Start();

    // Sends one record line (with CR LF) as one message. Never blocks.
    void SendRecord(std::uint8_t type, std::uint16_t address, std::string_view dataHex);
    void SendCode(std::uint8_t type);
    // position is clamped to 0..255.
    void SendProgress(std::uint16_t bar, int position);
    // Texts longer than 255 characters go out as several records (kCtlTextContinues).
    void SendText(std::string_view text);

    // Handler of received records of types 0..6; runs on this object's thread. It must
    // not destroy this object (quit through the event loop, e.g. QCoreApplication::exit).
    TCommandEvent OnCommand;

    // One received message: appended to Pending, then Process. The reader thread
    // calls it on this object's thread.
    void Receive(std::string_view message);
    // Handles the first record in Pending and consumes it with everything before it.
    void Process();
    const std::string& Pending() const { return pending_; }

    TMailSlot& Channel() { return channel_; }

private:
    void Run();
    // Runs Receive(message) on this object's thread and waits for it; false when the
    // object is being destroyed.
    bool Deliver(std::string message);
    // Position and length of the first record-shaped text in Pending.
    std::optional<std::pair<std::size_t, std::size_t>> FindRecord() const;

    std::regex parser_;
    TMailSlot channel_;
    std::uint8_t instance_ = 1;
    bool role_ = false;
    std::string pending_;

    std::thread thread_;
    std::mutex waitLock_;
    std::condition_variable waitCv_;
    bool stopping_ = false;
    std::uint64_t posted_ = 0;
    std::uint64_t done_ = 0;
};

// Joins the pieces of a text split by SendText.
class TTextJoiner {
public:
    // Adds the data of one text record; the whole text when this piece ends it.
    std::optional<std::string> Add(std::uint16_t address, const std::uint8_t* data,
                                   std::uint8_t count);

private:
    std::string partial_;
};

} // namespace zentrel
