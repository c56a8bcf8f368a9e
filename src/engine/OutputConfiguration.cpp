#include "engine/OutputConfiguration.h"

#include <algorithm>
#include <cstdint>

#include <QChar>
#include <QString>

#include "platform/Errors.h"

namespace orvane::engine {

namespace {

constexpr const char* kNamingKey = "naming";
constexpr const char* kEncodingKey = "encoding";
constexpr const char* kSizeKey = "size";
constexpr const char* kSupersampleKey = "supersample";
constexpr const char* kInvertKey = "invert";

bool Is(const OptionalText& value, const char* text) { return value.has_value() && *value == text; }

// Replaces every occurrence of `token`, scanning left to right; the inserted text
// is not scanned again.
void ReplaceAll(std::string& text, const std::string& token, const std::string& replacement) {
  std::string result;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(token, from)) != std::string::npos; from = at + token.size()) {
    result.append(text, from, at - from);
    result += replacement;
  }
  result.append(text, from, std::string::npos);
  text = std::move(result);
}

// The UTF-8 length of the sequence that starts `text`, 1 for a stray byte.
std::size_t FirstSequenceLength(const std::string& text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  return std::min(length, text.size());
}

// `text` with its first character upper-cased by the culture-independent simple
// case mapping, the rest unchanged byte for byte.
std::string CapitaliseFirst(const std::string& text) {
  const std::size_t length = FirstSequenceLength(text);
  const QList<uint> first = QString::fromUtf8(text.data(), static_cast<qsizetype>(length)).toUcs4();
  if (first.size() != 1 || first[0] == QChar::ReplacementCharacter) return text;
  const char32_t upper = QChar::toUpper(static_cast<char32_t>(first[0]));
  return QString::fromUcs4(&upper, 1).toStdString() + text.substr(length);
}

// The text before the last full stop, or the whole name when it has none.
std::string NameWithoutExtension(const OptionalText& fileName) {
  if (!fileName) return {};
  const std::size_t dot = fileName->rfind('.');
  return dot == std::string::npos ? *fileName : fileName->substr(0, dot);
}

}  // namespace

OutputConfiguration::OutputConfiguration() : localSettings_(platform::ApplicationData::Current().LocalSettings()) {}

void OutputConfiguration::LoadConfiguration() {
  // A flag read under a text key comes back in its text form.
  const auto text = [this](const char* key) -> OptionalText {
    const auto value = localSettings_.Values().Lookup(key);
    if (!value) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&*value)) return *s;
    return std::get<bool>(*value) ? "true" : "false";
  };
  const auto flag = [this](const char* key) -> bool {
    const auto value = localSettings_.Values().Lookup(key);
    if (!value) return false;
    if (const auto* b = std::get_if<bool>(&*value)) return *b;
    throw platform::ConversionError(std::string("The setting \"") + key + "\" holds a text, not a flag.");
  };
  naming_ = text(kNamingKey);
  encoding_ = text(kEncodingKey);
  size_ = text(kSizeKey);
  supersample_ = flag(kSupersampleKey);
  invert_ = flag(kInvertKey);
}

void OutputConfiguration::SaveConfiguration() {
  // A text with no value leaves its key missing, so that it loads as no value again.
  const auto text = [this](const char* key, const OptionalText& value) {
    if (value)
      localSettings_.Values().Insert(key, *value);
    else
      localSettings_.Values().Remove(key);
  };
  text(kNamingKey, naming_);
  text(kEncodingKey, encoding_);
  text(kSizeKey, size_);
  localSettings_.Values().Insert(kSupersampleKey, supersample_);
  localSettings_.Values().Insert(kInvertKey, invert_);
}

graphics::CanvasBitmapFileFormat OutputConfiguration::GetFileFormat() const {
  if (Is(encoding_, "outputEncodingItemBmp")) return graphics::CanvasBitmapFileFormat::Bmp;
  if (Is(encoding_, "outputEncodingItemJpg")) return graphics::CanvasBitmapFileFormat::Jpeg;
  return graphics::CanvasBitmapFileFormat::Png;
}

std::string OutputConfiguration::GetFileExtension() const {
  if (Is(encoding_, "outputEncodingItemBmp")) return "bmp";
  if (Is(encoding_, "outputEncodingItemJpg")) return "jpg";
  return "png";
}

std::optional<std::int32_t> OutputConfiguration::FirstDigitRun(const std::string& text) {
  const QList<uint> codePoints = QString::fromStdString(text).toUcs4();
  const auto isDigit = [](uint c) { return QChar::isDigit(static_cast<char32_t>(c)); };
  auto it = codePoints.begin();
  while (it != codePoints.end() && !isDigit(*it)) ++it;
  if (it == codePoints.end()) return std::nullopt;
  std::int64_t value = 0;
  for (; it != codePoints.end() && isDigit(*it); ++it) {
    // Digits of other scripts match the pattern but do not read as a number.
    if (*it < '0' || *it > '9') return std::nullopt;
    value = value * 10 + (*it - '0');
    if (value > INT32_MAX) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t OutputConfiguration::GetFaceSize() const {
  if (!size_) throw platform::ArgumentError("The face size setting holds no value.");
  return FirstDigitRun(*size_).value_or(-1);
}

std::string OutputConfiguration::GetOutputFileName(const OptionalText& face, const OptionalText& fileName) const {
  if (!face || face->empty()) throw platform::ArgumentError("A face name is required for its output file name.");

  std::string faceName = *face;
  if (invert_ && faceName == "left")
    faceName = "right";
  else if (invert_ && faceName == "right")
    faceName = "left";

  std::string name;
  if (Is(naming_, "outputNamingItemCamel"))
    name = "[name][Face].[ext]";
  else if (Is(naming_, "outputNamingItemUnderscore"))
    name = "[name]_[face].[ext]";
  else if (Is(naming_, "outputNamingItemDotLower"))
    name = "[name].[face].[ext]";
  else
    name = "[face].[ext]";

  // "[name]" goes last, so that brackets in the source's name are kept as they are.
  ReplaceAll(name, "[ext]", GetFileExtension());
  ReplaceAll(name, "[face]", faceName);
  ReplaceAll(name, "[Face]", CapitaliseFirst(faceName));
  ReplaceAll(name, "[name]", NameWithoutExtension(fileName));
  return name;
}

std::string OutputConfiguration::ToString() const {
  return "{encoding: " + encoding_.value_or("") + ", naming: " + naming_.value_or("") +
         ", size: " + size_.value_or("") + "}";
}

}  // namespace orvane::engine
