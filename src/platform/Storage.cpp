#include "platform/Storage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/Errors.h"

namespace orvane::platform {

namespace {

// The system's own text for an error number (thread-safe, unlike strerror).
std::string SystemText(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// "<what> <name> in <folder>: <system text>"
std::string Describe(const std::string& what, const std::string& name, const std::string& folder, int error) {
  std::string message = what + " " + Quoted(name);
  if (!folder.empty()) message += " in " + Quoted(folder);
  return message + ": " + SystemText(error);
}

bool IsAccessDenied(int error) { return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY; }

[[noreturn]] void Fail(const std::string& what, const std::string& name, const std::string& folder, int error,
                       bool accessDenied = false) {
  const std::string message = Describe(what, name, folder, error);
  if (accessDenied) throw AccessDeniedError(message);
  throw PlatformError(message);
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes and reports close()'s own failure (a delayed write error on some file
  // systems) as an errno, 0 on success.
  int Close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }
  void Reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// A name that stays inside its folder: one path component, not "." or "..".
void ValidateName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    throw ArgumentError("The file name " + Quoted(name) + " is not a valid name for a file in a folder.");
}

std::string FileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string FolderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

DateTime ToDateTime(std::int64_t seconds, std::uint32_t nanoseconds) {
  return DateTime(std::chrono::duration_cast<DateTime::duration>(std::chrono::seconds(seconds) +
                                                                 std::chrono::nanoseconds(nanoseconds)));
}

// Six random letters and digits for a temporary name.
std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint8_t bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    for (auto& b : bytes) b = static_cast<std::uint8_t>(engine());
  }
  std::string out;
  for (auto b : bytes) out += kAlphabet[b % (sizeof kAlphabet - 1)];
  return out;
}

// Runs f on the thread pool and resumes the awaiting coroutine on its own thread,
// with f's result or its exception (any type, not only QException).
template <typename F>
QCoro::Task<std::invoke_result_t<F>> RunOnPool(F f) {
  using T = std::invoke_result_t<F>;
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    // Set last by the pool thread, read first by the awaiting one: the hand-over
    // of the outcome in the language's own terms. Qt's future and event queue
    // order them too, but through locks that race detectors cannot see into.
    std::atomic<bool> ready{false};
  };
  auto outcome = std::make_shared<Outcome>();
  // Named values, no temporaries inside the co_await expressions: g++ 12 destroys
  // some temporaries of a co_await full-expression twice.
  auto job = [outcome, f = std::move(f)]() mutable {
    try {
      outcome->value.emplace(f());
    } catch (...) {
      outcome->error = std::current_exception();
    }
    outcome->ready.store(true, std::memory_order_release);
  };
  QFuture<void> future = QtConcurrent::run(std::move(job));
  co_await future;
  if (!outcome->ready.load(std::memory_order_acquire))
    throw PlatformError("A file operation ended without its result.");
  if (outcome->error) std::rethrow_exception(outcome->error);
  co_return std::move(*outcome->value);
}

}  // namespace

namespace detail {

// The file being written, open for writing in the target's folder, plus what is
// needed to put it in the target's place. Where the file system allows, it is an
// unnamed file (O_TMPFILE) that only gets a name once complete and synced: a process
// killed before that leaves nothing behind (a replacing file is linked under a
// hidden name and renamed at once, two calls apart). Elsewhere it is a hidden
// ".<name>.XXXXXX.tmp", which a kill leaves. Until it is committed, its destruction
// removes the temporary.
struct PendingOutput {
  std::string folder;    // as given, for messages
  std::string name;      // the target's name in the folder
  std::string tempName;  // the named temporary; empty for an unnamed one
  bool unnamed = false;
  UniqueFd dir;  // the folder, so that the temporary and the rename stay in it
  UniqueFd fd;   // the temporary, read-write

  ~PendingOutput() { Discard(); }

