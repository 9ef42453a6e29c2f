/*
 * Checks an installation without touching a device. CheckInstallation swaps in a clock whose waits
 * return at once, runs one TChecker and turns any exception that escapes into a single error with
 * no file. TChecker::Run loads Product.ini, the three lists and the RAM map, then walks the
 * scripts breadth-first. Visit loads a script, caches it in scripts_, confirms the section exists
 * and queues each file and section pair once; Run's loop checks each queued section, and its calls
 * queue more sections. Ordinary instructions are fed to the real engines through TDryHost for a
 * few steps, and the files engines read only after a device answers are checked directly. Sections
 * never reached and components that have no section are reported at the end.
 */
#include "sequencer/ScriptCheck.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <system_error>

#include "comms/ComBuffer.h"
#include "engines/GestProg.h"
#include "engines/GestProgBootExt.h"
#include "engines/GestProgBootMini.h"
#include "engines/GestProgFile.h"
#include "engines/GestProgHEX.h"
#include "engines/GestProgInstCourante.h"
#include "engines/GestProgJTAG.h"
#include "engines/GestSync.h"
#include "engines/IDList.h"
#include "formats/CryptedIniFile.h"
#include "formats/CryptedStringList.h"
#include "formats/IniFile.h"
#include "formats/IntelHex.h"
#include "formats/PathResolve.h"
#include "formats/Text.h"
#include "formats/TextFile.h"
#include "formats/Tick.h"
#include "formats/Utils.h"
#include "sequencer/MachineList.h"
#include "sequencer/Product.h"
#include "sequencer/SequenceurUtils.h"

namespace zentrel {

namespace {

// The section a run enters first, and the one entered in the target script of Xf, Xd and Xu calls.
const char* const kMain = "MAIN";
const char* const kScriptName = "script.ini";
// The boot-image window the extended boot loader's checksum is computed over.
constexpr std::uint32_t kBootImageSize = 0x8000;
// Steps given to the engines per instruction: enough to claim the line and check
// its operand or open its file, never enough to wait on a device.
constexpr int kDrySteps = 3;

// The host of a dry run: one instruction at a time, updates allowed, no operator
// and no link, so the engines go as far as their own checks of the line.
class TDryHost final : public THost {
public:
    // These are the engine objects TChecker owns. Begin resets each of them and OnStepEngines
    // steps each once per call, in the order the constructor added them.
    std::vector<TGestProg*> Engines;
    // Message keeps the last result text an engine set, and CheckInstruction reads it after an
    // engine reports an error.
    std::string Key, Value, ScriptDir, Message;
    bool Claimed = false, Error = false, Success = false;

    // Clears the previous instruction's outcome and resets every engine, so that state left by one
    // line cannot make the next line look claimed or failed.
    void Begin(const std::string& key, const std::string& value, const std::string& dir) {
        Key = key;
        Value = value;
        ScriptDir = dir;
        Message.clear();
        Claimed = Error = Success = false;
        for (TGestProg* e : Engines)
            e->Reset();
    }

