#pragma once
// What the sequencer needs of the front end (window or command line). Nothing here
// depends on a GUI toolkit, so the sequencer is tested without one.
#include <functional>
#include <string>
#include <vector>

namespace zentrel {

// Runs work on the GUI thread while the calling thread waits.
class TGuiDispatcher {
public:
    virtual ~TGuiDispatcher() = default;
    // Runs fn on the GUI thread and returns when it is done. Called on the GUI thread
    // itself, runs fn at once. Returns false without running fn when the application
    // is shutting down, so a waiting sequencer never deadlocks on close.
    virtual bool Invoke(const std::function<void()>& fn) = 0;
};

// Runs the work in the calling thread: for tests and for single-threaded use.
class TDirectDispatcher : public TGuiDispatcher {
public:
    bool Invoke(const std::function<void()>& fn) override {
        fn();
        return true;
    }
};

struct TComponentItem {
    std::string Name;
    bool Header = false;
    bool Checked = false;
};

// The component check list owned by the front end (GUI thread only).
class TComponentList {
public:
    virtual ~TComponentList() = default;
    virtual void Clear() = 0;
    virtual void Add(const std::string& name, bool header) = 0;
    virtual std::vector<TComponentItem> Items() const = 0;
};

// A plain list, used by the command line and by tests.
class TPlainComponentList : public TComponentList {
public:
    void Clear() override { items_.clear(); }
    void Add(const std::string& name, bool header) override {
        items_.push_back({name, header, false});
    }
    std::vector<TComponentItem> Items() const override { return items_; }
    std::vector<TComponentItem>& MutableItems() { return items_; }

private:
    std::vector<TComponentItem> items_;
};

} // namespace zentrel
