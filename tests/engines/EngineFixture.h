#pragma once
// Engine tests: a scripted link for a buffer, and the fixture of the engines that
// read files of the script folder (one engine of the given type behind a plain
// host and a scripted link, and a fresh script folder per test).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "comms/ComBuffer.h"
#include "support/FakeHost.h"
#include "support/FakeLink.h"
#include "support/SteppingClock.h"

namespace zentrel::test {

// A scripted link for a buffer; out is left pointing at it.
inline std::unique_ptr<TComLink> NewLink(FakeLink*& out) {
    auto link = std::make_unique<FakeLink>();
    out = link.get();
    return link;
}

template <typename TEngine> class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("zentrel_" + std::string(info->test_suite_name()) + "_" +
                std::to_string(::getpid()) + "_" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        buffer_ = std::make_unique<TCombuffer>(NewLink(link_));
        engine_ = std::make_unique<TEngine>(*buffer_, host_);
        host_.Engines = {engine_.get()};
        host_.ScriptDir = dir_.string() + "/";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes a file of the script folder byte for byte (sub-folders are created).
    void Write(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

    // Steps return while the device stays silent.
    TSteppingClock stepping_;
    TScopedClock steppingScope_{stepping_};
    std::filesystem::path dir_;
    FakeHost host_;
    FakeLink* link_ = nullptr;
    std::unique_ptr<TCombuffer> buffer_;
    std::unique_ptr<TEngine> engine_;
};

} // namespace zentrel::test
