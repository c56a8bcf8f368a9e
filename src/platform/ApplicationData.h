#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/Storage.h"

class QSettings;

namespace orvane::platform {

// A value held by the settings store. It keeps its kind: a text stays a text and a
// flag a flag, across runs.
using SettingValue = std::variant<std::string, bool>;

// The value map of a settings container: a missing key reads as no value, Insert
// replaces the value, and every Insert is written to the settings file at once
// (atomically: a crash mid-write cannot leave a half-written file).
class PropertySet {
 public:
  explicit PropertySet(std::shared_ptr<QSettings> settings) : settings_(std::move(settings)) {}

  std::optional<SettingValue> Lookup(const std::string& key) const;
  void Insert(const std::string& key, const SettingValue& value);
  bool HasKey(const std::string& key) const;
  void Remove(const std::string& key);

 private:
  std::shared_ptr<QSettings> settings_;
};

class ApplicationDataContainer {
 public:
  explicit ApplicationDataContainer(std::shared_ptr<QSettings> settings) : settings_(std::move(settings)) {}
  // Fetched afresh for every read and write, as a view over the same store.
  PropertySet Values() const { return PropertySet(settings_); }

 private:
  std::shared_ptr<QSettings> settings_;
};

// The application's data: its local settings container, kept in one settings file
// in the user's XDG config folder ($XDG_CONFIG_HOME/Orvane/settings.json), and the
// roaming folder, which is that same folder.
class ApplicationData {
 public:
  static ApplicationData& Current();

  ApplicationDataContainer& LocalSettings() { return *localSettings_; }
  StorageFolder& RoamingFolder() { return *roamingFolder_; }

  // The settings file's path.
  std::string SettingsFilePath() const;

  // Drops the process's instance, so that the next Current() opens the settings
  // file afresh (tests that change XDG_CONFIG_HOME, or prove what reached the file).
  static void ResetCurrent();

  explicit ApplicationData(const std::string& configFolder);

 private:
  std::shared_ptr<QSettings> settings_;
  std::unique_ptr<ApplicationDataContainer> localSettings_;
  std::unique_ptr<StorageFolder> roamingFolder_;
};

}  // namespace orvane::platform
