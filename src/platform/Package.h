#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

// The application package's files are Qt resources: "ms-appx:///Assets/1x1.png"
// is ":/Assets/1x1.png". Returns the resource path for an address, or throws
// ArgumentError for an address of another scheme.
std::string PackagePath(std::string_view uri);

// The bytes of a package file; throws PlatformError when it is missing.
std::vector<std::uint8_t> ReadPackageFile(std::string_view uri);

}  // namespace orvane::platform
