#pragma once

#include <stdexcept>
#include <string>

namespace orvane::platform {

// Every failure of a platform call reaches its caller as one of these exceptions.

// A failing platform operation in general; what() carries the system's own text.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file or folder that may not be written or replaced. The page tells this apart
// from every other failure and reports it as a locked output file.
class AccessDeniedError : public PlatformError {
 public:
  using PlatformError::PlatformError;
};

// A required argument that is missing or malformed (a text with no value, a name
// that would leave its folder, ...).
class ArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A stored value of one kind read as another (a text under a flag key).
class ConversionError : public PlatformError {
 public:
  using PlatformError::PlatformError;
};

// An index outside its buffer.
class IndexOutOfRangeError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

}  // namespace orvane::platform
