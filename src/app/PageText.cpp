/*
 * Turns raw counts, durations, sizes and times into the values and texts that the page shows. The
 * functions keep no state of their own. A face's percentage goes through ProgressPercentage and
 * then ProgressValue before it reaches a bar, and FileDetailsText uses LocalDateTimeText for both
 * of its times.
 */
#include "app/PageText.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace orvane::app {

std::int32_t ProgressPercentage(std::int32_t processedPixels, std::int32_t totalPixels) {
  // Also covers a negative total, which a face's wrapped 32-bit product can give.
  if (totalPixels <= 0) return 0;
  const float quotient = static_cast<float>(processedPixels) / static_cast<float>(totalPixels);
  // 1 of 8 gives 12.5 and ends as 12; 3 of 8 gives 37.5 and ends as 38.
  const float percent = quotient * 100.0f;
  if (!std::isfinite(percent)) return 0;
  // nearbyint rounds in the default mode: to nearest, halves to even.
  return static_cast<std::int32_t>(std::nearbyint(std::clamp(percent, -2.0e9f, 2.0e9f)));
}

std::int32_t ProgressValue(std::int32_t percentage, double barMaximum) {
  // The clamp keeps the cast within the 32-bit range. A maximum of 99.9 becomes 99, so 100 percent
  // shows as 99.
  const double truncated = std::trunc(std::clamp(barMaximum, -2147483648.0, 2147483647.0));
  return std::min(static_cast<std::int32_t>(truncated), percentage);
}

namespace {
std::string TwoDigits(std::int64_t v) {
  std::string s = std::to_string(v);
  // Pads 7 to "07"; longer numbers such as 345 stay whole.
  if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
  return s;
}
}  // namespace

std::string ElapsedTimeText(std::int64_t milliseconds) {
  // Hours are dropped: 3,725,000 ms is 62 minutes, shown as 02.
  const std::int64_t minutes = milliseconds / 60000 % 60;
  const std::int64_t seconds = milliseconds / 1000 % 60;
  const std::int64_t ms = milliseconds % 1000;
  std::string text = TwoDigits(minutes);
  text += ':';
  text += TwoDigits(seconds);
  text += '.';
  text += TwoDigits(ms);
  return text;
}

std::string LocalDateTimeText(platform::DateTime time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

std::string FileDetailsText(const std::string& name, const std::string& path, graphics::BitmapSize dimensions,
                            std::uint64_t sizeInBytes, platform::DateTime created, platform::DateTime modified) {
  std::string directory = path;
  // An empty name would be found again and again at the same place, and the loop would never end.
  if (!name.empty()) {
    // The search resumes at the same index because the erase moved the following text there.
    for (std::string::size_type at = directory.find(name); at != std::string::npos; at = directory.find(name, at))
      directory.erase(at, name.size());
  }
  // The size goes through single precision first, then double.
  const double megabytes = static_cast<double>(static_cast<float>(sizeInBytes)) / (1024.0 * 1024.0);
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  std::string text = "File Name: ";
  text += name;
  text += "\nDirectory: ";
  text += directory;
  text += "\nDimensions: ";
  text += std::to_string(dimensions.Width);
  text += " \u00D7 ";
  text += std::to_string(dimensions.Height);
  text += "\nSize: ";
  // 1,572,864 bytes are 1.5 MB and show as 1.50, with the locale's decimal sign.
  text += locale.toString(megabytes, 'f', 2).toStdString();
  text += " MB\nCreated: ";
  text += LocalDateTimeText(created);
  text += "\nModified: ";
  text += LocalDateTimeText(modified);
  return text;
}

}  // namespace orvane::app
