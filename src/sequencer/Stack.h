#pragma once
// The chain of script sections being executed; each frame reads its file as INI text.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/IniFile.h"

namespace zentrel {

class TStack {
public:
    // Nested calls beyond this many frames are refused (a script calling itself).
    static constexpr int kMaxDepth = 64;

    void Clear();
    // false with nothing changed when the file does not exist (or cannot be read).
    bool Push(const std::string& file, const std::string& section);
    // true when the last Push was refused because the stack is full.
    bool DepthExceeded() const { return depthExceeded_; }
    bool Pop();
    bool NextLine(std::string& key, std::string& value);
    std::string CurrentFile() const;
    std::string CurrentSection() const;
    int Depth() const { return static_cast<int>(frames_.size()); }

    // Receives the folder (with trailing separator) of every file pushed.
    std::function<void(const std::string&)> OnFolder;

private:
    struct Frame {
        std::string File;
        std::string Section;
        std::shared_ptr<const TIniFile> Ini;
        int NextIndex = 0;
    };
    void ReloadKeys();

    std::vector<Frame> frames_;
    std::vector<std::string> keys_;
    bool depthExceeded_ = false;
};

} // namespace zentrel
