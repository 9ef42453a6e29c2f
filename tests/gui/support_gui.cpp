/*
 * Implements the shared GUI test support: a global environment with one offscreen QApplication,
 * event pumping with a time bound, a message-box recorder, and TStation. TStation builds a scratch
 * folder under /tmp with a copy of the demo installation and a working folder, and makes them
 * current. StartSim runs the device simulator as a child process, reads its listening port from
 * its first output line and only then writes station.ini for it. The destructor stops the child,
 * returns to the earlier working folder and removes the scratch folder, in that order.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "GuiTestSupport.h"
#include "app/gui/GuiSupport.h"

namespace zentrel::test {

namespace fs = std::filesystem;

namespace {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Also when the program is run by hand: no screen, loopback only, and no
        // system-wide debug switch of the computer.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("ZENTREL_LOOPBACK_ONLY", "1", 1);
        // Set only when absent. It points at ./xdg under the startup folder, so system-wide
        // settings come from the test's own folder.
        if (!std::getenv("XDG_CONFIG_DIRS"))
            ::setenv("XDG_CONFIG_DIRS", (fs::current_path() / "xdg").c_str(), 1);
        static int argc = 1;
        static char name[] = "zentrel-gui-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace

// cond is checked once more after the timeout, so a condition met during the last pump still
// counts. Each round processes events for at most 10 ms, then sleeps 2 ms.
bool PumpUntil(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > timeoutMs)
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Unlike PumpUntil, this never ends early: it always spends the whole ms.
void PumpFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

TMessageRecorder::TMessageRecorder() {
    // The hook replaces every message box: each one is appended to Messages and answered with
    // Answer as it stands at that moment. The lambda captures this, so the destructor clears the
    // hook.
    SetMessageHook([this](QMessageBox::Icon icon, const QString& title, const QString& text) {
        Messages.push_back({icon, title, text});
        return Answer;
    });
}

TMessageRecorder::~TMessageRecorder() {
    SetMessageHook({});
}

// A file that cannot be opened yields an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TStation::TStation() {
    const fs::path demo = fs::path(ZENTREL_BUILD_DIR) / "demo";
    // A missing demo is reported but construction goes on; fs::copy below then throws.
    EXPECT_TRUE(fs::is_regular_file(demo / "Product.ini")) << "demo installation missing";
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created folder's path.
    char pattern[] = "/tmp/zentrel-gui-test.XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("no scratch folder");
    Dir = pattern;
    Home = Dir / "home";
    Work = Dir / "work";
    fs::copy(demo, Home, fs::copy_options::recursive);
    fs::create_directory(Work);
    ::setenv("ZENTREL_HOME", Home.c_str(), 1);
    oldCwd_ = fs::current_path();
    fs::current_path(Work);
}

TStation::~TStation() {
    StopSim();
    fs::current_path(oldCwd_);
    ::unsetenv("ZENTREL_HOME");
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(Dir, ec);
}

void TStation::StartSim(const std::vector<std::string>& extra) {
    const std::string program = std::string(ZENTREL_BIN_DIR) + "/zentrel-devsim";
    // Asks for port 0; the real port is learnt from the LISTENING line below.
    std::vector<std::string> argv{program, "--tcp", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const fs::path out = Dir / "sim.out";
    const fs::path err = Dir / "sim.err";
    // Everything the child needs is prepared before the fork: it only execs.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    // In the child, stdout and stderr go to sim.out and sim.err. Exit code 127 means a file could
    // not be opened or exec failed.
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0)
            ::_exit(127);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    sim_ = pid;
    Port.clear();
    for (int i = 0; i < 500 && Port.empty(); ++i) {
        std::istringstream first(ReadFile(out));
        std::string word, kind, addr, port;
        if (first >> word >> kind >> addr >> port && word == "LISTENING" && addr == "127.0.0.1")
            Port = port;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On failure the simulator's stderr is shown. sim_ is already set, so the destructor still
    // stops the child.
    ASSERT_FALSE(Port.empty()) << ReadFile(Dir / "sim.err");
    WriteSettings("[Config]\r\nCOMPort=COM1\r\nConType=3\r\nRemoteIP=127.0.0.1\r\nRemotePort=" +
                  Port + "\r\nLocalPort=0\r\n");
}

void TStation::StopSim() {
    // sim_ at or below 0 means never started or already stopped, so StopSim can be called twice.
    // waitpid reaps the child after SIGTERM.
    if (sim_ <= 0)
        return;
    ::kill(sim_, SIGTERM);
    int status = 0;
    ::waitpid(sim_, &status, 0);
    sim_ = -1;
}

void TStation::WriteSettings(const std::string& iniText) {
    // Each call replaces the whole file; binary mode keeps \r\n as written.
    std::ofstream(Dir / "station.ini", std::ios::binary) << iniText;
}

std::string TStation::WriteScript(const std::string& name, const std::string& text) {
    const fs::path path = Work / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

} // namespace zentrel::test
