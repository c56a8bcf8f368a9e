#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/Storage.h"

namespace orvane::platform {

// A value held by the settings store. It keeps its kind: a text stays a text and a
// flag a flag, across runs.
using SettingValue = std::variant<std::string, bool>;

// The one settings file behind a container (defined in ApplicationData.cpp).
class SettingsFile;

// The value map of a settings container: a missing key reads as no value, Insert
// replaces the value, and every Insert is written to the settings file at once
// (atomically: a crash mid-write cannot leave a half-written file).
//
// The file is a JSON object, one member per key. A JSON string reads as a text and
// a JSON bool as a flag. Other kinds can only come from a hand-edited file: null
// reads as no value (and is dropped at the next write); a number, array or object
// reads as a text holding its compact JSON form ("1024", "[1,2]") and is written
// back unchanged. A file that is not a JSON object reads as an empty store, and the
// first write replaces it.
//
// Every operation opens the file afresh, so a read sees what another instance
// wrote, and a failure is reported for the operation that met it: reading a file
// that cannot be read, or writing one that cannot be written, throws PlatformError
// whose text ends with the system's reason.
//
// Something other than a regular file at the path (a named pipe, a device, a
// folder; links are followed) is never opened: it reads as an empty store, and a
// write fails naming it, leaving it as it is. A file larger than 1 MiB is never
// parsed: it reads as an empty store, and the next write replaces it.
// Keys are plain texts: an empty key, or one holding '/' or '\' (which the store
// would take for a group path), throws ArgumentError.
class PropertySet {
 public:
  explicit PropertySet(std::shared_ptr<SettingsFile> file) : file_(std::move(file)) {}

  std::optional<SettingValue> Lookup(const std::string& key) const;
  void Insert(const std::string& key, const SettingValue& value);
  bool HasKey(const std::string& key) const;
  void Remove(const std::string& key);

 private:
  std::shared_ptr<SettingsFile> file_;
};

// A settings container. Cheap to copy; every copy refers to the same file.
class ApplicationDataContainer {
 public:
  explicit ApplicationDataContainer(std::shared_ptr<SettingsFile> file) : file_(std::move(file)) {}
  // Fetched afresh for every read and write, as a view over the same store.
  PropertySet Values() const { return PropertySet(file_); }

 private:
  std::shared_ptr<SettingsFile> file_;
};

// The application's data: its local settings container, kept in one settings file
// in the user's XDG config folder ($XDG_CONFIG_HOME/Orvane/settings.json, or
// ~/.config/Orvane/settings.json when XDG_CONFIG_HOME is unset, empty or relative),
// and the roaming folder, which is the folder that holds that file.
class ApplicationData {
 public:
  // The process's instance, made on first use from the environment as it is then.
  static ApplicationData& Current();

  ApplicationDataContainer& LocalSettings() { return localSettings_; }
  StorageFolder& RoamingFolder() { return roamingFolder_; }

  // The settings file's path.
  std::string SettingsFilePath() const;

  // Why the settings file reads as an empty store although something is there (it
  // is not a JSON object: damaged, truncated or written by hand; it is larger than
  // 1 MiB; it is not a regular file), or no value when it is missing, empty or a
  // proper store. The first two are replaced by the next write, the last is left
  // alone; this only lets the application say that its settings were lost.
  std::optional<std::string> SettingsFileProblem() const;

  // Drops the process's instance, so that the next Current() opens the settings
  // file afresh (tests that change XDG_CONFIG_HOME, or prove what reached the file).
  // References obtained from the old instance stay valid and keep using its file.
  static void ResetCurrent();

  // Application data whose settings file is `folder`/settings.json. Nothing is
  // created until the first write.
  explicit ApplicationData(const std::string& folder);

 private:
  std::shared_ptr<SettingsFile> file_;
  ApplicationDataContainer localSettings_;
  StorageFolder roamingFolder_;
};

}  // namespace orvane::platform
