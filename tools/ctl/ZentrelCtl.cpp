// zentrel-ctl: the controlling program for production lines and tests. It creates the
// status channel of a remote index, presses Start/Stop or Quit of the tool running
// with -r=N, and prints the tool's reports until the run ends.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTimer>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "control/ZentrelControl.h"
#include "formats/UtilsConvert.h"

using namespace zentrel;

namespace {

// kExitFinished also serves for --help and for a quit that was sent.
constexpr int kExitFinished = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// How long a command waits for the tool's control channel to appear.
constexpr int kToolWaitMs = 10000;
// TrySend runs every kToolRetryMs and adds that interval to waitedMs_, so it gives up after 10000
// / 100 = 100 failed attempts.
constexpr int kToolRetryMs = 100;
// After the end of a run the result text follows at once; stop listening once the
// link has been quiet this long (and in any case after kAfterFinishMaxMs).
constexpr int kAfterFinishQuietMs = 300;
// Upper limit counted from the first finished report, even if text keeps arriving.
constexpr int kAfterFinishMaxMs = 2000;
// 2000000 s is 2000000000 ms, which still fits the int passed to QTimer::singleShot.
constexpr long kMaxTimeoutSeconds = 2000000;

const char* const kUsage =
    "Usage: zentrel-ctl -r=N [start|stop|quit|watch] [--json] [--timeout=SECONDS]\n"
    "\n"
    "Controls the Zentrel tool started with the remote option -r=N and prints its\n"
    "reports. zentrel-ctl creates the status channel of index N; a tool started\n"
    "earlier finds it within 100 ms and sends its reports from then on.\n"
    "\n"
    "  -r=N               remote index of the tool, 0..255 (required)\n"
    "  start, stop        press the tool's Start/Stop button, then follow the run\n"
    "                     until it ends. Both act as one click: an idle tool starts\n"
    "                     a run, a running tool stops it.\n"
    "  quit               press the tool's Quit button; exit once it is sent\n"
    "  watch              send nothing; follow the next run until it ends (default)\n"
    "  --json             print reports as JSON lines instead of text lines\n"
    "  --timeout=SECONDS  give up after this many seconds (default: no limit)\n"
    "  -h, --help         print this text\n"
    "  --version          print the version\n"
    "\n"
    "A command waits up to 10 s for the tool's control channel to appear.\n"
    "\n"
    "Reports, one line each (text form / JSON form):\n"
    "  text <text>                  {\"type\":\"text\",\"text\":\"...\"}\n"
    "  progress <bar> <position>    {\"type\":\"progress\",\"bar\":0,\"position\":57}\n"
    "  finished                     {\"type\":\"finished\"}\n"
    "  record <type> <address> <hex data>\n"
    "                               "
    "{\"type\":\"record\",\"record\":2,\"address\":0,\"data\":\"\"}\n"
    "Bar 0 is the current transfer, bar 1 the components; a bar is printed when its\n"
    "position changes. In text lines, control characters and \\ are escaped (\\r, \\n,\n"
    "\\t, \\xHH, \\\\).\n"
    "\n"
    "Exit status:\n"
    "  0  the tool reported the end of a run (quit: the command was sent)\n"
    "  1  timeout or error (status channel in use, no tool on index N)\n"
    "  2  bad command line\n";

// Index stays -1 until -r= is seen, and that is how the required check detects a missing index.
struct TOptions {
    int Index = -1;
    std::string Command = "watch";
    bool Json = false;
    long TimeoutSeconds = 0; // 0: no limit
    bool Help = false;
    bool Version = false;
};

// Accepts only plain decimal digits, with no sign or blanks, so "-1" fails. Leading zeros are
// allowed: "007" gives 7. At most 10 digits are read, and the result must not exceed max.
bool ParseNumber(std::string_view text, long max, long& value) {
    if (text.empty() || text.size() > 10)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= max;
}

// Error text, or nothing when the arguments are good.
std::optional<std::string> ParseArguments(int argc, char** argv, TOptions& options) {
    bool haveCommand = false;
    // Arguments are read in order and the first error ends parsing, so a bad argument is reported
    // even when --help is also given.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        long value = 0;
        if (arg == "-h" || arg == "--help") {
            options.Help = true;
        } else if (arg == "--version") {
            options.Version = true;
        } else if (arg.starts_with("-r=")) {
            if (options.Index >= 0)
                return "-r= given twice";
            if (!ParseNumber(arg.substr(3), 255, value))
                return "the remote index must be a number from 0 to 255";
            options.Index = static_cast<int>(value);
        } else if (arg == "--json") {
            options.Json = true;
        } else if (arg.starts_with("--timeout=")) {
            // value == 0 is refused because 0 means no limit in TOptions.
            if (!ParseNumber(arg.substr(10), kMaxTimeoutSeconds, value) || value == 0)
                return "the timeout must be a whole number of seconds, at least 1";
            options.TimeoutSeconds = value;
        } else if (arg == "start" || arg == "stop" || arg == "quit" || arg == "watch") {
            // Repeating a command is an error, even when it is the same command.
            if (haveCommand)
                return "only one command may be given";
            haveCommand = true;
            options.Command = arg;
        } else {
            return "unknown argument '" + std::string(arg) + "'";
        }
    }
    // Help and version need no index.
    if (!options.Help && !options.Version && options.Index < 0)
        return "the remote index -r=N is required";
    return std::nullopt;
}