    void OnSetResultMessage(const std::string& text) override { Message = text; }
    void OnSetProgressPosition(int, std::int32_t) override {}
    void OnSetProgressMaximum(int, std::int32_t) override {}
    // An engine that rewrites the instruction changes what the instruction getters below return on
    // the following step.
    void OnSetInstruction(const std::string& key, const std::string& value) override {
        Key = key;
        Value = value;
    }
    void OnStepEngines() override {
        for (TGestProg* e : Engines)
            e->Step();
    }
    void OnSetSuccess(bool v) override { Success = v; }
    bool OnGetSuccess() override { return Success; }
    void OnSetError(bool v) override { Error = v; }
    bool OnGetError() override { return Error; }
    void OnShowLine(const std::string&) override {}
    bool OnGetVerbose() override { return false; }
    void OnShowVerboseLine(const std::string&) override {}
    // An engine sets this when it recognizes the current line. CheckInstruction treats a line that
    // nobody claimed after the first step as unknown.
    void OnSetClaimed(bool v) override { Claimed = v; }
    bool OnGetClaimed() override { return Claimed; }
    std::string OnGetScriptDir() override { return ScriptDir; }
    void OnSetScriptDir(const std::string& dir) override { ScriptDir = dir; }
    // Device state answers zero or empty. The engines get through their own checks of the line and
    // then fail or wait on the missing device, and IsScriptFault filters those failures out.
    Word OnGetDeviceType() override { return 0; }
    void OnSetDeviceType(Word) override {}
    bool OnGetSynchronized() override { return false; }
    void OnSetSynchronized(bool) override {}
    void OnSetDeviceID(const std::string&) override {}
    std::string OnGetDeviceID() override { return {}; }
    void OnSetBoardRevision(std::int32_t) override {}
    std::int32_t OnGetBoardRevision() override { return 0; }
    void OnSetOptions(Word) override {}
    Word OnGetOptions() override { return 0; }
    void OnSetStatusWord(Word) override {}
    Word OnGetStatusWord() override { return 0; }
    void OnSetUpdateAllowed(bool) override {}
    // Updates count as allowed and the device type as known, so no engine stops before it has
    // looked at its operand.
    bool OnGetUpdateAllowed() override { return true; }
    void OnSetBaudRate(std::int32_t) override {}
    char OnGetInstructionLetter() override { return InstructionLetter(Key); }
    char OnGetInstructionModifier() override { return InstructionModifier(Key); }
    std::string OnGetInstructionKey() override { return Key; }
    std::string OnGetInstructionValue() override { return Value; }
    bool OnIsDeviceIDLocked() override { return false; }
    bool OnIsDeviceTypeKnown() override { return true; }
    bool OnIsComponentChecked(const std::string&) override { return false; }
    bool OnIsComponentUnchecked(const std::string&) override { return false; }
    bool OnComponentExists(const std::string&) override { return false; }
    int OnGetComponentIndex(const std::string&) override { return -1; }
    void OnSetFlags(Word) override {}
    void OnClearFlags(Word) override {}
    Word OnGetFlags() override { return 0; }
    Word OnGetProductVersion() override { return 0; }
    Word OnAskDeviceType() override { return 0; }
    void OnSetLinkMode(const std::string&) override {}
    std::string OnGetLinkMode() override { return {}; }
    // The link can never be reopened, so an engine that tries fails here instead of reaching
    // hardware.
    bool OnReopenLink(bool, bool, bool) override { return false; }
};

// rfind starting at position 0 can only match at the start. For example, "Invalid operand (x)"
// with prefix "Invalid operand" returns 0.
bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Failures of a dry run that speak about the script itself; the others come from
// the missing device or link and say nothing about the line.
bool IsScriptFault(const std::string& message) {
    // The prefixes are compared case-sensitively against the start of the engine's message.
    return StartsWith(message, "Invalid instruction") || StartsWith(message, "Invalid operand") ||
           StartsWith(message, "Unable to load") || StartsWith(message, "Error loading SVF") ||
           StartsWith(message, "Invalid command file");
}

// A section waiting in pending_. File is the resolved path that Visit stored, so Script finds the
// cached entry.
struct TSectionRef {
    std::string File; // resolved path
    std::string Section;
};

// One check pass. Findings are appended to out_ in the order they are found.
class TChecker {
public:
    // The engines share one buffer over TNoLink and the dry host. buffer_ and host_ are declared
    // before engines_, so both exist when the engines take them and are destroyed after the
    // engines.
    TChecker(std::string exeDir, std::vector<TCheckFinding>& out)
        : exeDir_(std::move(exeDir)), out_(out), buffer_(std::make_unique<TNoLink>()) {
        engines_.push_back(std::make_unique<TGestSync>(buffer_, host_));
        engines_.push_back(std::make_unique<TGestProgBootExt>(buffer_, host_));
        engines_.push_back(std::make_unique<TGestProgBootMini>(buffer_, host_));
        engines_.push_back(std::make_unique<TGestProgHEX>(buffer_, host_));
        engines_.push_back(std::make_unique<TGestProgJTAG>(buffer_, host_));
        engines_.push_back(std::make_unique<TGestInstCourante>(buffer_, host_));
        for (auto& e : engines_)
            host_.Engines.push_back(e.get());
    }