  void Discard() noexcept {
    if (!tempName.empty() && dir) {
      fd.Reset();
      ::unlinkat(dir.Get(), tempName.c_str(), 0);
      tempName.clear();
    }
  }
};

struct PendingOutputSlot {
  std::mutex mutex;
  std::unique_ptr<PendingOutput> output;
};

namespace {

std::atomic<bool>& UnnamedTemporariesSwitch() {
  static std::atomic<bool> allowed{true};
  return allowed;
}

// An unnamed file is only worth making when it can be named later: through
// /proc/self/fd (any user), or by descriptor (root). Without /proc an unprivileged
// process keeps to the named temporary.
bool UnnamedTemporariesAllowed() {
  static const bool nameable = ::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0;
  return nameable && UnnamedTemporariesSwitch().load(std::memory_order_relaxed);
}

// A fresh hidden name ".<name>.XXXXXX.tmp" for a temporary beside `name`, kept
// within the system's limit whatever the target's length.
std::string TemporaryName(const std::string& name) {
  std::string out(1, '.');
  out.append(name, 0, std::min<std::size_t>(name.size(), 200));
  out += '.';
  out += RandomSuffix();
  out += ".tmp";
  return out;
}

// A hidden temporary made in the folder `dir`, open read-write; its name goes to
// `tempName`.
UniqueFd CreateNamedTemporary(int dir, const std::string& name, const std::string& folder, std::string& tempName) {
  for (int attempt = 0;; ++attempt) {
    std::string candidate = TemporaryName(name);
    const int fd = ::openat(dir, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      tempName = std::move(candidate);
      return UniqueFd(fd);
    }
    const int error = errno;
    if (error == EEXIST && attempt < 100) continue;
    Fail("Cannot write the file", name, folder, error, error == EACCES || error == EPERM || error == EROFS);
  }
}

// Gives the unnamed file `fd` the name `as` in the folder `dir`: through its
// /proc/self/fd entry, which any user may link, else by the descriptor itself
// (AT_EMPTY_PATH, which needs a privilege). Returns 0 or the errno.
int LinkUnnamed(int fd, int dir, const std::string& as) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dir, as.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  if (error == EEXIST) return error;
  if (::linkat(fd, "", dir, as.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return error;
}

// Checks that `name` may be made or replaced in `folder`, then makes the temporary.
// Nothing visible changes: the temporary is a hidden file of a name of its own.
std::unique_ptr<PendingOutput> PrepareOutput(const std::string& folder, const std::string& name) {
  ValidateName(name);
  auto out = std::make_unique<PendingOutput>();
  out->folder = folder;
  out->name = name;

  out->dir = UniqueFd(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!out->dir) {
    const int error = errno;
    Fail("Cannot open the folder for the file", name, folder, error, error == EACCES);
  }
  struct stat folderStat {};
  if (::fstat(out->dir.Get(), &folderStat) != 0) Fail("Cannot read the folder for the file", name, folder, errno);

  // The entry that would be replaced, not followed if it is a link.
  struct stat existing {};
  bool replacing = false;
  if (::fstatat(out->dir.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) Fail("Cannot replace the folder", name, folder, EISDIR);
    if (S_ISREG(existing.st_mode)) {
      // An existing file is replaced only if it may be written: open it for writing
      // without truncating, the same test the platform makes for a locked file.
      UniqueFd probe(::openat(out->dir.Get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (!probe) {
        const int error = errno;
        Fail("Cannot replace the file", name, folder, error, IsAccessDenied(error));
      }
      // In a sticky folder only the owner of a file (or of the folder) may replace it.
      const uid_t self = ::geteuid();
      if ((folderStat.st_mode & S_ISVTX) && self != 0 && existing.st_uid != self && folderStat.st_uid != self)
        Fail("Cannot replace the file", name, folder, EPERM, true);
      replacing = true;
    } else if (!S_ISLNK(existing.st_mode)) {
      Fail("Cannot replace the special file", name, folder, EINVAL);
    }
  } else if (errno != ENOENT) {
    const int error = errno;
    Fail("Cannot look up the file", name, folder, error, error == EACCES);
  }

  // An unnamed file first; any refusal (a file system without O_TMPFILE answers
  // EOPNOTSUPP or EISDIR) leaves the named temporary to try, and to report.
  if (UnnamedTemporariesAllowed()) {
    const int fd = ::openat(out->dir.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      out->fd = UniqueFd(fd);
      out->unnamed = true;
    }
  }
  if (!out->unnamed) out->fd = CreateNamedTemporary(out->dir.Get(), name, folder, out->tempName);
  // Permission bits only: set-id and sticky bits of the replaced file are not carried over.
  if (replacing) ::fchmod(out->fd.Get(), existing.st_mode & 0777);  // best effort
  return out;
}

// The output stream of a file being written: a buffer in front of the temporary;
// Close() flushes, syncs and renames it over the target.
class TransactionalFileStream final : public IRandomAccessStream {
 public:
  explicit TransactionalFileStream(std::unique_ptr<PendingOutput> output) : out_(std::move(output)) {
    buffer_.reserve(kBufferSize);
  }
  ~TransactionalFileStream() override = default;  // an uncommitted temporary is removed

  std::uint64_t Size() const override { return std::max(size_, position_ + buffer_.size()); }

  std::size_t Read(std::span<std::uint8_t> buffer) override {
    Flush();
    for (;;) {
      const ssize_t n = ::pread(out_->fd.Get(), buffer.data(), buffer.size(), static_cast<off_t>(position_));
      if (n >= 0) {
        position_ += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) Abandon("Cannot read back the file", errno);
    }
  }

  void Write(std::span<const std::uint8_t> data) override {
    CheckOpen();
    if (buffer_.size() + data.size() > kBufferSize) Flush();
    if (data.size() >= kBufferSize) {
      WriteAt(data.data(), data.size(), position_);
      position_ += data.size();
      size_ = std::max(size_, position_);
    } else {
      buffer_.insert(buffer_.end(), data.begin(), data.end());
    }
  }

  void Seek(std::uint64_t position) override {
    Flush();
    position_ = position;
  }

  void Close() override {
    if (committed_) return;
    Flush();
    if (::fdatasync(out_->fd.Get()) != 0) Abandon("Cannot write the file", errno);
    if (out_->unnamed) {
      // Complete and on disk: a new file takes its name in one step; a file that is
      // there is replaced through a hidden name, linked and renamed over it at once.
      int error = LinkUnnamed(out_->fd.Get(), out_->dir.Get(), out_->name);
      if (error == EEXIST) {
        for (int attempt = 0; attempt < 100; ++attempt) {
          std::string candidate = TemporaryName(out_->name);
          error = LinkUnnamed(out_->fd.Get(), out_->dir.Get(), candidate);
          if (error == 0) out_->tempName = std::move(candidate);
          if (error != EEXIST) break;
        }
        if (error == 0) Rename();
      }
      if (error != 0) Abandon("Cannot write the file", error, IsAccessDenied(error));
      out_->fd.Close();  // the bytes are synced and in place: a late close error changes nothing
    } else {
      if (const int error = out_->fd.Close(); error != 0) Abandon("Cannot write the file", error);
      Rename();
    }
    out_->tempName.clear();  // committed: nothing to remove
    committed_ = true;
    // Make the rename itself durable; a folder that cannot be synced is no failure.
    UniqueFd folder(::openat(out_->dir.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.Get());
  }

 private:
  static constexpr std::size_t kBufferSize = 256 * 1024;

  void CheckOpen() const {
    if (failed_) throw PlatformError(Describe("Cannot write the file", out_->name, out_->folder, failedError_));
    if (committed_) throw PlatformError("The file " + Quoted(out_->name) + " has already been closed.");
  }

  void Flush() {
    CheckOpen();
    if (buffer_.empty()) return;
    WriteAt(buffer_.data(), buffer_.size(), position_);
    position_ += buffer_.size();
    size_ = std::max(size_, position_);
    buffer_.clear();
  }

  void WriteAt(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
      const ssize_t n = ::pwrite(out_->fd.Get(), data, size, static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        Abandon("Cannot write the file", errno);
      }
      if (n == 0) Abandon("Cannot write the file", ENOSPC);
      data += n;
      size -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    }
  }

  // The named temporary over the target.
  void Rename() {
    if (::renameat(out_->dir.Get(), out_->tempName.c_str(), out_->dir.Get(), out_->name.c_str()) != 0) {
      const int error = errno;
      Abandon("Cannot replace the file", error, error == EACCES || error == EPERM || error == EROFS);
    }
  }

  // A failed stream removes its temporary at once and stays failed.
  [[noreturn]] void Abandon(const std::string& what, int error, bool accessDenied = false) {
    failed_ = true;
    failedError_ = error;
    buffer_.clear();
    out_->Discard();
    Fail(what, out_->name, out_->folder, error, accessDenied);
  }

  std::unique_ptr<PendingOutput> out_;
  std::vector<std::uint8_t> buffer_;  // bytes not yet written, to go at position_
  std::uint64_t position_ = 0;        // where the buffer starts
  std::uint64_t size_ = 0;            // the end of the bytes written to the file
  bool committed_ = false;
  bool failed_ = false;
  int failedError_ = 0;
};

// A file opened for reading.
class FileInputStream final : public IRandomAccessStream {
 public:
  FileInputStream(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  std::uint64_t Size() const override {
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0) Fail("Cannot read the file", FileNameOf(path_), FolderOf(path_), errno);
    return static_cast<std::uint64_t>(st.st_size);
  }

  std::size_t Read(std::span<std::uint8_t> buffer) override {
    if (!fd_) throw PlatformError("The file " + Quoted(path_) + " has already been closed.");
    for (;;) {
      const ssize_t n = ::pread(fd_.Get(), buffer.data(), buffer.size(), static_cast<off_t>(position_));
      if (n >= 0) {
        position_ += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) Fail("Cannot read the file", FileNameOf(path_), FolderOf(path_), errno);
    }
  }

  void Write(std::span<const std::uint8_t>) override {
    throw PlatformError("The file " + Quoted(path_) + " is open for reading only.");
  }
  void Seek(std::uint64_t position) override { position_ = position; }
  void Close() override { fd_.Reset(); }

 private:
  UniqueFd fd_;
  std::string path_;
  std::uint64_t position_ = 0;
};

}  // namespace
}  // namespace detail

// ---- StorageFile ----

namespace {

std::function<void()>& BeforeOpenForReading() {
  static std::function<void()> hook;
  return hook;
}

// What a file that is not a regular one is, for the message.
const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

}  // namespace

void detail::SetBeforeOpenForReadingForTesting(std::function<void()> hook) { BeforeOpenForReading() = std::move(hook); }

void detail::SetUnnamedTemporariesForTesting(bool allowed) {
  detail::UnnamedTemporariesSwitch().store(allowed, std::memory_order_relaxed);
}

void StorageFile::CheckRegularForReading(unsigned mode) const {
  if (S_ISREG(mode)) return;
  if (S_ISDIR(mode)) Fail("Cannot open the file", Name(), FolderOf(path_), EISDIR);
  std::string message = "The file " + Quoted(Name());
  if (const std::string folder = FolderOf(path_); !folder.empty()) message += " in " + Quoted(folder);
  throw PlatformError(message + " is not a regular file: it is " + KindOf(static_cast<mode_t>(mode)) + ".");
}

StorageFile::StorageFile(std::string path, bool created) : path_(std::move(path)), created_(created) {}

std::shared_ptr<StorageFile> StorageFile::GetFileFromPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) Fail("Cannot open the file", FileNameOf(path), FolderOf(path), errno);
  if (S_ISDIR(st.st_mode)) Fail("Cannot open the file", FileNameOf(path), FolderOf(path), EISDIR);
  return std::make_shared<StorageFile>(path);
}

std::string StorageFile::Name() const { return FileNameOf(path_); }

std::string StorageFile::Path() const { return path_; }

DateTime StorageFile::DateCreated() const {
  struct statx sx {};
  if (::statx(AT_FDCWD, path_.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_CTIME, &sx) != 0)
    Fail("Cannot read the details of the file", Name(), FolderOf(path_), errno);
  if (sx.stx_mask & STATX_BTIME) return ToDateTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  return std::min(ToDateTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec),
                  ToDateTime(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec));
}

