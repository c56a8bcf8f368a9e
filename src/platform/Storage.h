#pragma once

#include <chrono>
#include <cstdint>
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

// A file named by its path. Synchronous operations throw PlatformError (or
// AccessDeniedError); the ...Async forms run the same work on the thread pool and
// resume on the awaiting thread (the user-interface thread for the page).
class StorageFile {
 public:
  static std::shared_ptr<StorageFile> GetFileFromPath(const std::string& path);

  std::string Name() const;  // with extension, no folder
  std::string Path() const;  // may be empty
  DateTime DateCreated() const;

  // Read: the file's bytes. ReadWrite (only for files made by
  // StorageFolder::CreateFile): a transactional output stream; see Streams.h.
  std::unique_ptr<IRandomAccessStream> Open(FileAccessMode mode) const;
  BasicProperties GetBasicProperties() const;

  QCoro::Task<std::unique_ptr<IRandomAccessStream>> OpenAsync(FileAccessMode mode) const;
  QCoro::Task<BasicProperties> GetBasicPropertiesAsync() const;

  explicit StorageFile(std::string path, bool created = false);

 private:
  std::string path_;
  bool created_ = false;  // made by CreateFile: opened for writing transactionally
};

// A folder named by its path.
class StorageFolder {
 public:
  static std::shared_ptr<StorageFolder> GetFolderFromPath(const std::string& path);

  std::string Path() const { return path_; }

  // Makes the file `name` in this folder ready to be written, replacing an existing
  // one when its stream is closed. Refuses a name that is empty, "." or "..", or
  // holds a path separator (ArgumentError). Fails with AccessDeniedError when the
  // folder, or an existing file of that name, may not be written; nothing in the
  // folder changes until the written stream is closed.
  std::shared_ptr<StorageFile> CreateFile(const std::string& name, CreationCollisionOption option) const;
  QCoro::Task<std::shared_ptr<StorageFile>> CreateFileAsync(const std::string& name,
                                                            CreationCollisionOption option) const;

  explicit StorageFolder(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

}  // namespace orvane::platform
