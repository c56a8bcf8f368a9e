// Graphics layer micro-benchmarks: decoding the large panorama, encoding a face-sized
// picture as PNG and JPEG, and the supersampled reduction of a 16384² grid to 1024².
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "graphics/ImageCodecs.h"
#include "graphics/Resampler.h"
#include "platform/ByteBuffer.h"

namespace {

using namespace orvane::graphics;

// An unopenable file gives an empty vector rather than an error; the benchmarks test for that and
// skip themselves. Reading goes in 64 KiB chunks until fread returns 0.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
  std::vector<std::uint8_t> bytes;
  if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
    std::uint8_t buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return bytes;
}

// Read once, on the first call, and kept for the whole run. An empty result is kept too, so a
// missing file is not looked for again.
const std::vector<std::uint8_t>& PanoramaJpeg() {
  static const std::vector<std::uint8_t> bytes =
      ReadFile(std::filesystem::path(ORVANE_SHARED_DATA_DIR) / "bluemarble_8192x4096.jpg");
  return bytes;
}

// A 2048² crop of the panorama: about what a native face of it holds.
const std::vector<std::uint8_t>& FacePixels() {
  static const std::vector<std::uint8_t> face = [] {
    std::vector<std::uint8_t> out(2048u * 2048u * 4u);
    // The full decoded image lives only inside this lambda; the 16 MiB crop is what stays in
    // memory.
    const DecodedImage pano = DecodeImage(PanoramaJpeg(), 16384);
    // Copies columns 3000 to 5047 of rows 1024 to 3071, so the panorama must be at least 5048 ×
    // 3072. Source rows are taken as tightly packed, pano.width * 4 bytes apart.
    for (int y = 0; y < 2048; ++y)
      std::memcpy(&out[static_cast<std::size_t>(y) * 2048 * 4],
                  pano.pixels->data() + (static_cast<std::size_t>(y + 1024) * pano.width + 3000) * 4, 2048u * 4u);
    return out;
  }();
  return face;
}

// The view owns nothing; it stays valid because the pixels it points at are static.
ConstPixelView FaceView() { return {FacePixels().data(), 2048, 2048, 2048 * 4, PixelFormat::Bgra8Premultiplied}; }

void BM_DecodeJpeg8192x4096(benchmark::State& state) {
  // Besides guarding against a missing file, this call loads the JPEG before the timed loop
  // starts.
  if (PanoramaJpeg().empty()) {
    state.SkipWithError("no shared panorama");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(DecodeImage(PanoramaJpeg(), 16384));
}
BENCHMARK(BM_DecodeJpeg8192x4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodePng2048(benchmark::State& state) {
  if (PanoramaJpeg().empty()) {
    state.SkipWithError("no shared panorama");
    return;
  }
  std::size_t size = 0;
  // The size is kept for the counter below, which lets a change in speed be weighed against a
  // change in output size.
  for (auto _ : state) size = EncodePng(FaceView()).size();
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_EncodePng2048)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeJpeg2048(benchmark::State& state) {
  if (PanoramaJpeg().empty()) {
    state.SkipWithError("no shared panorama");
    return;
  }
  std::size_t size = 0;
  for (auto _ : state) size = EncodeJpeg(FaceView()).size();
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_EncodeJpeg2048)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeBmp2048(benchmark::State& state) {
  if (PanoramaJpeg().empty()) {
    state.SkipWithError("no shared panorama");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(EncodeBmp(FaceView()));
}
BENCHMARK(BM_EncodeBmp2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// The supersampled face: a 16384² grid (1 GiB) reduced by 1/16 to 1024².
void BM_Scale16384To1024(benchmark::State& state) {
  const int side = 16384;
  orvane::platform::ByteArray grid = orvane::platform::MakeByteArray(std::size_t{side} * side * 4);
  std::uint8_t* p = grid->data();
  // Filled before timing starts. The casts keep the low 8 bits: x = 300, y = 5 gives 44, 5 and 41
  // (297 - 256). Alpha 255 keeps every colour valid as premultiplied.
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x, p += 4) {
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x ^ y);
      p[3] = 255;
    }
  const ConstPixelView src{grid->data(), side, side, side * 4, PixelFormat::Bgra8Premultiplied};
  std::vector<std::uint8_t> out(1024u * 1024u * 4u);
  const PixelView dst{out.data(), 1024, 1024, 1024 * 4, PixelFormat::Bgra8Premultiplied};
  for (auto _ : state) {
    // 0.0625 is 1024 / 16384, so 16 source pixels fall on each output pixel per axis.
    ResampleCubic(src, dst, ResampleAxis{0, 0.0625}, ResampleAxis{0, 0.0625});
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Scale16384To1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// The source preview: the 8192 × 4096 panorama drawn into an 800 × 400 rectangle.
void BM_Scale8192x4096To800x400(benchmark::State& state) {
  if (PanoramaJpeg().empty()) {
    state.SkipWithError("no shared panorama");
    return;
  }
  // Static because the library may call this function several times while settling the iteration
  // count; the decode then happens once, outside the loop.
  static const DecodedImage pano = DecodeImage(PanoramaJpeg(), 16384);
  std::vector<std::uint8_t> out(800u * 400u * 4u);
  const PixelView dst{out.data(), 800, 400, 800 * 4, PixelFormat::Bgra8Premultiplied};
  for (auto _ : state) {
    // Both ratios are 0.09765625, so the aspect is kept. The .0 matters: integer division would
    // give 0.
    ResampleCubic(pano.View(), dst, ResampleAxis{0, 800.0 / 8192}, ResampleAxis{0, 400.0 / 4096});
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Scale8192x4096To800x400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
