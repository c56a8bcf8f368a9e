#pragma once

// Ways for a test to make a file or folder unwritable, or a write fail half-way,
// whoever runs the test. Root ignores permission bits, so as root a path is made
// read-only with a read-only bind mount of itself; otherwise its write bits are
// cleared. Each guard undoes what it did when it goes out of scope.

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace orvane::testing {

class ReadOnlyPath {
 public:
  // Makes `path` (a file or a folder) read-only for this process. Returns nothing
  // (and `why` says why) when this process can do neither.
  static std::optional<ReadOnlyPath> Make(const std::filesystem::path& path, std::string* why = nullptr) {
    ReadOnlyPath guard;
    guard.path_ = path;
    if (::geteuid() == 0) {
      if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        if (why) *why = "bind mount: " + std::error_code(errno, std::generic_category()).message();
        return std::nullopt;
      }
      if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        if (why) *why = "read-only remount: " + std::error_code(errno, std::generic_category()).message();
        ::umount2(path.c_str(), MNT_DETACH);
        return std::nullopt;
      }
      guard.mounted_ = true;
    } else {
      std::error_code ec;
      guard.oldPermissions_ = std::filesystem::status(path, ec).permissions();
      std::filesystem::permissions(path,
                                   std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                       std::filesystem::perms::others_write,
                                   std::filesystem::perm_options::remove, ec);
      if (ec) {
        if (why) *why = "chmod: " + ec.message();
        return std::nullopt;
      }
      guard.chmodded_ = true;
    }
    return guard;
  }

  ReadOnlyPath(ReadOnlyPath&& other) noexcept { *this = std::move(other); }
  ReadOnlyPath& operator=(ReadOnlyPath&& other) noexcept {
    std::swap(path_, other.path_);
    std::swap(mounted_, other.mounted_);
    std::swap(chmodded_, other.chmodded_);
    std::swap(oldPermissions_, other.oldPermissions_);
    return *this;
  }
  ~ReadOnlyPath() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (chmodded_) {
      std::error_code ec;
      std::filesystem::permissions(path_, oldPermissions_, ec);
    }
  }

 private:
  ReadOnlyPath() = default;
  std::filesystem::path path_;
  bool mounted_ = false;
  bool chmodded_ = false;
  std::filesystem::perms oldPermissions_{};
};

// Limits the size of every file this process writes (RLIMIT_FSIZE): a write past
// the limit fails with EFBIG. Works for any user; SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Active() const { return active_; }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = SIG_DFL;
  bool active_ = false;
};

// A small tmpfs mounted on an empty folder (root only), for a disk that is full.
class SmallTmpfs {
 public:
  static std::optional<SmallTmpfs> Mount(const std::filesystem::path& folder, std::size_t bytes,
                                         std::string* why = nullptr) {
    if (::geteuid() != 0) {
      if (why) *why = "mounting needs root";
      return std::nullopt;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      if (why) *why = "tmpfs mount: " + std::error_code(errno, std::generic_category()).message();
      return std::nullopt;
    }
    SmallTmpfs fs;
    fs.folder_ = folder;
    return fs;
  }
  SmallTmpfs(SmallTmpfs&& other) noexcept { std::swap(folder_, other.folder_); }
  SmallTmpfs& operator=(SmallTmpfs&& other) noexcept {
    std::swap(folder_, other.folder_);
    return *this;
  }
  ~SmallTmpfs() {
    if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }

 private:
  SmallTmpfs() = default;
  std::filesystem::path folder_;
};

}  // namespace orvane::testing
