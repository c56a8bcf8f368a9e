#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QCoro/QCoroTask>

#include "platform/Streams.h"

namespace orvane::platform {

using DateTime = std::chrono::system_clock::time_point;

enum class FileAccessMode { Read, ReadWrite };
enum class CreationCollisionOption { ReplaceExisting };

struct BasicProperties {
  std::uint64_t Size = 0;  // bytes
  DateTime DateModified{};
};

namespace detail {
// Holds the temporary file that StorageFolder::CreateFile made next to its target
// until a stream takes it; the temporary is removed again when nobody does.
struct PendingOutputSlot;

// Test seam: runs between the look at a path and its open for reading, where a
// file can be swapped for another. Empty to remove it.
void SetBeforeOpenForReadingForTesting(std::function<void()> hook);

// Test seam: false makes every output file use the named temporary, as on a file
// system without unnamed files.
void SetUnnamedTemporariesForTesting(bool allowed);
}  // namespace detail

// A file named by its path. Synchronous operations throw PlatformError (or
// AccessDeniedError); the ...Async forms run the same work on the thread pool and
// resume on the awaiting thread (the user-interface thread for the page), which
// needs a running event loop.
class StorageFile {
 public:
  // Fails with PlatformError when nothing is there or the path names a folder.
  static std::shared_ptr<StorageFile> GetFileFromPath(const std::string& path);

  std::string Name() const;  // with extension, no folder
  std::string Path() const;  // may be empty
  // The file's birth time where the file system keeps one, else the earlier of
  // its last change and last modification.
  DateTime DateCreated() const;

  // Read: the file's bytes (writing to that stream fails). Only a regular file (a
  // link is followed) opens: a named pipe, a device or a socket fails at once with
  // PlatformError ("... is not a regular file: it is a named pipe"), never with a
  // read or an open that could wait for a writer or run without end.
  // ReadWrite: a transactional output stream that starts empty. Its bytes go to an
  // unnamed file in the same folder (O_TMPFILE), or where the file system has none
  // to a hidden temporary ".<name>.XXXXXX.tmp"; Close() syncs it and puts it in the
  // file's place, so readers see the old content or the new one, never a part, and
  // a process killed before Close() leaves no unnamed file behind. A stream destroyed
  // without Close(), or one whose write fails, removes its temporary: the file as
  // it was before stays. For a file made by StorageFolder::CreateFile the first
  // ReadWrite open takes the temporary that CreateFile made; any other opens make
  // their own, with the same checks as CreateFile.
  std::unique_ptr<IRandomAccessStream> Open(FileAccessMode mode) const;
  BasicProperties GetBasicProperties() const;

  QCoro::Task<std::unique_ptr<IRandomAccessStream>> OpenAsync(FileAccessMode mode) const;
  QCoro::Task<BasicProperties> GetBasicPropertiesAsync() const;

  explicit StorageFile(std::string path, bool created = false);

 private:
  friend class StorageFolder;
  // Throws unless `mode` (a stat mode) is a regular file's.
  void CheckRegularForReading(unsigned mode) const;
  std::string path_;
  bool created_ = false;  // made by CreateFile: opened for writing transactionally
  std::shared_ptr<detail::PendingOutputSlot> pending_;
};

// A folder named by its path.
class StorageFolder {
 public:
  // Fails with PlatformError when the path names no folder.
  static std::shared_ptr<StorageFolder> GetFolderFromPath(const std::string& path);

  std::string Path() const { return path_; }

  // Makes the file `name` in this folder ready to be written, replacing an existing
  // one when its stream is closed. Refuses a name that is empty, "." or "..", or
  // holds a path separator or a NUL (ArgumentError). Fails with AccessDeniedError
  // when the folder, or an existing file of that name, may not be written; with
  // PlatformError when a folder of that name is in the way, when the folder is gone,
  // or on any other system failure (the message carries the system's text and the
  // name). Nothing visible in the folder changes until the written stream is closed;
  // a symbolic link of that name is replaced by the file, not followed. A replacing
  // file keeps the permission bits of the one it replaces.
  std::shared_ptr<StorageFile> CreateFile(const std::string& name, CreationCollisionOption option) const;
  QCoro::Task<std::shared_ptr<StorageFile>> CreateFileAsync(const std::string& name,
                                                            CreationCollisionOption option) const;

  explicit StorageFolder(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

}  // namespace orvane::platform
