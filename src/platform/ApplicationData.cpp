#include "platform/ApplicationData.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include <sys/stat.h>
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
#include <QLockFile>
#include <QSettings>
#include <QtDebug>

#include "platform/Errors.h"

namespace orvane::platform {

namespace {

// Five short values take a few hundred bytes: a settings file larger than this was
// not written by Orvane, and is not parsed.
constexpr std::uint64_t kMaximumSettingsFileBytes = 1u << 20;

std::string SystemText(int error) { return std::error_code(error, std::generic_category()).message(); }

// What stands at the settings file's path, links followed, looked at without
// opening it: a named pipe or a device must never be opened, read or written.
struct SettingsFileState {
  bool exists = false;
  bool regular = false;
  std::uint64_t size = 0;  // bytes, for a regular file
  std::string kind;        // what it is instead, for the messages
  int error = 0;           // the lookup's own failure, other than "not there"
};

SettingsFileState LookAt(const std::string& path) {
  SettingsFileState state;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) state.error = errno;
    state.exists = state.error != 0;
    return state;
  }
  state.exists = true;
  state.regular = S_ISREG(st.st_mode);
  state.size = static_cast<std::uint64_t>(st.st_size);
  state.kind = S_ISDIR(st.st_mode)    ? "a folder"
               : S_ISFIFO(st.st_mode) ? "a named pipe"
               : S_ISCHR(st.st_mode)  ? "a character device"
               : S_ISBLK(st.st_mode)  ? "a block device"
               : S_ISSOCK(st.st_mode) ? "a socket"
                                      : "";
  return state;
}

std::string NotRegularText(const std::string& path, const SettingsFileState& state) {
  return "The settings file " + path + " is not a regular file (it is " + state.kind +
         "); it is left as it is and the settings are not saved while it is there.";
}

// QSettings reader for the JSON settings file. Anything but a JSON object counts as
// an empty store (it was damaged or written by hand); returning true keeps the
// QSettings status clear, so the next write replaces the file instead of failing.
bool ReadJsonSettings(QIODevice& device, QSettings::SettingsMap& map) {
  // Never parsed when absurdly large: it reads as empty, as a damaged file does.
  if (device.size() > static_cast<qint64>(kMaximumSettingsFileBytes)) return true;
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
    // A special file is never opened and an absurd one never parsed: both read as
    // an empty store, and SettingsFileProblem says why.
    const SettingsFileState state = LookAt(path_);
    if (state.error != 0)
      throw PlatformError("The settings file " + path_ + " could not be read: " + SystemText(state.error) + ".");
    if (state.exists && (!state.regular || state.size > kMaximumSettingsFileBytes)) return std::nullopt;
    QSettings settings = Open();
    const QVariant value = settings.value(qkey);
    if (settings.status() != QSettings::NoError)
      throw PlatformError("The settings file " + path_ + " could not be read.");
    if (!value.isValid() || value.isNull()) return std::nullopt;
    // Made in place: g++ 12 takes a moved variant for uninitialized (-Wmaybe-uninitialized).
    using Result = std::optional<SettingValue>;
    if (value.metaType().id() == QMetaType::Bool)
      return Result(std::in_place, std::in_place_type<bool>, value.toBool());
    const std::string text =
        value.metaType().id() == QMetaType::QString ? value.toString().toStdString() : JsonText(value);
    return Result(std::in_place, std::in_place_type<std::string>, text);
  }

  void Insert(const std::string& key, const SettingValue& value) {
    const QString qkey = SettingsKey(key);
    std::lock_guard lock(mutex_);
    RefuseSpecialFile();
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
    RefuseSpecialFile();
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

  // A named pipe, a device or a folder at the file's path is never written through
  // nor replaced: the write fails, naming it.
  void RefuseSpecialFile() const {
    const SettingsFileState state = LookAt(path_);
    if (!state.exists || state.regular || state.error != 0) return;
    const std::string reason = state.kind == "a folder"
                                   ? SystemText(EISDIR)
                                   : "it is not a regular file (it is " + state.kind + "), and it is left as it is";
    throw PlatformError("The settings could not be saved to " + path_ + ": " + reason + ".");
  }

  // Why the save failed, as the system words it (": Read-only file system"), found
  // by doing what the atomic save does: make a temporary in the folder, write a
  // settings file's worth of bytes, sync it, remove it. A folder in the file's
  // place, or a lock held by another program, are named as such.
  std::string WriteFailureReason() const {
    const SettingsFileState state = LookAt(path_);
    if (state.error != 0) return ": " + SystemText(state.error);
    const std::string folder = QFileInfo(QString::fromStdString(path_)).absolutePath().toStdString();
    const std::string probe = folder + "/.settings-probe-XXXXXX";
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return ": " + SystemText(errno);
    const std::vector<char> bytes(4096, ' ');
    int error = 0;
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      error = errno != 0 ? errno : ENOSPC;
    else if (::fdatasync(fd) != 0)
      error = errno;
    ::close(fd);
    ::unlink(name.data());
    if (error != 0) return ": " + SystemText(error);
    QLockFile lock(QString::fromStdString(path_ + ".lock"));
    if (!lock.tryLock(0)) return ": it is locked by another program (" + path_ + ".lock)";
    return ": the file could not be replaced";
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
  const std::string& path = file_->Path();
  const SettingsFileState state = LookAt(path);
  if (state.error != 0) return "The settings file " + path + " could not be read: " + SystemText(state.error) + ".";
  if (!state.exists) return std::nullopt;
  if (!state.regular) return NotRegularText(path, state);
  if (state.size > kMaximumSettingsFileBytes)
    return "The settings file " + path + " holds " + std::to_string(state.size) +
           " bytes, more than any settings file needs; it is not read, and the next save replaces it.";
  QByteArray content;
  try {
    // Opened the way a source is: a file swapped for a pipe meanwhile is refused.
    const std::vector<std::uint8_t> bytes = StorageFile(path).Open(FileAccessMode::Read)->ReadToEnd();
    content = QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  } catch (const PlatformError& e) {
    return "The settings file " + path + " could not be read: " + e.what();
  }
  if (content.trimmed().isEmpty()) return std::nullopt;
  // The same test as the reader's: anything but a JSON object reads as empty.
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(content, &error);
  if (error.error != QJsonParseError::NoError)
    return "The settings file " + path + " is damaged (" + error.errorString().toStdString() + " at byte " +
           std::to_string(error.offset) + ").";
  if (!document.isObject()) return "The settings file " + path + " does not hold a JSON object.";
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
