#include "platform/ApplicationData.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>
#include <QSettings>
#include <QtDebug>

#include "platform/Errors.h"

namespace orvane::platform {

namespace {

// QSettings reader for the JSON settings file. Anything but a JSON object counts as
// an empty store (it was damaged or written by hand); returning true keeps the
// QSettings status clear, so the next write replaces the file instead of failing.
bool ReadJsonSettings(QIODevice& device, QSettings::SettingsMap& map) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(device.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    qWarning("The settings file is not a JSON object; it reads as empty and the next save replaces it.");
    return true;
  }
  const QJsonObject object = document.object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.value().isNull() || it.value().isUndefined()) continue;
    map.insert(it.key(), it.value().toVariant());
  }
  return true;
}

bool WriteJsonSettings(QIODevice& device, const QSettings::SettingsMap& map) {
  QJsonObject object;
  for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), QJsonValue::fromVariant(it.value()));
  const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);
  return device.write(data) == data.size();
}

QSettings::Format JsonFormat() {
  static const QSettings::Format format =
      QSettings::registerFormat("json", &ReadJsonSettings, &WriteJsonSettings, Qt::CaseSensitive);
  return format;
}

QString SettingsKey(const std::string& key) {
  if (key.empty()) throw ArgumentError("A settings key must not be empty.");
  if (key.find_first_of("/\\") != std::string::npos)
    throw ArgumentError("A settings key must not hold '/' or '\\': " + key);
  return QString::fromStdString(key);
}

// A stored value that is neither a text nor a flag, as the text of its JSON form.
std::string JsonText(const QVariant& value) {
  switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
      return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest).toStdString();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return value.toString().toStdString();
    case QMetaType::QVariantList:
      return QJsonDocument(QJsonArray::fromVariantList(value.toList())).toJson(QJsonDocument::Compact).toStdString();
    case QMetaType::QVariantMap:
      return QJsonDocument(QJsonObject::fromVariantMap(value.toMap())).toJson(QJsonDocument::Compact).toStdString();
    default:
      return value.toString().toStdString();
  }
}

std::string ConfigHome() {
  const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
  // The XDG base directory rules ignore a relative path.
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return QDir::cleanPath(xdg).toStdString();
  return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.config")).toStdString();
}

}  // namespace

// One settings file. Every operation opens its own QSettings on the file: its
// status then tells this operation's failure (a QSettings keeps the first error it
// ever met), and it rereads the file when another instance changed it.
class SettingsFile {
 public:
  explicit SettingsFile(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }

  std::optional<SettingValue> Lookup(const std::string& key) const {
    const QString qkey = SettingsKey(key);
    std::lock_guard lock(mutex_);
    QSettings settings = Open();
    const QVariant value = settings.value(qkey);
    if (settings.status() != QSettings::NoError)
      throw PlatformError("The settings file " + path_ + " could not be read.");
    if (!value.isValid() || value.isNull()) return std::nullopt;
    if (value.metaType().id() == QMetaType::Bool) return SettingValue(value.toBool());
    if (value.metaType().id() == QMetaType::QString) return SettingValue(value.toString().toStdString());
    return SettingValue(JsonText(value));
  }

  void Insert(const std::string& key, const SettingValue& value) {
    const QString qkey = SettingsKey(key);
    std::lock_guard lock(mutex_);
    QSettings settings = Open();
    if (const auto* text = std::get_if<std::string>(&value))
      settings.setValue(qkey, QString::fromStdString(*text));
    else
      settings.setValue(qkey, std::get<bool>(value));
    Commit(settings);
  }

  void Remove(const std::string& key) {
    const QString qkey = SettingsKey(key);
    std::lock_guard lock(mutex_);
    QSettings settings = Open();
    settings.remove(qkey);
    Commit(settings);
  }

 private:
  // QSettings is not movable; a function returning a prvalue is fine in C++17.
  QSettings Open() const { return QSettings(QString::fromStdString(path_), JsonFormat()); }

  // Writes the change to the file now, through a temporary file renamed over the
  // old one (never written in place).
  void Commit(QSettings& settings) const {
    settings.setAtomicSyncRequired(true);
    settings.sync();
    if (settings.status() != QSettings::NoError)
      throw PlatformError("The settings could not be saved to " + path_ + WriteFailureReason() + ".");
  }

  // Why the settings folder takes no new file, as the system words it (": Read-only
  // file system"), found by making and removing a probe file the way the atomic
  // save makes its temporary; empty when the probe works.
  std::string WriteFailureReason() const {
    const std::string folder = QFileInfo(QString::fromStdString(path_)).absolutePath().toStdString();
    const std::string probe = folder + "/.settings-probe-XXXXXX";
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return ": " + std::error_code(errno, std::generic_category()).message();
    ::close(fd);
    ::unlink(name.data());
    return {};
  }

  std::string path_;
  mutable std::mutex mutex_;
};

std::optional<SettingValue> PropertySet::Lookup(const std::string& key) const { return file_->Lookup(key); }
void PropertySet::Insert(const std::string& key, const SettingValue& value) { file_->Insert(key, value); }
bool PropertySet::HasKey(const std::string& key) const { return file_->Lookup(key).has_value(); }
void PropertySet::Remove(const std::string& key) { file_->Remove(key); }

ApplicationData::ApplicationData(const std::string& folder)
    : file_(std::make_shared<SettingsFile>(
          QDir::cleanPath(QString::fromStdString(folder) + "/settings.json").toStdString())),
      localSettings_(file_),
      roamingFolder_(QDir::cleanPath(QString::fromStdString(folder)).toStdString()) {}

std::string ApplicationData::SettingsFilePath() const { return file_->Path(); }

std::optional<std::string> ApplicationData::SettingsFileProblem() const {
  QFile file(QString::fromStdString(file_->Path()));
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly))
    return "The settings file " + file_->Path() + " could not be read: " + file.errorString().toStdString();
  const QByteArray content = file.readAll();
  if (content.trimmed().isEmpty()) return std::nullopt;
  // The same test as the reader's: anything but a JSON object reads as empty.
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(content, &error);
  if (error.error != QJsonParseError::NoError)
    return "The settings file " + file_->Path() + " is damaged (" + error.errorString().toStdString() + " at byte " +
           std::to_string(error.offset) + ").";
  if (!document.isObject()) return "The settings file " + file_->Path() + " does not hold a JSON object.";
  return std::nullopt;
}

namespace {
std::mutex& CurrentMutex() {
  static std::mutex mutex;
  return mutex;
}
// Every instance ever made stays alive until the process ends, so that a reference
// taken before ResetCurrent() never dangles. Tests make a handful; the application one.
std::vector<std::unique_ptr<ApplicationData>>& Instances() {
  static std::vector<std::unique_ptr<ApplicationData>> instances;
  return instances;
}
ApplicationData*& CurrentInstance() {
  static ApplicationData* current = nullptr;
  return current;
}
}  // namespace

ApplicationData& ApplicationData::Current() {
  std::lock_guard lock(CurrentMutex());
  auto& current = CurrentInstance();
  if (!current) {
    Instances().push_back(std::make_unique<ApplicationData>(ConfigHome() + "/Orvane"));
    current = Instances().back().get();
  }
  return *current;
}

void ApplicationData::ResetCurrent() {
  std::lock_guard lock(CurrentMutex());
  CurrentInstance() = nullptr;
}

}  // namespace orvane::platform
