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

namespace {

// The locale's own digits in a number it formatted, made ASCII; its group and
// decimal separators stay as they are (Arabic "١٦٬٣٨٤" becomes "16٬384").
QString AsciiDigits(const QLocale& locale, const QString& number) {
  const QList<uint> zero = locale.zeroDigit().toUcs4();
  if (zero.isEmpty() || zero.front() == U'0') return number;
  QList<uint> text = number.toUcs4();
  for (uint& c : text)
    if (c >= zero.front() && c <= zero.front() + 9) c = U'0' + (c - zero.front());
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(text.constData()), text.size());
}

// The culture's time separator: what its short time format writes between the hour
// and the minute fields (Finnish "H.mm" gives "."). A format that writes a word
// there names units rather than separating fields (Canadian French "HH 'h' mm"); it,
// and a format without both fields, give ':'.
QString TimeSeparator(const QLocale& locale) {
  const QString format = locale.timeFormat(QLocale::ShortFormat);
  qsizetype at = 0;
  bool quoted = false;
  for (; at < format.size(); ++at) {
    const QChar c = format[at];
    if (c == u'\'') quoted = !quoted;
    if (!quoted && (c == u'h' || c == u'H')) break;
  }
  while (at < format.size() && (format[at] == u'h' || format[at] == u'H')) ++at;
  QString separator;
  for (; at < format.size() && format[at] != u'm'; ++at) {
    const QChar c = format[at];
    if (c == u'\'' || c.isLetterOrNumber()) return QStringLiteral(":");
    separator += c;
  }
  if (at == format.size() || separator.isEmpty()) return QStringLiteral(":");
  return separator;
}

QString Padded(int value, int width) { return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0')); }

}  // namespace

std::string GroupedNumberText(std::int64_t value) {
  const QLocale locale;
  return AsciiDigits(locale, locale.toString(static_cast<qlonglong>(value))).toStdString();
}

std::string LocalDateTimeText(platform::DateTime time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
  const QDate d = local.date();
  const QTime t = local.time();
  const QString separator = TimeSeparator(QLocale());
  // ASCII digits in every culture; the hyphens and the blank stand as written.
  const QString text = Padded(d.year(), 4) + u'-' + Padded(d.month(), 2) + u'-' + Padded(d.day(), 2) + u' ' +
                       Padded(t.hour(), 2) + separator + Padded(t.minute(), 2) + separator + Padded(t.second(), 2);
  return text.toStdString();
}

std::string FileDetailsText(const std::string& name, const std::string& path, graphics::BitmapSize dimensions,
                            std::uint64_t sizeInBytes, platform::DateTime created, platform::DateTime modified) {
  std::string directory = path;
  if (!name.empty()) {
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
  text += AsciiDigits(locale, locale.toString(megabytes, 'f', 2)).toStdString();
  text += " MB\nCreated: ";
  text += LocalDateTimeText(created);
  text += "\nModified: ";
  text += LocalDateTimeText(modified);
  return text;
}

}  // namespace orvane::app