    void Run(const std::string& scriptFile);

private:
    // Adds a finding. A line of 0 means the file as a whole.
    void Add(TCheckSeverity severity, const std::string& file, int line, std::string message) {
        out_.push_back({severity, file, line, std::move(message)});
    }
    void Error(const std::string& file, int line, std::string message) {
        Add(TCheckSeverity::Error, file, line, std::move(message));
    }
    void Warning(const std::string& file, int line, std::string message) {
        Add(TCheckSeverity::Warning, file, line, std::move(message));
    }

    void LoadLists(const TProductInfo& product);
    const TIniFile* Script(const std::string& path);
    void Visit(const std::string& file, const std::string& section, const std::string& from,
               int fromLine);
    void CheckSection(const std::string& file, const TIniFile& ini,
                      const TIniFile::Section& section);
    void CheckCall(const std::string& file, const TIniFile::Entry& entry, char modifier,
                   const std::string& value);
    void CheckNumberedFolders(const std::string& file, int line, const char* prefix,
                              const std::vector<int>& expected, const char* what);
    void CheckInstruction(const std::string& file, const TIniFile::Entry& entry,
                          const std::string& value);
    void CheckInstructionFile(const std::string& file, int line, char letter, char modifier,
                              const std::string& path);
    void CheckUnused(bool components);

    std::string exeDir_;
    std::vector<TCheckFinding>& out_;
    TCombuffer buffer_;
    TDryHost host_;
    std::vector<std::unique_ptr<TGestProg>> engines_;
    TMachineList machines_;
    std::vector<std::string> components_;
    std::string revFile_;
    TRamMap ramMap_ = kDefaultRamMap;

