#pragma once

#include <cstdint>
#include <string>

#include "graphics/Geometry.h"
#include "platform/Storage.h"

namespace orvane::app {

// A face's progress in percent: processed / total, then × 100, each step in single
// precision, rounded to the nearest whole number with halves to even. 0 for a face
// without samples.
std::int32_t ProgressPercentage(std::int32_t processedPixels, std::int32_t totalPixels);

// What a bar of that maximum shows: the percentage, at most the maximum truncated
// toward zero.
std::int32_t ProgressValue(std::int32_t percentage, double barMaximum);

// "mm:ss.ms" of a duration in milliseconds: minutes modulo 60, seconds modulo 60 and
// milliseconds modulo 1000, each at least two digits (12,345 ms is 00:12.345; 12,005
// ms is 00:12.05).
std::string ElapsedTimeText(std::int64_t milliseconds);

// The six-line details of a loaded source file: name, directory (the path with
// every occurrence of the name removed), dimensions, size in MB with two decimals
// and the current locale's decimal separator, and the creation and modification
// times in local time. Every number is written in ASCII digits.
std::string FileDetailsText(const std::string& name, const std::string& path, graphics::BitmapSize dimensions,
                            std::uint64_t sizeInBytes, platform::DateTime created, platform::DateTime modified);

// A whole number with the current locale's digit grouping, in ASCII digits also
// where the locale has digits of its own.
std::string GroupedNumberText(std::int64_t value);

// "yyyy-MM-dd HH:mm:ss" in local time, in ASCII digits, with the current locale's
// time separator in place of each ':' (Finnish and Danish write "19.58.39").
std::string LocalDateTimeText(platform::DateTime time);

}  // namespace orvane::app
