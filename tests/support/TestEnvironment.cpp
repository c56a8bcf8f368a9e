/*
 * Makes one scratch tree per process and points the settings variables into it; its path is kept
 * in Root(), so InitScratchRoot() has to run before MakeTempDir(), which would otherwise build on
 * an empty, relative path.
 */
#include "TestEnvironment.h"

#include <unistd.h>
#include <atomic>
#include <cstdlib>

namespace orvane::testing {

namespace {
std::filesystem::path& Root() {
  static std::filesystem::path root;
  return root;
}
}  // namespace

void InitScratchRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
  // Fills in the X's in place, so pattern holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) std::abort();
  Root() = pattern;
  std::filesystem::create_directories(Root() / "config");
  std::filesystem::create_directories(Root() / "data");
  std::filesystem::create_directories(Root() / "home");
  setenv("XDG_CONFIG_HOME", (Root() / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (Root() / "data").c_str(), 1);
  setenv("HOME", (Root() / "home").c_str(), 1);
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void RemoveScratchRoot() {
  std::error_code ec;
  // With ec, a failed removal is ignored instead of throwing.
  if (!Root().empty()) std::filesystem::remove_all(Root(), ec);
}

std::filesystem::path ScratchRoot() { return Root(); }

std::filesystem::path MakeTempDir(const std::string& prefix) {
  static std::atomic<int> counter{0};
  // All prefixes share the counter: "storage" then "t" give storage-0 and t-1.
  auto dir = Root() / "tmp" / (prefix + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path SharedDataDir() {
#ifdef ORVANE_SHARED_DATA_DIR
  std::filesystem::path p = ORVANE_SHARED_DATA_DIR;
#else
  std::filesystem::path p = "../shared/data";
#endif
  std::error_code ec;
  // A missing path or a failed lookup gives false here, hence an empty result.
  return std::filesystem::is_directory(p, ec) ? p : std::filesystem::path{};
}

}  // namespace orvane::testing
