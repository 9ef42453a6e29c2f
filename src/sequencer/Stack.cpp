/*
 * Keeps a stack of script frames, each holding a section of an INI file and a cursor into its key
 * list. Push makes a file the top frame; NextLine hands out the top frame's keys one by one; Pop
 * resumes the caller frame, whose cursor is already past the calling line. keys_ mirrors the top
 * frame's section and is rebuilt after each push and pop.
 */
#include "sequencer/Stack.h"

#include "formats/PathResolve.h"

namespace zentrel {

void TStack::Clear() {
    // OnFolder is dropped too, so a caller must set it again after Clear.
    OnFolder = nullptr;
    frames_.clear();
    keys_.clear();
    depthExceeded_ = false;
}

bool TStack::Push(const std::string& file, const std::string& section) {
    depthExceeded_ = false;
    // The depth check comes first, so at 64 frames even a missing file reports DepthExceeded.
    if (Depth() >= kMaxDepth) {
        depthExceeded_ = true;
        return false;
    }
    std::string path = ResolveInstallPath(file);
    if (!FileExists(path))
        return false;
    // Each file is read once: a frame on a file already on the stack shares its
    // content (scripts do not change during a run).
    std::shared_ptr<const TIniFile> ini;
    for (const Frame& f : frames_)
        if (f.File == path) {
            ini = f.Ini;
            break;
        }
    if (!ini) {
        auto loaded = TIniFile::Load(path);
        if (!loaded)
            return false;
        ini = std::make_shared<const TIniFile>(std::move(*loaded));
    }
    frames_.push_back({path, section, std::move(ini), 0});
    ReloadKeys();
    if (OnFolder)
        OnFolder(ExtractFilePath(path));
    return true;
}

bool TStack::Pop() {
    // The bottom frame is never popped: with one frame Pop returns false.
    if (frames_.size() < 2)
        return false;
    frames_.pop_back();
    ReloadKeys();
    return true;
}

bool TStack::NextLine(std::string& key, std::string& value) {
    if (frames_.empty())
        return false;
    Frame& top = frames_.back();
    if (top.NextIndex < 0 || static_cast<std::size_t>(top.NextIndex) >= keys_.size())
        return false;
    key = keys_[static_cast<std::size_t>(top.NextIndex)];
    // The value is read by key name.
    value = top.Ini->ReadString(top.Section, key, "");
    ++top.NextIndex;
    return true;
}

std::string TStack::CurrentFile() const {
    return frames_.empty() ? std::string() : frames_.back().File;
}

std::string TStack::CurrentSection() const {
    return frames_.empty() ? std::string() : frames_.back().Section;
}

void TStack::ReloadKeys() {
    if (frames_.empty())
        keys_.clear();
    else
        keys_ = frames_.back().Ini->KeyNames(frames_.back().Section);
}

} // namespace zentrel