std::unique_ptr<IRandomAccessStream> StorageFile::Open(FileAccessMode mode) const {
  if (mode == FileAccessMode::Read) {
    // The path is looked at first, so that a named pipe or a device is never opened
    // at all; the opened descriptor is looked at again, so that a file swapped in
    // between is refused too. O_NONBLOCK keeps that open of a swapped-in pipe from
    // waiting for a writer; it changes nothing for a regular file.
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) Fail("Cannot open the file", Name(), FolderOf(path_), errno);
    CheckRegularForReading(st.st_mode);
    if (auto& hook = BeforeOpenForReading()) hook();
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) Fail("Cannot open the file", Name(), FolderOf(path_), errno);
    if (::fstat(fd.Get(), &st) != 0) Fail("Cannot open the file", Name(), FolderOf(path_), errno);
    CheckRegularForReading(st.st_mode);
    return std::make_unique<detail::FileInputStream>(std::move(fd), path_);
  }
  std::unique_ptr<detail::PendingOutput> output;
  if (pending_) {
    // The first writer takes the temporary that CreateFile made.
    std::lock_guard lock(pending_->mutex);
    output = std::move(pending_->output);
  }
  if (!output) output = detail::PrepareOutput(FolderOf(path_), Name());
  return std::make_unique<detail::TransactionalFileStream>(std::move(output));
}

