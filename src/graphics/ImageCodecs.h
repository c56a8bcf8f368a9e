#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "graphics/PixelFormat.h"
#include "platform/ByteBuffer.h"
#include "platform/Streams.h"

namespace orvane::graphics {

// The image codecs behind CanvasBitmap: plain functions over bytes, so that they can
// be driven without a device (a fuzz target, a benchmark).

enum class ImageKind { Unknown, Jpeg, Png, Bmp };

// The kind of an encoded image, told from its first bytes (never from a file name).
ImageKind DetectImageKind(std::span<const std::uint8_t> data);

// Decoded pixels: width × height, rows top to bottom, packed (stride width × 4),
// blue-green-red-alpha, premultiplied.
struct DecodedImage {
  platform::ByteArray pixels;
  std::int32_t width = 0;
  std::int32_t height = 0;

  ConstPixelView View() const {
    return {pixels->data(), width, height, static_cast<std::ptrdiff_t>(width) * 4, PixelFormat::Bgra8Premultiplied};
  }
};

// Decodes a JPEG, PNG or BMP image. Throws BitmapTooLargeError (from the header,
// before any pixel memory is allocated) when a side exceeds maxSide, and
// DecodeError for an empty, unknown, damaged or truncated image.
DecodedImage DecodeImage(std::span<const std::uint8_t> data, std::int32_t maxSide);

DecodedImage DecodeJpeg(std::span<const std::uint8_t> data, std::int32_t maxSide);
DecodedImage DecodePng(std::span<const std::uint8_t> data, std::int32_t maxSide);
DecodedImage DecodeBmp(std::span<const std::uint8_t> data, std::int32_t maxSide);

// Encoders. Each takes premultiplied blue-green-red-alpha pixels and writes straight
// (un-premultiplied) colour, as the file formats expect.
//
// JPEG: baseline, 4:2:0 chroma subsampling, quality 1..100 (90 by default); alpha is
// dropped.
std::vector<std::uint8_t> EncodeJpeg(const ConstPixelView& pixels, int quality = 90);
// PNG: 8-bit RGB when every pixel is opaque, else 8-bit RGBA; lossless.
std::vector<std::uint8_t> EncodePng(const ConstPixelView& pixels);
// BMP: uncompressed, bottom-up; 24-bit when every pixel is opaque, else 32-bit with
// an alpha channel (BITMAPV4HEADER, BI_BITFIELDS).
std::vector<std::uint8_t> EncodeBmp(const ConstPixelView& pixels);

}  // namespace orvane::graphics
