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
// The device maximum the harness decodes for: every header that claims a larger side
// is refused before any pixel is allocated, which still exercises the size checks,
// and the largest image decoded is 256 KiB of pixels. With 2048 the fuzzer found
// small files of huge pictures (a compressed stream of zeros, a truncated JPEG) and
// spent most of its time decoding them. 256 rows still split into parallel bands and
// into several bands of the PNG encoder.
constexpr std::int32_t kMaxSide = 256;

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
    CheckRoundTrip(image);
  } catch (const graphics::DecodeError&) {
  } catch (const graphics::BitmapTooLargeError&) {
  }
  return 0;
}
