#pragma once
// Scratch folders, installations written on the fly and a dispatcher that plays the
// GUI thread, for the processor and sequencer tests.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "formats/CryptedStringList.h"
#include "sequencer/FrontEnd.h"

namespace zentrel::test {

class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zentrel-seq-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteScrambled(const std::string& path, const std::vector<std::string>& lines) {
    TCryptedStringList list;
    list.Lines = lines;
    list.SaveToFile(path, kListKey);
}

// A complete installation: product file, the three lists and the two scripts.
inline void WriteInstallation(const std::string& dir, const std::string& mainScript,
                              const std::string& readIdScript = "[MAIN]\nDi=\n") {
    WriteFile(dir + "/Product.ini",
              "[INFO]\nCompanyName=Acme Works\nProductName=Gizmo\nVersion=2.5\n"
              "Beta=FALSE\nMainScript=script.ini\n");
    WriteScrambled(dir + "/Dev.lst", {"12,Widget twelve,Widget", "20,Gadget twenty,Gadget"});
    WriteScrambled(dir + "/Rev.lst",
                   {"[R1]", "Boards=CompA,CompB", "[R2]", "boards=CompB,CompC", "Logic=Cpld"});
    WriteScrambled(dir + "/ID.lst", {"0123456789ABCDEF,7,0", "3"});
    WriteFile(dir + "/script.ini", mainScript);
    WriteFile(dir + "/ReadID.ini", readIdScript);
}

// Plays the GUI thread: work from other threads is queued and run by Pump on the
// thread that created the dispatcher; after Shutdown every Invoke gives up.
class QueueDispatcher : public TGuiDispatcher {
public:
    bool Invoke(const std::function<void()>& fn) override {
        if (std::this_thread::get_id() == gui_) {
            fn();
            return true;
        }
        std::unique_lock<std::mutex> lock(m_);
        if (shutdown_)
            return false;
        Job job{fn};
        jobs_.push_back(&job);
        cv_.notify_all();
        // Work already taken by the pump is waited for even after Shutdown.
        cv_.wait(lock, [&] { return job.Done || (shutdown_ && !job.Taken); });
        if (!job.Done)
            std::erase(jobs_, &job);
        return job.Done;
    }

    // Runs queued work until done() holds; false on timeout.
    bool PumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            std::unique_lock<std::mutex> lock(m_);
            if (jobs_.empty() &&
                !cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !jobs_.empty(); })) {
                if (std::chrono::steady_clock::now() > end)
                    return false;
                continue;
            }
            Job* job = jobs_.front();
            jobs_.pop_front();
            job->Taken = true;
            lock.unlock();
            job->Fn();
            lock.lock();
            job->Done = true;
            cv_.notify_all();
        }
        return true;
    }

    void Shutdown() {
        std::lock_guard<std::mutex> lock(m_);
        shutdown_ = true;
        cv_.notify_all();
    }

private:
    struct Job {
        std::function<void()> Fn;
        bool Taken = false;
        bool Done = false;
    };
    const std::thread::id gui_ = std::this_thread::get_id();
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Job*> jobs_;
    bool shutdown_ = false;
};

} // namespace zentrel::test
