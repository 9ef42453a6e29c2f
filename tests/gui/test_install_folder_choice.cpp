// The desktop program started without an installation (as from the desktop menu):
// the folder chooser at the first start, the remembered choice, and the menu item
// that changes it.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "app/gui/FormMain.h"
#include "app/gui/InstallFolderChoice.h"
#include "sequencer/Sequenceur.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
using test::TMessageRecorder;
using test::TStation;

// Answers each folder chooser as it appears with the next answer: a folder to
// choose, or "" to cancel. A chooser beyond the answers is cancelled and counted.
class TChooserDriver {
public:
    explicit TChooserDriver(std::vector<std::string> answers) : answers_(std::move(answers)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    int Shown = 0;
    std::vector<std::string> StartFolders;

private:
    void Poll() {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->property("answered").toBool())
            return;
        dialog->setProperty("answered", true);
        StartFolders.push_back(QDir::cleanPath(dialog->directory().absolutePath()).toStdString());
        const std::size_t index = static_cast<std::size_t>(Shown++);
        if (index >= answers_.size() || answers_[index].empty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(QString::fromStdString(answers_[index]));
        // As the Choose button does (the dialog's own accept checks the folder).
        static_cast<QDialog*>(dialog)->accept();
    }

    std::vector<std::string> answers_;
    QTimer timer_;
};

// The user's own settings in a scratch folder; no installation in the environment.
class InstallFolderChoice : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("ZENTREL_HOME");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString((station_.Dir / "user").string()));
        fs::create_directory(station_.Dir / "empty");
    }

    TStation station_;
    const std::string home_ = station_.Home.string();
    const std::string empty_ = (station_.Dir / "empty").string();
    const std::string work_ = station_.Work.string();
};

TEST_F(InstallFolderChoice, FirstStartAsksOnceAndTheChoiceIsRemembered) {
    TMessageRecorder boxes;
    {
        // A folder without Product.ini is refused and the question asked again.
        TChooserDriver chooser({empty_, home_});
        TMain w({}, work_, "zentrel");
        ASSERT_FALSE(w.StartupExit());
        EXPECT_EQ(chooser.Shown, 2);
        EXPECT_EQ(w.Sequencer().ExeDir(), home_);
        EXPECT_EQ(w.windowTitle(), "Zentrel Demo Controller");
        ASSERT_EQ(boxes.Messages.size(), 1u);
        EXPECT_EQ(boxes.Messages[0].Icon, QMessageBox::Warning);
        EXPECT_TRUE(boxes.Messages[0].Text.contains(QString::fromStdString(empty_)));
        EXPECT_TRUE(boxes.Messages[0].Text.contains("Product.ini"));
    }
    EXPECT_EQ(RememberedInstallFolder(), home_);
    {
        TChooserDriver chooser({});
        TMain w({}, work_, "zentrel");
        ASSERT_FALSE(w.StartupExit());
        EXPECT_EQ(chooser.Shown, 0);
        EXPECT_EQ(w.Sequencer().ExeDir(), home_);
    }
    // A remembered folder that lost its installation is asked for again, from there.
    fs::rename(station_.Home / "Product.ini", station_.Home / "Product.old");
    {
        TChooserDriver chooser({""});
        TMain w({}, work_, "zentrel");
        EXPECT_EQ(w.StartupExit(), 2);
        EXPECT_EQ(chooser.StartFolders, std::vector<std::string>{home_});
    }
}

TEST_F(InstallFolderChoice, CancelOrNobodyToAskEndsWithStatus2) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        int shown;
    } cases[] = {
        {"cancelled", {}, 1},
        {"silent", {"-s"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMessageRecorder boxes;
        TChooserDriver chooser({""});
        TMain w(c.args, work_, "zentrel");
        EXPECT_EQ(w.StartupExit(), 2);
        EXPECT_EQ(chooser.Shown, c.shown);
        EXPECT_TRUE(boxes.Messages.empty());
        EXPECT_EQ(RememberedInstallFolder(), "");
    }
}

TEST_F(InstallFolderChoice, MenuChangesTheFolderForTheNextStart) {
    const fs::path other = station_.Dir / "other";
    fs::copy(station_.Home, other, fs::copy_options::recursive);
    TMessageRecorder boxes;
    TChooserDriver chooser({other.string()});
    TMain w({"--home=" + home_}, work_, "zentrel");
    ASSERT_FALSE(w.StartupExit());
    EXPECT_EQ(chooser.Shown, 0);
    w.MenuInstallFolder->trigger();
    EXPECT_EQ(chooser.StartFolders, std::vector<std::string>{home_});
    EXPECT_EQ(RememberedInstallFolder(), other.string());
    ASSERT_EQ(boxes.Messages.size(), 1u);
    EXPECT_EQ(boxes.Messages[0].Icon, QMessageBox::Information);
    EXPECT_TRUE(boxes.Messages[0].Text.contains(QString::fromStdString(other.string())));
    // This start keeps its installation.
    EXPECT_EQ(w.Sequencer().ExeDir(), home_);
}

} // namespace
} // namespace zentrel
