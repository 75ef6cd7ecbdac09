// The fixture the end-to-end tests share: a private scratch folder for each test, removed when
// the test ends, and shell steps run inside it that must succeed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "shell/testdata/support.h"

namespace testdata {

class ScratchDirTest : public ::testing::Test {
  protected:
    // `prefix` names the folder, so that one left behind by a crash tells whose it was.
    explicit ScratchDirTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        dir = scratchRoot() / (prefix_ + "-" + uniqueName());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Runs `script` in the folder; a step that fails fails the test with its output.
    void sh(const std::string& script) {
        CommandResult r = runCommand("cd " + shellQuote(dir.string()) + " && ( " + script + " )");
        ASSERT_EQ(r.status, 0) << script << "\n" << r.output;
    }

    std::filesystem::path dir;

  private:
    std::string prefix_;
};

} // namespace testdata
