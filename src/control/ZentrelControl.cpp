#include "control/ZentrelControl.h"

#include <QMetaObject>
#include <algorithm>
#include <cctype>

#include "formats/IntelHex.h"
#include "formats/UtilsConvert.h"

namespace zentrel {

namespace {

// At destruction, reports still waiting for a slow peer get this long to go out.
constexpr std::uint32_t kDrainMs = 1000;
// A piece of text that claims to continue is given up beyond this size.
constexpr std::size_t kMaxJoinedText = 1 << 20;

std::string ProgressKey(std::uint16_t bar) {
    return "progress:" + std::to_string(bar);
}

} // namespace

TZentrelControl::TZentrelControl(QObject* parent)
    : QObject(parent), parser_(":([0-9a-fA-F]{2})+\r", std::regex::ECMAScript | std::regex::icase) {
}

TZentrelControl::~TZentrelControl() {
    {
        std::lock_guard<std::mutex> guard(waitLock_);
        stopping_ = true;
    }
    waitCv_.notify_all();
    channel_.Interrupt();
    if (thread_.joinable())
        thread_.join();
    channel_.Drain(kDrainMs);
    channel_.CloseRead();
    channel_.CloseWrite();
}

void TZentrelControl::SetRole(bool toolSide) {
    role_ = toolSide;
    std::string control = "ZentrelControl" + std::to_string(instance_);
    std::string status = "ZentrelStatus" + std::to_string(instance_);
    channel_.SetReadName(toolSide ? control : status);
    channel_.SetWriteName(toolSide ? status : control);
}

bool TZentrelControl::OpenOutbox() {
    return channel_.OpenWrite();
}

bool TZentrelControl::EnsureOutbox() {
    return channel_.IsWriteOpen() || channel_.OpenWrite();
}

bool TZentrelControl::Start() {
    bool opened = channel_.OpenRead();
    if (!thread_.joinable())
        thread_ = std::thread([this] { Run(); });
    return opened;
}

void TZentrelControl::SendRecord(std::uint8_t type, std::uint16_t address,
                                 std::string_view dataHex) {
    // Sent hex is upper case; an odd last digit cannot form a byte.
    std::string data(dataHex.substr(0, dataHex.size() & ~std::size_t{1}));
    std::transform(data.begin(), data.end(), data.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    channel_.Write(MakeRecord(type, address, data) + "\r\n");
}

void TZentrelControl::SendCode(std::uint8_t type) {
    SendRecord(type, 0, {});
}

void TZentrelControl::SendProgress(std::uint16_t bar, int position) {
    int clamped = std::clamp(position, 0, 255);
    // A newer value of the same bar replaces one still waiting for the peer.
    channel_.Write(MakeRecord(kCtlProgress, bar, IntToHex(static_cast<std::uint32_t>(clamped), 2)) +
                       "\r\n",
                   ProgressKey(bar));
}

void TZentrelControl::SendText(std::string_view text) {
    constexpr std::size_t kPiece = 255;
    if (text.empty()) {
        SendRecord(kCtlText, 0, {});
        return;
    }
    for (std::size_t offset = 0; offset < text.size(); offset += kPiece) {
        bool last = offset + kPiece >= text.size();
        SendRecord(kCtlText, last ? 0 : kCtlTextContinues, StrToHex(text.substr(offset, kPiece)));
    }
}

void TZentrelControl::Receive(std::string_view message) {
    pending_.append(message);
    if (pending_.size() > kCtlMaxPending)
        pending_.erase(0, pending_.size() - kCtlMaxPending);
    Process();
}

std::optional<std::pair<std::size_t, std::size_t>> TZentrelControl::FindRecord() const {
    // The parser only ever sees one candidate, from a colon to the next carriage
    // return, of at most a record's length: a long run of hex digits cannot make it
    // recurse deeply or rescan the text from every position. A longer candidate can
    // never be a valid record; it is dropped with everything else before the next
    // record found.
    // The carriage return is searched again only once a colon lies beyond it, so a
    // text of many colons before one carriage return costs one pass, not one per colon.
    std::size_t from = 0;
    std::size_t cr = std::string::npos;
    for (;;) {
        std::size_t colon = pending_.find(':', from);
        if (colon == std::string::npos)
            return std::nullopt;
        if (cr == std::string::npos || cr < colon) {
            cr = pending_.find('\r', colon + 1);
            if (cr == std::string::npos)
                return std::nullopt;
        }
        std::size_t length = cr - colon + 1;
        if (length <= kMaxRecordLine + 1 &&
            std::regex_match(pending_.begin() + static_cast<std::ptrdiff_t>(colon),
                             pending_.begin() + static_cast<std::ptrdiff_t>(cr + 1), parser_))
            return std::make_pair(colon, length);
        from = colon + 1;
    }
}

void TZentrelControl::Process() {
    auto found = FindRecord();
    if (!found)
        return;
    auto [position, length] = *found;
    std::string line = pending_.substr(position, length);
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Only a line feed is taken with the record: with carriage-return-only records
    // back to back the next character is the colon of the next record.
    std::size_t end = position + length;
    if (end < pending_.size() && pending_[end] == '\n')
        ++end;
    pending_.erase(0, end);

    THexRecord rec;
    if (!ParseRecord(line, rec) || rec.RecType >= kCtlFirstIgnored || !OnCommand)
        return;
    TCommandEvent handler = OnCommand; // the handler may replace OnCommand
    handler(*this, rec.RecType, rec.Address, rec.Data, rec.Count);
}

bool TZentrelControl::Deliver(std::string message) {
    std::uint64_t ticket;
    {
        std::lock_guard<std::mutex> guard(waitLock_);
        if (stopping_)
            return false;
        ticket = ++posted_;
    }
    // A queued call instead of a blocking one: the destructor can release this wait,
    // and Qt discards the call if the object is gone before it runs.
    QMetaObject::invokeMethod(
        this,
        [this, ticket, message = std::move(message)] {
            Receive(message);
            {
                std::lock_guard<std::mutex> guard(waitLock_);
                done_ = std::max(done_, ticket);
            }
            waitCv_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(waitLock_);
    waitCv_.wait(lock, [&] { return stopping_ || done_ >= ticket; });
    return !stopping_;
}

void TZentrelControl::Run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(waitLock_);
            if (stopping_)
                return;
        }
        std::string message;
        if (channel_.Read(message)) {
            if (!Deliver(std::move(message)))
                return;
            continue;
        }
        // Reports waiting for a full peer go out from here as the peer drains.
        channel_.Flush();
        channel_.Wait();
    }
}

std::optional<std::string> TTextJoiner::Add(std::uint16_t address, const std::uint8_t* data,
                                            std::uint8_t count) {
    partial_.append(reinterpret_cast<const char*>(data), count);
    if (address == kCtlTextContinues && partial_.size() < kMaxJoinedText)
        return std::nullopt;
    std::string text = std::move(partial_);
    partial_.clear();
    return text;
}

} // namespace zentrel
