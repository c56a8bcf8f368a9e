/*
 * Swaps XDG_CONFIG_HOME for a new folder in SetUp and restores it in TearDown, calling
 * ResetCurrent after each change, so a derived fixture that overrides either one must call the
 * base version too.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "TestEnvironment.h"
#include "platform/ApplicationData.h"

namespace orvane::testing {

// Every test gets its own config home, and ApplicationData::Current() is opened
// afresh there; both are put back when the test ends.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because a later setenv may invalidate the pointer; nullopt keeps an unset variable
    // distinct from an empty one.
    oldConfigHome_ = old ? std::optional<std::string>(old) : std::nullopt;
    configHome_ = MakeTempDir("config");
    ::setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
    platform::ApplicationData::ResetCurrent();
  }
  void TearDown() override {
    if (oldConfigHome_)
      ::setenv("XDG_CONFIG_HOME", oldConfigHome_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    platform::ApplicationData::ResetCurrent();
  }

  std::filesystem::path SettingsFile() const { return configHome_ / "Orvane" / "settings.json"; }
  void WriteSettingsFile(const std::string& content) const {
    std::filesystem::create_directories(SettingsFile().parent_path());
    // The temporary stream closes at the end of this statement, so the content is flushed before
    // the method returns.
    std::ofstream(SettingsFile(), std::ios::binary) << content;
  }

  std::filesystem::path configHome_;

 private:
  std::optional<std::string> oldConfigHome_;
};

}  // namespace orvane::testing
