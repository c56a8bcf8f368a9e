// JPEG through TurboJPEG: decoding straight into blue-green-red-alpha (opaque, so
// already premultiplied), CMYK and YCCK through a CMYK buffer of our own; encoding
// at 4:2:0 with the accurate integer DCT.
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "graphics/CodecSupport.h"
#include "graphics/ImageCodecs.h"
#include "graphics/PixelOps.h"
#include "platform/Errors.h"

namespace orvane::graphics {

namespace {

struct TjDestroy {
  void operator()(void* h) const {
    if (h) tjDestroy(h);
  }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

std::string TjMessage(tjhandle h) {
  const char* s = tjGetErrorStr2(h);
  return s ? s : "unknown error";
}

// Whether the stream carries an Adobe APP14 segment. Adobe's writers store CMYK
// inverted (255 means no ink), and so does every CMYK JPEG that carries the marker;
// files without it hold plain ink values. Scans the segments before the first scan.
bool HasAdobeMarker(std::span<const std::uint8_t> d) {
  std::size_t i = 2;  // after SOI
  while (i + 4 <= d.size()) {
    if (d[i] != 0xFF) return false;
    const std::uint8_t marker = d[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return false;  // start of scan, end of image
    const std::size_t length = detail::ReadBe16(&d[i + 2]);
    if (length < 2 || i + 2 + length > d.size()) return false;
    if (marker == 0xEE && length >= 2 + 12 && std::memcmp(&d[i + 4], "Adobe", 5) == 0) return true;
    i += 2 + length;
  }
  return false;
}

}  // namespace

DecodedImage DecodeJpeg(std::span<const std::uint8_t> data, std::int32_t maxSide) {
  TjHandle h(tjInitDecompress());
  if (!h) throw platform::PlatformError("The JPEG decoder could not be created.");
  const auto* buf = data.data();
  const auto size = static_cast<unsigned long>(data.size());
  if (data.size() != size) detail::FailDecode("The JPEG file is too large.");

  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(h.get(), buf, size, &width, &height, &subsamp, &colorspace) != 0)
    detail::FailDecode("The JPEG image cannot be read: " + TjMessage(h.get()));
  DecodedImage out;
  out.pixels = detail::AllocatePixels(width, height, maxSide, "JPEG");
  out.width = width;
  out.height = height;

  // Any warning (a premature end of data, a corrupt segment) fails the decode: the
  // rows after it would be grey or garbage. Progressive scans are capped against
  // images built to make decoding arbitrarily slow.
  const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
  // The decoder writes the fresh buffer row by row; mapping its pages on other
  // threads meanwhile saves it most of a page fault per 4 KiB.
  detail::PageToucher touch(out.pixels->data(), out.pixels->size());
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  if (!cmyk) {
    if (tjDecompress2(h.get(), buf, size, out.pixels->data(), width, width * 4, height, TJPF_BGRA, flags) != 0)
      detail::FailDecode("The JPEG image is damaged: " + TjMessage(h.get()));
    return out;
  }

  // CMYK samples land in the pixel buffer itself (also four bytes a pixel), then
  // turn into colour in place.
  std::uint8_t* p = out.pixels->data();
  if (tjDecompress2(h.get(), buf, size, p, width, width * 4, height, TJPF_CMYK, flags) != 0)
    detail::FailDecode("The JPEG image is damaged: " + TjMessage(h.get()));
  const bool inverted = HasAdobeMarker(data);
  ForEachRowBand(height, 64, [&](int y0, int y1) {
    std::uint8_t* q = p + static_cast<std::size_t>(y0) * width * 4;
    for (std::size_t i = static_cast<std::size_t>(y0) * width; i < static_cast<std::size_t>(y1) * width; ++i, q += 4) {
      std::uint32_t c = q[0], m = q[1], y = q[2], k = q[3];
      if (!inverted) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
      }
      // Now each value is 255 − ink: red = (1 − C)(1 − K), and so on.
      q[0] = static_cast<std::uint8_t>(Div255(y * k));
      q[1] = static_cast<std::uint8_t>(Div255(m * k));
      q[2] = static_cast<std::uint8_t>(Div255(c * k));
      q[3] = 255;
    }
  });
  return out;
}

std::vector<std::uint8_t> EncodeJpeg(const ConstPixelView& px, int quality) {
  if (px.width <= 0 || px.height <= 0) throw platform::ArgumentError("A JPEG image needs at least one pixel.");
  TjHandle h(tjInitCompress());
  if (!h) throw platform::PlatformError("The JPEG encoder could not be created.");

  // JPEG has no alpha: translucent pixels are written with their straight colour.
  const std::uint8_t* src = px.data;
  int pitch = static_cast<int>(px.stride);
  std::unique_ptr<std::uint8_t[]> straight;
  if (!IsOpaque(px)) {
    straight.reset(new std::uint8_t[static_cast<std::size_t>(px.width) * px.height * 4]);
    ForEachRowBand(px.height, 16, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* s = px.Row(y);
        std::uint8_t* d = straight.get() + static_cast<std::size_t>(y) * px.width * 4;
        for (int x = 0; x < px.width; ++x, s += 4, d += 4) {
          const std::uint8_t a = s[3];
          d[0] = Unpremultiply(s[0], a);
          d[1] = Unpremultiply(s[1], a);
          d[2] = Unpremultiply(s[2], a);
          d[3] = 255;
        }
      }
    });
    src = straight.get();
    pitch = px.width * 4;
  }

  // The encoder writes into the thread's own worst-case buffer, kept from image to
  // image: only the part that the encoded bytes use is ever mapped in, once.
  struct TjBuffer {
    unsigned char* data = nullptr;
    unsigned long size = 0;
    ~TjBuffer() { tjFree(data); }
  };
  thread_local TjBuffer buffer;
  const unsigned long bound = tjBufSize(px.width, px.height, TJSAMP_420);
  if (bound == static_cast<unsigned long>(-1)) throw platform::ArgumentError("The JPEG image is too large.");
  if (buffer.size < bound) {
    tjFree(buffer.data);
    buffer.data = tjAlloc(static_cast<int>(std::min<unsigned long>(bound, INT32_MAX)));
    buffer.size = buffer.data ? bound : 0;
    if (!buffer.data) throw std::bad_alloc();
  }
  unsigned char* dst = buffer.data;
  unsigned long size = buffer.size;
  if (tjCompress2(h.get(), src, px.width, pitch, px.height, TJPF_BGRX, &dst, &size, TJSAMP_420, quality,
                  TJFLAG_NOREALLOC) != 0)
    throw platform::PlatformError("The JPEG encoder failed: " + TjMessage(h.get()));
  return std::vector<std::uint8_t>(dst, dst + size);
}

}  // namespace orvane::graphics