BasicProperties StorageFile::GetBasicProperties() const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) Fail("Cannot read the details of the file", Name(), FolderOf(path_), errno);
  BasicProperties properties;
  properties.Size = static_cast<std::uint64_t>(st.st_size);
  properties.DateModified = ToDateTime(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  return properties;
}

QCoro::Task<std::unique_ptr<IRandomAccessStream>> StorageFile::OpenAsync(FileAccessMode mode) const {
  StorageFile copy(*this);  // shares the temporary that CreateFile made
  auto job = [copy, mode] { return copy.Open(mode); };
  auto task = RunOnPool(std::move(job));
  co_return co_await std::move(task);
}

QCoro::Task<BasicProperties> StorageFile::GetBasicPropertiesAsync() const {
  StorageFile copy(path_);
  auto job = [copy] { return copy.GetBasicProperties(); };
  auto task = RunOnPool(std::move(job));
  co_return co_await std::move(task);
}

// ---- StorageFolder ----

std::shared_ptr<StorageFolder> StorageFolder::GetFolderFromPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) Fail("Cannot open the folder", path, {}, errno);
  if (!S_ISDIR(st.st_mode)) Fail("Cannot open the folder", path, {}, ENOTDIR);
  return std::make_shared<StorageFolder>(path);
}

std::shared_ptr<StorageFile> StorageFolder::CreateFile(const std::string& name, CreationCollisionOption) const {
  auto output = detail::PrepareOutput(path_, name);
  auto file = std::make_shared<StorageFile>((std::filesystem::path(path_) / name).string(), true);
  file->pending_ = std::make_shared<detail::PendingOutputSlot>();
  file->pending_->output = std::move(output);
  return file;
}

QCoro::Task<std::shared_ptr<StorageFile>> StorageFolder::CreateFileAsync(const std::string& name,
                                                                         CreationCollisionOption option) const {
  StorageFolder copy(path_);
  auto job = [copy, name, option] { return copy.CreateFile(name, option); };
  auto task = RunOnPool(std::move(job));
  co_return co_await std::move(task);
}

}  // namespace orvane::platform
