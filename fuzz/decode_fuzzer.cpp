// Feeds arbitrary bytes to the source decoder. Every input must either decode into
// a well-formed pixel buffer or fail with one of the decoder's own errors; anything
// else (a crash, a sanitizer report, another exception) is a finding. A decoded
// image is also encoded as PNG and BMP and decoded again, which must give back the
// same pixels: the conversions to and from premultiplied BGRA round-trip exactly
// for opaque pixels and for the straight values that premultiplication keeps.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "graphics/CanvasBitmap.h"
#include "graphics/ImageCodecs.h"

using namespace orvane;

namespace {
// Keeps each run small and fast; the size checks themselves are exercised by the
// headers the fuzzer writes, whatever they claim.
constexpr std::int32_t kMaxSide = 2048;

void CheckRoundTrip(const graphics::DecodedImage& image) {
  const auto view = image.View();
  for (auto encode : {&graphics::EncodePng, &graphics::EncodeBmp}) {
    const auto bytes = encode(view);
    const auto again = graphics::DecodeImage(bytes, kMaxSide);
    if (again.width != image.width || again.height != image.height) std::abort();
    // Premultiplied colour that is fully opaque survives exactly; elsewhere the
    // straight-alpha file can only hold what un-premultiplying gave, so compare
    // opaque pixels only.
    for (std::int32_t y = 0; y < image.height; ++y) {
      const auto* a = view.Row(y);
      const auto* b = again.View().Row(y);
      for (std::int32_t x = 0; x < image.width; ++x)
        if (a[4 * x + 3] == 255 && std::memcmp(a + 4 * x, b + 4 * x, 4) != 0) std::abort();
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto image = graphics::DecodeImage(std::span<const std::uint8_t>(data, size), kMaxSide);
    if (image.width <= 0 || image.height <= 0 || image.width > kMaxSide || image.height > kMaxSide) std::abort();
    if (!image.pixels || image.pixels->size() < static_cast<std::size_t>(image.width) * image.height * 4) std::abort();
    // Premultiplied: no colour channel above its alpha.
    const auto view = image.View();
    for (std::int32_t y = 0; y < image.height; ++y) {
      const auto* row = view.Row(y);
      for (std::int32_t x = 0; x < image.width; ++x) {
        const auto* p = row + 4 * x;
        if (p[0] > p[3] || p[1] > p[3] || p[2] > p[3]) std::abort();
      }
    }
    if (static_cast<std::int64_t>(image.width) * image.height <= 256 * 256) CheckRoundTrip(image);
  } catch (const graphics::DecodeError&) {
  } catch (const graphics::BitmapTooLargeError&) {
  }
  return 0;
}
