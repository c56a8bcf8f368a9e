/*
 * Maps package addresses to Qt resource paths and reads the files behind them whole into memory.
 */
#include "platform/Package.h"

#include <QFile>

#include "platform/Errors.h"

namespace orvane::platform {

namespace {
constexpr std::string_view kScheme = "ms-appx:///";
}

std::string PackagePath(std::string_view uri) {
  if (!uri.starts_with(kScheme)) throw ArgumentError("Not an application package address: " + std::string(uri));
  // The prefix already holds all three slashes, so a bare prefix gives ":/".
  return ":/" + std::string(uri.substr(kScheme.size()));
}

std::vector<std::uint8_t> ReadPackageFile(std::string_view uri) {
  QFile file(QString::fromStdString(PackagePath(uri)));
  // An address of another scheme has already thrown ArgumentError above.
  if (!file.open(QIODevice::ReadOnly)) throw PlatformError("The application package has no file " + std::string(uri));
  const QByteArray bytes = file.readAll();
  return {bytes.begin(), bytes.end()};
}

}  // namespace orvane::platform
