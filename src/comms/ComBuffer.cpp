/*
 * Sits between a link driver and the engine thread. The driver's raw-data callback runs
 * DriverData, which moves received text into rxText_ and either signals dataEvent_ or, on the
 * waiting thread itself, sets readHere_. Find, HasData and ReadRecord search rxText_ and loop over
 * WaitData until the text appears, the deadline passes or wake_ is signalled. rxLock_ guards the
 * text and txLock_ serialises sends. The constructor pauses the driver's presence poll and turns
 * off its query on found.
 */
#include "comms/ComBuffer.h"

#include <poll.h>
#include <utility>

namespace zentrel {

TCombuffer::TCombuffer(std::unique_ptr<TComLink> driver) : driver_(std::move(driver)) {
    // The callback captures this; the destructor clears it again.
    driver_->SetOnRawData([this] { DriverData(); });
    driver_->SetPollPaused(true);
    driver_->SetQueryOnFound(false);
}

TCombuffer::~TCombuffer() {
    driver_->SetConType(TConnectionType::ctNONE);
    driver_->SetOnRawData(nullptr);
}

std::string TCombuffer::GetText() const {
    std::lock_guard<std::mutex> lock(rxLock_);
    return rxText_;
}

void TCombuffer::SetText(const std::string& text) {
    std::lock_guard<std::mutex> lock(rxLock_);
    rxText_ = text;
}

void TCombuffer::Append(const std::string& text) {
    std::lock_guard<std::mutex> lock(rxLock_);
    rxText_ += text;
    // For example, with 1,048,676 bytes after appending, the oldest 100 are erased.
    if (rxText_.size() > kMaxRxText)
        rxText_.erase(0, rxText_.size() - kMaxRxText);
}

bool TCombuffer::WaitData(TUntil until) {
    TLinkReader* reader = driver_->Reader();
    for (;;) {
        if (wake_.Signalled())
            return false;
        const TLinkReader::TWatch watch = reader ? reader->Begin() : TLinkReader::TWatch{-1, -1};
        pollfd fds[4] = {{dataEvent_.Fd(), POLLIN, 0},
                         {wake_.Fd(), POLLIN, 0},
                         {watch.ChangeFd, POLLIN, 0},
                         {watch.Fd, POLLIN, 0}};
        // Marks this thread as the waiter, so DriverData run from reader->End here sets readHere_
        // instead of signalling dataEvent_.
        waiting_ = std::this_thread::get_id();
        const bool ready = Clock().WaitReadable(fds, 4, until);
        // Reads the link, when it is readable, into the text before anything else.
        if (reader)
            reader->End(fds[3].revents);
        waiting_ = std::thread::id();
        // Checked again after the wait, so a wake wins over text that arrived with it.
        if (wake_.Signalled())
            return false;
        const bool readHere = std::exchange(readHere_, false);
        // Reset before returning, so the next wait blocks until new text is signalled.
        if (fds[0].revents & POLLIN)
            dataEvent_.Reset();
        if (readHere || (fds[0].revents & POLLIN))
            return true;
        // Nothing ready and no text: the wait is over.
        if (!ready)
            return false;
        // The hand-over changed, or the link held nothing for the engine: watch again.
    }
}

bool TCombuffer::SleepUntil(std::uint32_t until) {
    if (wake_.Signalled())
        return false;
    return !Clock().SleepUntil(until, wake_.Fd());
}

int TCombuffer::Find(const std::string& pattern, bool wait, TUntil until) {
    for (;;) {
        std::size_t pos;
        {
            // Locked only for the search, so that DriverData stays free to append during the wait
            // below.
            std::lock_guard<std::mutex> lock(rxLock_);
            pos = rxText_.find(pattern);
        }
        // 1-based: in ab\r, \r is found at 3.
        if (pos != std::string::npos)
            return static_cast<int>(pos) + 1;
        if (!wait || !WaitData(until))
            return 0;
    }
}

bool TCombuffer::HasData(bool wait, TUntil until) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(rxLock_);
            if (!rxText_.empty())
                return true;
        }
        if (!wait || !WaitData(until))
            return false;
    }
}

std::string TCombuffer::Extract(int position, int count) const {
    std::string text = GetText();
    // Out of range gives empty text, and substr shortens count at the end: in abc, Extract(2, 5)
    // is bc.
    if (position < 1 || count <= 0 || static_cast<std::size_t>(position) > text.size())
        return std::string();
    return text.substr(static_cast<std::size_t>(position - 1), static_cast<std::size_t>(count));
}

void TCombuffer::Delete(int position, int count) {
    std::lock_guard<std::mutex> lock(rxLock_);
    if (position < 1 || count <= 0 || static_cast<std::size_t>(position) > rxText_.size())
        return;
    rxText_.erase(static_cast<std::size_t>(position - 1), static_cast<std::size_t>(count));
}

void TCombuffer::Send(const std::string& text) {
    // txLock_ keeps the texts of two threads from interleaving on the link.
    std::lock_guard<std::mutex> lock(txLock_);
    driver_->SendRaw(text);
}

bool TCombuffer::ReadRecord(bool wait, TUntil until) {
    int p = Find("\r", wait, until);
    if (p == 0)
        return false;
    // The line with its CR: Find returned p, so this is p characters.
    std::string line = Extract(1, p);
    bool result = false;
    if (line.find(".1\r") != std::string::npos) {
        lastRecord_ = THexRecord{};
        lastRecord_.RecType = 0x14;
        result = true;
    } else if (line.find(".0\r") != std::string::npos) {
        lastRecord_ = THexRecord{};
        lastRecord_.RecType = 0x12;
        result = true;
    } else if (std::size_t colon = line.find(':'); colon != std::string::npos) {
        // From the colon up to but not including the CR: for xx:10AB\r (size 8, colon at 2) this
        // is :10AB.
        std::string text = line.substr(colon, line.size() - 1 - colon);
        THexRecord rec;
        if (ParseRecord(text, rec)) {
            lastRecord_ = rec;
            if (rec.RecType == 0x24 || rec.RecType == 0x25) {
                // A progress report with too few bytes carries no value; it is swallowed.
                if (auto value = RecordWord(rec, 0)) {
                    // Progress records go to their handler with index 0 and leave result false, so
                    // the engine never takes them for replies.
                    auto& handler = rec.RecType == 0x24 ? OnProgressTotal : OnProgressPosition;
                    if (handler)
                        handler(0, *value);
                }
            } else {
                result = true;
            }
        }
    }
    // The line is removed whether it parsed or not, so an unreadable line cannot stall the next
    // read.
    Delete(1, p);
    return result;
}

void TCombuffer::DriverData() {
    std::string text = driver_->ReadRaw();
    if (!text.empty())
        Append(text);
    // The waiting thread reads here from inside WaitData and checks readHere_ after its wait; any
    // other thread must end that wait through dataEvent_.
    if (waiting_.load() == std::this_thread::get_id())
        readHere_ = true;
    else
        dataEvent_.Signal();
}

} // namespace zentrel