    // Cache keyed by path. An empty optional records a file that failed to load, so it is not read
    // again.
    std::map<std::string, std::optional<TIniFile>> scripts_;
    // Sections are stored upper-cased, so [Main] and [MAIN] count as the same section.
    std::set<std::pair<std::string, std::string>> visited_; // file, upper-case section
    // A FIFO queue of sections that have been visited but not yet checked.
    std::deque<TSectionRef> pending_;
};

void TChecker::Run(const std::string& scriptFile) {
    TProductInfo product;
    std::string message;
    // Every other path comes from Product.ini, so when it fails to load nothing else is checked.
    if (!LoadProduct(exeDir_, product, message)) {
        Error(IncludeTrailingPathDelimiter(exeDir_) + "Product.ini", 0, message);
        return;
    }
    LoadLists(product);
    // A bad RAM map is reported, but the check goes on.
    if (!LoadRamMapping(exeDir_, ramMap_, message))
        Error(IncludeTrailingPathDelimiter(exeDir_) + "RamMapping.ini", 0, message);

    // As a run starts it: the main script beside the program, whatever folder the key names.
    const std::string main = scriptFile.empty() ? IncludeTrailingPathDelimiter(exeDir_) +
                                                      ExtractFileName(product.MainScriptPath)
                                                : scriptFile;
    if (!FileExists(ResolveInstallPath(main)))
        Error(main, 0, "The main script does not exist: Start would end with nothing done.");
    else
        Visit(main, kMain, "", 0);
    // The read-identifier script is checked only for the installation's own run. A missing one is
    // only a warning, because the button is then hidden.
    if (scriptFile.empty()) {
        if (FileExists(ResolveInstallPath(product.ReadIDScriptPath)))
            Visit(product.ReadIDScriptPath, kMain, "", 0);
        else
            Warning(product.ReadIDScriptPath, 0,
                    "The read-identifier script does not exist: the Read ID button is hidden.");
    }
    // CheckSection can call Visit, which adds to pending_, so this loop runs until no new section
    // turns up. visited_ keeps it from checking any section twice.
    while (!pending_.empty()) {
        const TSectionRef ref = pending_.front();
        pending_.pop_front();
        const TIniFile* ini = Script(ref.File);
        if (!ini)
            continue;
        // Sections are matched case-insensitively, and only the first match is checked.
        for (const auto& section : ini->Sections())
            if (SameText(section.Name, ref.Section)) {
                CheckSection(ref.File, *ini, section);
                break;
            }
    }
    // Components are looked for in the installation's own scripts only.
    CheckUnused(scriptFile.empty());
}

// A failure in any list is reported and the next list is still tried. The ID list is loaded only
// to see whether it loads.
void TChecker::LoadLists(const TProductInfo& product) {
    std::string why;
    if (!machines_.Load(product.DevFilePath, kListKey, &why))
        Error(product.DevFilePath, 0, "Incorrect device list file. " + why);
    revFile_ = product.RevFilePath;
    try {
        TCryptedIniFile rev(product.RevFilePath, kListKey);
        rev.Reload();
        for (const auto& section : rev.Ini().Sections())
            for (const auto& entry : section.Entries) {
                std::size_t start = 0;
                const std::string& value = entry.Value;
                // Values are comma-separated. Each non-empty part is added once, compared
                // case-insensitively. Tracing "A,B,": the parts are A and B, then start reaches 4
                // (the size), the last part is empty and skipped, and start becomes 5, which ends
                // the loop.
                while (!value.empty() && start <= value.size()) {
                    std::size_t comma = value.find(',', start);
                    if (comma == std::string::npos)
                        comma = value.size();
                    const std::string part = value.substr(start, comma - start);
                    if (!part.empty() &&
                        std::none_of(components_.begin(), components_.end(),
                                     [&](const std::string& c) { return SameText(c, part); }))
                        components_.push_back(part);
                    start = comma + 1;
                }
            }
    } catch (const std::exception& e) {
        // If the revision file throws, the error is placed on that file. Components collected
        // before the throw are kept.
        Error(product.RevFilePath, 0, e.what());
    }
    TIDList ids;
    if (!ids.LoadFromFile(product.IDFilePath, kListKey, &why))
        Error(product.IDFilePath, 0, "Incorrect device ID file. " + why);
}

// Loads a file the first time it is asked for and returns the cached copy afterwards. Returns null
// when the load failed.
const TIniFile* TChecker::Script(const std::string& path) {
    auto it = scripts_.find(path);
    if (it == scripts_.end())
        it = scripts_.emplace(path, TIniFile::Load(path)).first;
    return it->second ? &*it->second : nullptr;
}

void TChecker::Visit(const std::string& file, const std::string& section, const std::string& from,
                     int fromLine) {
    // The cache and visited_ are keyed by the resolved path.
    const std::string path = ResolveInstallPath(file);
    const TIniFile* ini = Script(path);
    if (!ini) {
        // The error goes at the calling line when there is one, and otherwise at the file.
        Error(from.empty() ? path : from, fromLine,
              FormatText("Unable to load %s !", {path}) + " (the file cannot be read)");
        return;
    }
    if (!ini->SectionExists(section)) {
        // A missing entry section, or a missing MAIN, is the target file's fault. A section
        // missing for an Xs call is reported at the calling line.
        if (from.empty() || SameText(section, kMain))
            Error(path, 0, FormatText("No section [%s]: the script does nothing.", {section}));
        else
            Error(from, fromLine,
                  FormatText("Section [%s] does not exist in %s: the call would be skipped "
                             "without a word.",
                             {section, path}));
        return;
    }
    // insert returns true in .second only for a new pair. A recursive or repeated call therefore
    // queues nothing.
    if (visited_.insert({path, UpperCase(section)}).second)
        pending_.push_back({path, section});
}

// Checks each named line of one section: warns about repeated keys and lines without "=", then
// either follows the call or dry-runs the instruction.
void TChecker::CheckSection(const std::string& file, const TIniFile& ini,
                            const TIniFile::Section& section) {
    std::map<std::string, const TIniFile::Entry*> seen;
    for (const auto& entry : section.Entries) {
        if (entry.Name.empty())
            continue;
        // seen keeps the first entry for each upper-cased key, so a repeat can point back at the
        // line whose value it will actually get.
        const auto [it, first] = seen.emplace(UpperCase(entry.Name), &entry);
        if (!first)
            Warning(
                file, entry.Line,
                FormatText("Key '%s' repeats line %s of section [%s]: this line runs with "
                           "the value of that line ('%s').",
                           {entry.Name, ToDec(it->second->Line), section.Name, it->second->Value}));
        if (!entry.HasValue)
            Warning(file, entry.Line,
                    FormatText("Line without \"=\": it runs as key '%s' with an empty value.",
                               {entry.Name}));
        // As the run reads it: a repeated key yields its first value.
        const std::string value = ini.ReadString(section.Name, entry.Name, "");
        // Lines whose letter is X are calls to other scripts. Every other line goes to the
        // engines.
        if (InstructionLetter(entry.Name) == 'X')
            CheckCall(file, entry, InstructionModifier(entry.Name), value);
        else
            CheckInstruction(file, entry, value);
    }
}

// Call targets are resolved against the calling script's folder.
void TChecker::CheckCall(const std::string& file, const TIniFile::Entry& entry, char modifier,
                         const std::string& value) {
    const std::string folder = ExtractFilePath(file);
    switch (modifier) {
    // Xs names a section in the same file. from is set to this file, so a missing section is
    // reported at this line.
    case 's': Visit(file, value, file, entry.Line); break;
    case 'f': {
        const std::string target = folder + NormalizeSeparators(value);
        // An empty value would name the folder itself, so it is reported as a missing file.
        if (value.empty() || !FileExists(ResolveInstallPath(target)))
            Error(file, entry.Line, FormatText("Unable to load %s ! (no such file)", {target}));
        else
            Visit(target, kMain, file, entry.Line);
        break;
    }
    case 'd': {
        std::vector<int> types;
        types.reserve(static_cast<std::size_t>(machines_.Count()));
        // Every listed device type is expected to have a Dev<type> folder.
        for (int i = 0; i < machines_.Count(); ++i)
            types.push_back(machines_.Items(i).Type);
        CheckNumberedFolders(file, entry.Line, "Dev", types, "device type");
        break;
    }
    // Revisions are not listed anywhere, so Xu expects no particular numbers and only the folders
    // that exist are checked.
    case 'u': CheckNumberedFolders(file, entry.Line, "Rev", {}, "board revision"); break;
    default:
        Warning(file, entry.Line,
                FormatText("Unknown call '%s': the line is skipped (Xd, Xf, Xs and Xu are known).",
                           {entry.Name}));
        break;
    }
}

// Xd and Xu pick their script by a number only the device knows: every such folder
// that exists is checked, and every listed device type should have one.
void TChecker::CheckNumberedFolders(const std::string& file, int line, const char* prefix,
                                    const std::vector<int>& expected, const char* what) {
    const std::string folder = ExtractFilePath(file);
    // regex_match must cover the whole name, case-insensitively. "dev12" matches, but "Dev12a"
    // does not.
    const std::regex pattern(std::string(prefix) + "([0-9]+)", std::regex::icase);
    std::set<int> found;
    std::error_code ec;
    for (const auto& item :
         std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
        std::smatch m;
        const std::string name = item.path().filename().string();
        if (!item.is_directory(ec) || !std::regex_match(name, m, pattern))
            continue;
        // Builds the path folder + DevN + separator + script.ini.
        const std::string script = folder + name + kPathSep + kScriptName;
        if (!FileExists(ResolveInstallPath(script))) {
            Warning(folder + name, 0, FormatText("Folder without %s.", {kScriptName}));
            continue;
        }
        // Only the first nine digits are kept, so stoi stays within int. For example,
        // "Dev12345678901" gives 123456789.
        found.insert(std::stoi(m[1].str().substr(0, 9)));
        Visit(script, kMain, file, line);
    }
    // Each expected type without a folder is warned about. With Xu the list is empty and this loop
    // does nothing.
    for (int n : expected)
        if (!found.contains(n))
            Warning(file, line,
                    FormatText("No %s%s%s%s for %s %s: a device of that type would end the run "
                               "with \"Unable to load ... !\".",
                               {folder + prefix, ToDec(n), std::string(1, kPathSep), kScriptName,
                                what, ToDec(n)}));
    // Fires only when nothing was expected (Xu, or no devices listed) and no matching folder
    // exists.
    if (found.empty() && expected.empty())
        Warning(file, line,
                FormatText("No %sN%s%s folder beside the script: the call would end the run.",
                           {prefix, std::string(1, kPathSep), kScriptName}));
}

void TChecker::CheckInstruction(const std::string& file, const TIniFile::Entry& entry,
                                const std::string& value) {
    const std::string dir = ExtractFilePath(file);
    host_.Begin(entry.Name, value, dir);
    // A bad HEX or vector file is said below at its own line, not at the script's.
    bool fileFault = false;
    // The engines get at most kDrySteps steps to claim the line and check its operand.
    for (int step = 0; step < kDrySteps; ++step) {
        host_.OnStepEngines();
        if (host_.Error) {
            // A HEX fault is remembered so the file check below still runs and reports it at the
            // offending line of the HEX file.
            fileFault = StartsWith(host_.Message, "Invalid HEX file");
            // Failures caused by the missing device or link are expected here and are dropped.
            if (IsScriptFault(host_.Message))
                Error(file, entry.Line, host_.Message);
            break;
        }
        // If no engine claimed the line after the first step, no engine knows it.
        if (step == 0 && !host_.Claimed) {
            Error(file, entry.Line,
                  FormatText("Invalid instruction (%s=%s)", {entry.Name, value}) +
                      ": no engine knows this letter and modifier.");
            break;
        }
        // An engine that has released the line is finished with it.
        if (!host_.Claimed)
            break;
    }
    // Engines and buffer are cleared so nothing carries over to the next instruction.
    for (TGestProg* e : host_.Engines)
        e->Reset();
    buffer_.Clear();
    // The operand is taken as a path relative to the script's folder. The file is checked when the
    // dry run raised no error, or when its only error was about the HEX file.
    if (!host_.Error || fileFault)
        CheckInstructionFile(file, entry.Line, InstructionLetter(entry.Name),
                             InstructionModifier(entry.Name),
                             IncludeTrailingPathDelimiter(dir) + value);
}

// Files the engines read only once the device has answered: checked here the way
// the engines will use them.
void TChecker::CheckInstructionFile(const std::string& file, int line, char letter, char modifier,
                                    const std::string& path) {
    // Tj lines name a vector set. Its vector lines are checked as records, and each mask is
    // checked against its expected data.
    if (letter == 'T' && modifier == 'j') {
        TVectorSet set;
        std::string why;
        if (!LoadVectorSet(path, set, &why)) {
            Error(file, line, "Error loading SVF files. (" + why + ")");
            return;
        }
        // Every vector line is played, so a blank one is as wrong as a junk one.
        if (const auto bad = FirstInvalidRecordLine(set.Vectors, false))
            Error(set.VectorPath, static_cast<int>(*bad),
                  FormatText(kInvalidHexFile, {set.VectorPath, ToDec(*bad)}));
        for (std::size_t i = 0; i < set.Vectors.size(); ++i) {
            const int n = static_cast<int>(i) + 1;
            // An empty mask is skipped. A mask whose length differs from its expected data warns
            // at that line of the mask file, counting from 1.
            if (!set.Masks[i].empty() && set.Masks[i].size() != set.Expected[i].size())
                Warning(set.MaskPath, n,
                        "Mask and expected data differ in length: the data would never match.");
        }
        return;
    }
    // After Tj, only Th and Le files need checking by hand.
    const bool bootExt = letter == 'L' && modifier == 'e';
    if (!(letter == 'T' && modifier == 'h') && !bootExt)
        return;
    const std::string resolved = ResolveInstallPath(path);
    const auto lines = ReadTextLines(resolved);
    // A file that cannot be read was already reported by the engine during the dry run.
    if (!lines)
        return; // reported by the engine's own load above
    if (lines->empty()) {
        Error(file, line, FormatText("File %s is empty !", {resolved}));
        return;
    }
    if (const auto bad = FirstInvalidRecordLine(*lines, true)) {
        Error(resolved, static_cast<int>(*bad),
              FormatText(kInvalidHexFile, {resolved, ToDec(*bad)}));
        return;
    }
    if (bootExt) {
        // The window runs from ITVECTORS_START to BOOTEXT2MINI_END inclusive. For example, base
        // 0x100 and end 0x1FF give a length of 0x100.
        const std::uint32_t base = ramMap_[MAP_RAM_ITVECTORS_START];
        const std::uint32_t length = ramMap_[MAP_FUNC_BOOTEXT2MINI_END] - base + 1;
        // The records as the engine sends them (a lower-case byte count upper-cased).
        std::vector<std::string> sent;
        sent.reserve(lines->size());
        // Each record is converted to the text the engine would send over the link.
        for (const std::string& l : *lines)
            sent.push_back(LinkRecordText(l));
        // A checksum of zero is taken to mean the records build no boot image.
        if (ImageChecksum(sent, kBootImageSize, base, length) == 0)
            Error(resolved, 0,
                  "The file does not build a boot image (a blank line before the end record, "
                  "records outside the 32 KiB RAM window or of an unsupported type): the upload "
                  "would end in \"Checksum error\".");
    }
}

// Warns about each section of each loaded script that was never queued. When components is true,
// it also warns about each revision-list component that has no section of the same name, compared
// case-insensitively across all loaded scripts.
void TChecker::CheckUnused(bool components) {
    std::vector<std::string> sections;
    for (const auto& [path, ini] : scripts_) {
        if (!ini)
            continue;
        for (const auto& section : ini->Sections()) {
            sections.push_back(section.Name);
            if (!visited_.contains({path, UpperCase(section.Name)}))
                Warning(path, section.Line,
                        FormatText("Section [%s] is never called.", {section.Name}));
        }
    }
    for (const std::string& component : components_)
        if (components && std::none_of(sections.begin(), sections.end(), [&](const std::string& s) {
                return SameText(s, component);
            }))
            Warning(revFile_, 0,
                    FormatText("Component '%s' has no script section of that name: it can be "
                               "ticked but never programs anything.",
                               {component}));
}

} // namespace

namespace {

// The dry run steps the engines against a link that never opens: a wait for a
// reply or a deadline must return at once instead of blocking the check.
class TDryRunClock : public TClock {
public:
    // base_ is the clock that was current when this object was built, before TScopedClock installs
    // it, so Now still reads real time.
    TDryRunClock() : base_(Clock()) {}
    std::uint32_t Now() override { return base_.Now(); }
    void Sleep(std::uint32_t) override {}
    // Polls once with a zero timeout and ignores the timeout it was given.
    bool WaitReadable(pollfd* fds, std::size_t count, std::optional<std::uint32_t>) override {
        return ::poll(fds, static_cast<nfds_t>(count), 0) > 0;
    }
    // Reports that the deadline was not waited for and returns at once.
    bool SleepUntil(std::uint32_t, int) override { return false; }

private:
    TClock& base_;
};

} // namespace

std::vector<TCheckFinding> CheckInstallation(const std::string& exeDir,
                                             const std::string& scriptFile) {
    std::vector<TCheckFinding> findings;
    TDryRunClock dryRun;
    // Declared after dryRun, so it is destroyed first, while dryRun still exists.
    const TScopedClock clock(dryRun);
    try {
        TChecker checker(exeDir, findings);
        checker.Run(scriptFile);
    } catch (const std::exception& e) {
        findings.push_back({TCheckSeverity::Error, "", 0, e.what()});
    }
    return findings;
}

// Any value other than Error is named "warning".
const char* SeverityName(TCheckSeverity severity) {
    return severity == TCheckSeverity::Error ? "error" : "warning";
}

} // namespace zentrel