// Decodes as UTF-8 for the JSON form. If any sequence is invalid, the whole text is read as
// Latin-1 instead, which maps each byte to one character, so no byte is lost.
QString FromBytes(const std::string& text) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString s = decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (decoder.hasError())
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    return s;
}

// Printable ASCII and bytes from 0x80 up pass through unchanged. Only backslash, CR, LF, tab,
// other bytes below 0x20 and DEL are escaped, so each report stays on one output line.
std::string EscapeLine(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += "\\x" + IntToHex(c, 2);
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

class TCtlSession {
public:
    explicit TCtlSession(const TOptions& options) : options_(options) {}

    // Exit status on failure to begin, or nothing when the session runs.
    std::optional<int> Begin() {
        // The index was limited to 0..255 when parsed, so the cast keeps its value.
        control_.SetInstance(static_cast<std::uint8_t>(options_.Index));
        control_.SetRole(false);
        // Every record the control link receives is handed to Report.
        control_.OnCommand = [this](TZentrelControl&, std::uint8_t type, std::uint16_t address,
                                    const std::array<std::uint8_t, 255>& data,
                                    std::uint8_t count) { Report(type, address, data, count); };
        // If Start fails, the process ends before the event loop with status 1.
        if (!control_.Start()) {
            std::cerr << "zentrel-ctl: cannot create the status channel " << ChannelFolderPath()
                      << "/ZentrelStatus" << options_.Index << " (another controller uses index "
                      << options_.Index << ", or the folder is not usable)\n";
            return kExitFailed;
        }
        if (options_.TimeoutSeconds > 0)
            QTimer::singleShot(static_cast<int>(options_.TimeoutSeconds * 1000), [this] {
                if (options_.Command != "watch" && !sent_)
                    std::cerr << "zentrel-ctl: no tool is listening on remote index "
                              << options_.Index << "\n";
                else
                    std::cerr << "zentrel-ctl: no end of run reported within "
                              << options_.TimeoutSeconds << " s\n";
                QCoreApplication::exit(kExitFailed);
            });
        // watch only listens, while the other commands poll until the tool's control channel can
        // be opened.
        if (options_.Command != "watch") {
            QObject::connect(&retry_, &QTimer::timeout, [this] { TrySend(); });
            retry_.start(kToolRetryMs);
            // A zero-delay shot makes the first attempt as soon as app.exec() runs the loop,
            // instead of 100 ms later.
            QTimer::singleShot(0, [this] { TrySend(); });
        }
        return std::nullopt;
    }

private:
    void TrySend() {
        if (sent_)
            return;
        // Each failed OpenOutbox counts one retry interval. Once 10000 ms are counted, the process
        // exits with status 1.
        if (!control_.OpenOutbox()) {
            waitedMs_ += kToolRetryMs;
            if (waitedMs_ >= kToolWaitMs) {
                retry_.stop();
                std::cerr << "zentrel-ctl: no tool is listening on remote index " << options_.Index
                          << "\n";
                QCoreApplication::exit(kExitFailed);
            }
            return;
        }
        // sent_ is set before sending, so a timer tick that is already queued returns at the top
        // instead of sending a second code.
        retry_.stop();
        sent_ = true;
        if (options_.Command == "quit") {
            control_.SendCode(kCtlQuit);
            // quit exits with status 0 once Drain returns, without following a run.
            control_.Channel().Drain(1000);
            QCoreApplication::exit(kExitFinished);
            return;
        }
        // start and stop send different codes.
        control_.SendCode(options_.Command == "start" ? kCtlStart : kCtlStop);
    }

    void Report(std::uint8_t type, std::uint16_t address, const std::array<std::uint8_t, 255>& data,
                std::uint8_t count) {
        QJsonObject json;
        std::string line;
        switch (type) {
        case kCtlProgress: {
            // The position is the first data byte, or 0 for an empty record.
            int position = count > 0 ? data[0] : 0;
            auto last = bars_.find(address);
            // A report that repeats a bar's last position is dropped, so only changes are printed.
            if (last != bars_.end() && last->second == position)
                return;
            bars_[address] = position;
            json = {{"type", "progress"}, {"bar", address}, {"position", position}};
            line = "progress " + std::to_string(address) + " " + std::to_string(position);
            break;
        }
        case kCtlText: {
            // The joiner may hold pieces back, and nothing is printed until it returns a text.
            auto text = joiner_.Add(address, data.data(), count);
            if (!text)
                return;
            json = {{"type", "text"}, {"text", FromBytes(*text)}};
            line = "text " + EscapeLine(*text);
            // After finished, each text restarts the 300 ms quiet timer, so the exit waits until
            // the result text stops.
            if (finished_)
                afterFinish_.start(kAfterFinishQuietMs);
            break;
        }
        case kCtlFinished:
            json = {{"type", "finished"}};
            line = "finished";
            // Only the first finished sets up the exit timers. Later ones are still printed but
            // connect no further handlers to afterFinish_.
            if (!finished_) {
                finished_ = true;
                afterFinish_.setSingleShot(true);
                QObject::connect(&afterFinish_, &QTimer::timeout,
                                 [] { QCoreApplication::exit(kExitFinished); });
                afterFinish_.start(kAfterFinishQuietMs);
                // Exits 2000 ms after the first finished, however much text keeps coming.
                QTimer::singleShot(kAfterFinishMaxMs,
                                   [] { QCoreApplication::exit(kExitFinished); });
            }
            break;
        // Any other record type is printed generically, with its data as hex.
        default: {
            std::string hex = BytesToHex(data.data(), count);
            json = {{"type", "record"},
                    {"record", type},
                    {"address", address},
                    {"data", QString::fromStdString(hex)}};
            line = "record " + std::to_string(type) + " " + std::to_string(address) + " " + hex;
            break;
        }
        }
        if (options_.Json)
            std::cout << QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
        else
            std::cout << line;
        std::cout << std::endl; // flushed: a line-oriented reader is waiting on the pipe
    }

    TOptions options_;
    TZentrelControl control_;
    TTextJoiner joiner_;
    QTimer retry_;
    QTimer afterFinish_;
    // Sum of the retry intervals spent waiting for the tool's control channel.
    int waitedMs_ = 0;
    // Set once a code is sent. It also selects the timeout message.
    bool sent_ = false;
    bool finished_ = false;
    // Last printed position for each bar address.
    std::map<std::uint16_t, int> bars_;
};

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    // A parse error prints the reason, a blank line and the usage on stderr, with status 2.
    if (auto error = ParseArguments(argc, argv, options)) {
        std::cerr << "zentrel-ctl: " << *error << "\n\n" << kUsage;
        return kExitUsage;
    }
    // --version wins when --help is also given.
    if (options.Version) {
        std::cout << "zentrel-ctl " << ZENTREL_VERSION_TEXT << "\n";
        return 0;
    }
    if (options.Help) {
        std::cout << kUsage;
        return kExitFinished;
    }
    // The Qt application is created only once a session will run. Begin's timers fire after exec
    // starts the loop, and the code passed to QCoreApplication::exit becomes exec's return value.
    QCoreApplication app(argc, argv);
    TCtlSession session(options);
    if (auto status = session.Begin())
        return *status;
    return app.exec();
}
