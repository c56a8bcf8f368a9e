#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "graphics/PixelFormat.h"
#include "platform/ApplicationData.h"

namespace orvane::engine {

// A text that may hold no value, which is not the empty text.
using OptionalText = std::optional<std::string>;

// The output settings of an export and the source's file name. Five of them persist
// in the local settings store; file format, extension and face file names derive
// from them. Nothing here catches a store failure: it reaches the caller.
class OutputConfiguration {
 public:
  OutputConfiguration();

  // Replaces Naming, Encoding, Size, Supersample and Invert with the stored values,
  // in that order; a missing key reads as no value or off, whatever the property
  // held. A flag stored under a text key reads as "true" or "false". A text under
  // a flag key fails with platform::ConversionError (the properties read before keep
  // their new values, that flag and the later one their old values).
  void LoadConfiguration();
  // Stores the same five in the order naming, encoding, size, supersample, invert,
  // each written to the settings file at once. A text with no value removes its key,
  // so that it loads as no value again. A failing write throws, and the keys written
  // before it keep their new values.
  void SaveConfiguration();

  graphics::CanvasBitmapFileFormat GetFileFormat() const;
  std::string GetFileExtension() const;
  // The first run of digits in Size, or -1 (no run, or too large for 32 bits).
  // Throws platform::ArgumentError when Size holds no value.
  std::int32_t GetFaceSize() const;
  // The rule of GetFaceSize on any text: the value of its first run of decimal
  // digits (Unicode decimal digits count as digits, but only a run of 0-9 reads as
  // a number), or no value when there is no run or it does not read as a 32-bit
  // signed integer. A run of zeros gives 0.
  static std::optional<std::int32_t> FirstDigitRun(const std::string& text);
  // The naming pattern applied to `face` and the source file name, left and right
  // exchanged when Invert is on. Throws platform::ArgumentError for an empty face.
  std::string GetOutputFileName(const OptionalText& face, const OptionalText& fileName) const;
  // "{encoding: ..., naming: ..., size: ...}"
  std::string ToString() const;

  const OptionalText& Encoding() const { return encoding_; }
  const OptionalText& Filename() const { return filename_; }
  const OptionalText& Naming() const { return naming_; }
  const OptionalText& Size() const { return size_; }
  bool Supersample() const { return supersample_; }
  bool Invert() const { return invert_; }
  void Encoding(OptionalText v) { encoding_ = std::move(v); }
  void Filename(OptionalText v) { filename_ = std::move(v); }
  void Naming(OptionalText v) { naming_ = std::move(v); }
  void Size(OptionalText v) { size_ = std::move(v); }
  void Supersample(bool v) { supersample_ = v; }
  void Invert(bool v) { invert_ = v; }

 private:
  platform::ApplicationDataContainer localSettings_;
  OptionalText encoding_;
  OptionalText filename_;
  OptionalText naming_;
  OptionalText size_;
  bool supersample_ = false;
  bool invert_ = false;
};

}  // namespace orvane::engine
