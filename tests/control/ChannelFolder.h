#pragma once
// Each test gets its own channel folder, so endpoints of one test never meet
// another's and nothing is left in the user's real runtime folder.
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace zentrel::test {

class ChannelFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            saved_ = old;
        ::setenv("XDG_RUNTIME_DIR", Root().c_str(), 1);
    }
    void TearDown() override {
        if (saved_.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    }
    std::string Root() const { return root_.path().toStdString(); }
    std::string Folder() const { return Root() + "/zentrel"; }

    // Runs the event loop until pred holds; false after timeoutMs.
    static bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 10000) {
        return QTest::qWaitFor(pred, timeoutMs);
    }

private:
    QTemporaryDir root_;
    std::string saved_;
};

} // namespace zentrel::test
