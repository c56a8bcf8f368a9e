#pragma once

#include <filesystem>
#include <string>

namespace orvane::testing {

// A test executable's main makes the scratch folder before its first test and removes
// it after its last.
void InitScratchRoot();
void RemoveScratchRoot();

// The per-process scratch folder that TestMain makes and removes. XDG_CONFIG_HOME,
// XDG_DATA_HOME and HOME point inside it, so settings written by tests land here.
std::filesystem::path ScratchRoot();

// A fresh, empty folder below ScratchRoot(), unique per call.
std::filesystem::path MakeTempDir(const std::string& prefix = "t");

// Folder of the shared real panoramas (read-only); empty when it is not there.
std::filesystem::path SharedDataDir();

}  // namespace orvane::testing
