#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../platform/FileFaults.h"
#include "engine/Renderer.h"
#include "engine/Sampler.h"
#include "graphics/CanvasBitmap.h"
#include "graphics/CanvasDevice.h"
#include "graphics/SoftwareBitmap.h"
#include "platform/Errors.h"
#include "platform/MemoryManager.h"
#include "platform/Storage.h"
#include "support/TestEnvironment.h"

namespace orvane::engine {
namespace {

namespace fs = std::filesystem;
using graphics::CanvasBitmap;
using graphics::CanvasBitmapFileFormat;
using graphics::CanvasDevice;
using platform::ByteArray;

constexpr const char* kFaceNames[6] = {"front", "right", "back", "left", "up", "down"};

// One opaque BGRA colour.
struct Bgra {
  std::uint8_t b, g, r, a;
};

// Region colours of the synthetic panorama, one per cube face, far apart so that a
// face in the wrong file or turned the wrong way shows at once.
constexpr Bgra kFront{0, 0, 255, 255};   // red
constexpr Bgra kRight{0, 255, 0, 255};   // green
constexpr Bgra kBack{255, 0, 0, 255};    // blue
constexpr Bgra kLeft{0, 255, 255, 255};  // yellow
constexpr Bgra kUp{255, 255, 255, 255};  // white
constexpr Bgra kDown{40, 40, 40, 255};   // dark grey
constexpr Bgra kRegion[6] = {kFront, kRight, kBack, kLeft, kUp, kDown};

// A panorama of w × h pixels whose colour tells the face region apart: the top and
// bottom quarters of the rows belong to up and down; in between, the columns run
// through the right half of front, right, back, left and the left half of front.
// A small ramp in the low bits of green and blue breaks up each region, so that a
// mirrored or shifted face does not match byte for byte.
std::vector<std::uint8_t> RegionPanorama(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Bgra c;
      if (y < h / 4) {
        c = kUp;
      } else if (y >= h - h / 4) {
        c = kDown;
      } else {
        const int eighth = x * 8 / w;  // 0..7
        c = eighth == 0 || eighth == 7 ? kFront : eighth <= 2 ? kRight : eighth <= 4 ? kBack : kLeft;
      }
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(c.b ^ (x & 7));
      p[1] = static_cast<std::uint8_t>(c.g ^ (y & 7));
      p[2] = c.r;
      p[3] = 255;
    }
  }
  return px;
}

// One-pixel vertical stripes, black and white.
std::vector<std::uint8_t> StripePanorama(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      const std::uint8_t v = x % 2 ? 255 : 0;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  return px;
}

struct ExportSettings {
  const char* encoding = "outputEncodingItemPng";
  const char* size = "outputSizeItemNative";
  const char* naming = "outputNamingItemFaceOnly";
  bool supersample = false;
  bool invert = false;
  const char* filename = "pano.jpg";
};

std::shared_ptr<OutputConfiguration> MakeConfiguration(const ExportSettings& settings) {
  auto config = std::make_shared<OutputConfiguration>();
  config->Encoding(std::string(settings.encoding));
  config->Size(std::string(settings.size));
  config->Naming(std::string(settings.naming));
  config->Supersample(settings.supersample);
  config->Invert(settings.invert);
  config->Filename(std::string(settings.filename));
  return config;
}

std::shared_ptr<CanvasBitmap> BlankBitmap(const CanvasDevice& device, int w, int h) {
  return CanvasBitmap::CreateFromSoftwareBitmap(
      device,
      graphics::SoftwareBitmap(graphics::BitmapPixelFormat::Bgra8, w, h, graphics::BitmapAlphaMode::Premultiplied));
}

std::vector<std::uint8_t> PixelsOf(const CanvasBitmap& bitmap) {
  const ByteArray bytes = bitmap.GetPixelBytes();
  return std::vector<std::uint8_t>(bytes->data(), bytes->data() + bytes->size());
}

std::vector<std::uint8_t> DecodeFile(const fs::path& path, int* width = nullptr, int* height = nullptr) {
  auto stream = platform::StorageFile(path.string()).Open(platform::FileAccessMode::Read);
  auto bitmap = CanvasBitmap::Load(*CanvasDevice::GetSharedDevice(), *stream);
  if (width) *width = static_cast<int>(bitmap->SizeInPixels().Width);
  if (height) *height = static_cast<int>(bitmap->SizeInPixels().Height);
  return PixelsOf(*bitmap);
}

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything one export needs: a panorama, a face buffer, a folder, a configuration
// and six face-size previews on the shared device.
struct Export {
  int sourceWidth = 0;
  int sourceHeight = 0;
  std::vector<std::uint8_t> sourcePixels;
  std::shared_ptr<CanvasBitmap> source;
  ByteArray sourceBytes;
  ByteArray faceBytes;
  std::int32_t maximumFaceWidth = 0;
  fs::path dir;
  std::shared_ptr<platform::StorageFolder> folder;
  std::shared_ptr<OutputConfiguration> config;
  std::vector<std::shared_ptr<CanvasBitmap>> previews;
  platform::CancellationTokenSource cancel;
  std::unique_ptr<Renderer> renderer;

  Export(std::vector<std::uint8_t> pixels, int w, int h, const ExportSettings& settings,
         std::int32_t maxFaceWidth = 1024, std::shared_ptr<CanvasDevice> sourceDevice = nullptr)
      : sourceWidth(w), sourceHeight(h), sourcePixels(std::move(pixels)), maximumFaceWidth(maxFaceWidth) {
    auto shared = CanvasDevice::GetSharedDevice();
    source = CanvasBitmap::CreateFromBytes(sourceDevice ? *sourceDevice : *shared, std::span(sourcePixels), w, h,
                                           graphics::DirectXPixelFormat::B8G8R8A8UIntNormalized);
    sourceBytes = source->GetPixelBytes();
    faceBytes = platform::MakeByteArray(static_cast<std::size_t>(maxFaceWidth) * maxFaceWidth * 4);
    dir = orvane::testing::MakeTempDir("export");
    folder = std::make_shared<platform::StorageFolder>(dir.string());
    config = MakeConfiguration(settings);
    const int faceSize = Renderer::GetFaceDimension(*source, *config);
    for (int i = 0; i < 6; ++i) previews.push_back(BlankBitmap(*shared, faceSize, faceSize));
    MakeRenderer();
  }

  void MakeRenderer() {
    renderer =
        std::make_unique<Renderer>(source, sourceBytes, faceBytes, maximumFaceWidth, folder, config, previews[0],
                                   previews[1], previews[2], previews[3], previews[4], previews[5], cancel.Token());
  }

  int FaceSize() const { return Renderer::GetFaceDimension(*source, *config); }
  const Face& face(int i) const { return *(*renderer->Faces())[i]; }
  fs::path FileOf(int i) const { return dir / face(i).FileName(); }

  // How many of the six face files are in the folder.
  int FilesPresent() const {
    int n = 0;
    for (int i = 0; i < 6; ++i) n += fs::exists(FileOf(i));
    return n;
  }

  // The grid the sampler makes for face i, computed here on its own: a fresh Face of
  // that name, every column in order, into a buffer of the grid's size.
  std::vector<std::uint8_t> SamplerGrid(int i) const {
    const std::int32_t side = Renderer::GetSampleDimension(*source, *config, maximumFaceWidth);
    Face probe(kFaceNames[i], 0, 0, previews[i], *config);
    std::vector<std::uint8_t> grid(static_cast<std::size_t>(side) * side * 4);
    SamplerContext context;
    context.rotationDegrees = 180;
    context.sourceBytes = sourceBytes->span();
    context.faceBytes = grid;
    FaceSamplingState state;
    state.face = &probe;
    state.sampleWidth = side;
    state.sampleHeight = side;
    state.sourceWidth = sourceWidth;
    state.sourceHeight = sourceHeight;
    state.bytesPerPixel = 4;
    for (std::int32_t x = 0; x < side; ++x) SampleColumn(context, state, x);
    return grid;
  }
};

// ---- Sizes ----

struct FaceDimensionCase {
  const char* size;
  int sourceWidth;
  std::int32_t expected;
};

class FaceDimensionTest : public ::testing::TestWithParam<FaceDimensionCase> {};

TEST_P(FaceDimensionTest, FirstPositiveDigitRunElseQuarterWidthRoundedUp) {
  const auto& c = GetParam();
  auto bitmap = BlankBitmap(*CanvasDevice::GetSharedDevice(), c.sourceWidth, 1);
  ExportSettings settings;
  settings.size = c.size;
  EXPECT_EQ(Renderer::GetFaceDimension(*bitmap, *MakeConfiguration(settings)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FaceDimensionTest,
    ::testing::Values(FaceDimensionCase{"outputSizeItemFixed2048", 6000, 2048},
                      FaceDimensionCase{"outputSizeItemFixed512", 100, 512},
                      FaceDimensionCase{"outputSizeItemFixed8192", 16384, 8192},
                      FaceDimensionCase{"outputSizeItemNative", 6000, 1500},
                      FaceDimensionCase{"outputSizeItemNative", 6001, 1501},
                      FaceDimensionCase{"outputSizeItemNative", 1, 1},
                      FaceDimensionCase{"size0", 6000, 1500},              // a first run of 0: native
                      FaceDimensionCase{"a12b34", 6000, 12},               // the first run only
                      FaceDimensionCase{"x007", 6000, 7},                  // leading zeros read as the number
                      FaceDimensionCase{"n2147483648", 4000, 1000},        // too long for 32 bits: native
                      FaceDimensionCase{"n2147483647", 4000, 2147483647},  // the largest that reads
                      FaceDimensionCase{"", 4002, 1001}));

TEST(RendererSizeTest, NoSizeIsAnArgumentError) {
  auto bitmap = BlankBitmap(*CanvasDevice::GetSharedDevice(), 64, 32);
  auto config = MakeConfiguration({});
  config->Size(std::nullopt);
  EXPECT_THROW(Renderer::GetFaceDimension(*bitmap, *config), platform::ArgumentError);
}

struct GridCase {
  std::int32_t deviceMaximum;
  std::int32_t maximumFaceWidth;
  const char* size;
  bool supersample;
  std::int32_t expected;
};

class GridDimensionTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridDimensionTest, FaceTimes32WhenSupersampledCappedByBufferAndDevice) {
  const auto& c = GetParam();
  auto device = CanvasDevice::Create(c.deviceMaximum);
  auto bitmap = BlankBitmap(*device, 64, 32);
  ExportSettings settings;
  settings.size = c.size;
  settings.supersample = c.supersample;
  auto config = MakeConfiguration(settings);
  EXPECT_EQ(Renderer::GetSupersampledDimension(*bitmap, *config, c.maximumFaceWidth),
            std::min(c.deviceMaximum, c.maximumFaceWidth));
  EXPECT_EQ(Renderer::GetSampleDimension(*bitmap, *config, c.maximumFaceWidth), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Grids, GridDimensionTest,
                         ::testing::Values(GridCase{16384, 16384, "outputSizeItemFixed1024", true, 16384},
                                           GridCase{16384, 16384, "outputSizeItemFixed256", true, 8192},
                                           GridCase{16384, 16384, "outputSizeItemFixed4096", false, 4096},
                                           GridCase{4096, 16384, "outputSizeItemFixed8192", false, 4096},
                                           GridCase{4096, 16384, "outputSizeItemFixed1024", true, 4096},
                                           GridCase{16384, 1024, "outputSizeItemFixed512", true, 1024},
                                           GridCase{16384, 1024, "outputSizeItemNative", false, 16}));

TEST(RendererSizeTest, ScaleIsFaceOverGridInSinglePrecision) {
  struct Case {
    std::int32_t face, grid;
    float expected;
  };
  for (const Case& c : {Case{1024, 16384, 0.0625f}, Case{1024, 1024, 1.0f}, Case{8192, 4096, 2.0f},
                        Case{1000, 16384, 1000.0f / 16384.0f}, Case{1501, 16384, 1501.0f / 16384.0f}}) {
    const auto scale = Renderer::GetScale(c.face, c.grid, c.grid);
    EXPECT_EQ(scale.X, c.expected) << c.face << " on " << c.grid;
    EXPECT_EQ(scale.Y, c.expected) << c.face << " on " << c.grid;
  }
}

TEST(RendererSizeTest, ClampTestsTheLowerBoundFirst) {
  struct Case {
    std::int32_t value, min, max, expected;
  };
  for (const Case& c :
       {Case{-3, 0, 9, 0}, Case{12, 0, 9, 9}, Case{4, 5, 3, 5}, Case{4, 0, 9, 4}, Case{1, 5, 3, 5}, Case{9, 0, 9, 9}}) {
    EXPECT_EQ(Renderer::Clamp(c.value, c.min, c.max), c.expected) << c.value << " in " << c.min << ".." << c.max;
  }
}

// ---- Construction ----

TEST(RendererConstructionTest, FacesInOrderWithTheirCellsAndNames) {
  ExportSettings settings;
  settings.naming = "outputNamingItemDotLower";
  settings.invert = true;
  Export e(RegionPanorama(64, 32), 64, 32, settings);
  const struct {
    const char* name;
    int x, y;
    const char* file;
  } expected[6] = {{"front", 1, 1, "pano.front.png"}, {"right", 2, 1, "pano.left.png"},
                   {"back", 3, 1, "pano.back.png"},   {"left", 0, 1, "pano.right.png"},
                   {"up", 1, 0, "pano.up.png"},       {"down", 1, 2, "pano.down.png"}};
  ASSERT_EQ(e.renderer->Faces()->size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(e.face(i).Name(), expected[i].name);
    EXPECT_EQ(e.face(i).X(), expected[i].x);
    EXPECT_EQ(e.face(i).Y(), expected[i].y);
    EXPECT_EQ(e.face(i).FileName(), expected[i].file);
    EXPECT_EQ(e.face(i).Bitmap(), e.previews[i]);
    EXPECT_EQ(e.face(i).TotalPixels(), 16 * 16);
  }
  EXPECT_EQ(e.renderer->RotationDegrees(), 180);
}

TEST(RendererConstructionTest, RefusesMissingArgumentsAndSmallBuffers) {
  Export e(RegionPanorama(64, 32), 64, 32, {});
  auto make = [&](std::shared_ptr<CanvasBitmap> source, ByteArray faceBytes, std::int32_t maxWidth,
                  std::shared_ptr<platform::StorageFolder> folder, std::shared_ptr<CanvasBitmap> up) {
    Renderer r(source, e.sourceBytes, faceBytes, maxWidth, folder, e.config, e.previews[0], e.previews[1],
               e.previews[2], e.previews[3], up, e.previews[5], e.cancel.Token());
  };
  EXPECT_THROW(make(nullptr, e.faceBytes, 1024, e.folder, e.previews[4]), platform::ArgumentError);
  EXPECT_THROW(make(e.source, nullptr, 1024, e.folder, e.previews[4]), platform::ArgumentError);
  EXPECT_THROW(make(e.source, e.faceBytes, 1024, nullptr, e.previews[4]), platform::ArgumentError);
  EXPECT_THROW(make(e.source, e.faceBytes, 1024, e.folder, nullptr), platform::ArgumentError);
  EXPECT_THROW(make(e.source, e.faceBytes, 1025, e.folder, e.previews[4]),
               platform::ArgumentError);  // buffer too small
  EXPECT_THROW(make(e.source, e.faceBytes, 0, e.folder, e.previews[4]), platform::ArgumentError);
  EXPECT_NO_THROW(make(e.source, e.faceBytes, 1024, e.folder, e.previews[4]));
}

// ---- Whole exports ----

struct FormatCase {
  const char* label;
  const char* encoding;
  const char* naming;
  bool invert;
  const char* frontName;
  const char* rightName;  // the file the right face lands in
  bool lossless;
};

class ExportFormatTest : public ::testing::TestWithParam<FormatCase> {};

// Six files of the configured names, face-size squares, decoded back equal to the
// sampler's grid (byte for byte where the format is lossless), each face's centre
// in its own region colour; the previews hold the faces, also after Dispose; every
// byte of the buffer outside the grid is cleared.
TEST_P(ExportFormatTest, WritesSixFacesMatchingTheSamplersGrid) {
  const auto& c = GetParam();
  ExportSettings settings;
  settings.encoding = c.encoding;
  settings.naming = c.naming;
  settings.invert = c.invert;
  Export e(RegionPanorama(256, 128), 256, 128, settings, 256);
  std::memset(e.faceBytes->data(), 0xAB, e.faceBytes->size());
  const int faceSize = e.FaceSize();
  ASSERT_EQ(faceSize, 64);
  EXPECT_EQ(e.face(0).FileName(), c.frontName);
  EXPECT_EQ(e.face(1).FileName(), c.rightName);

  e.renderer->GenerateFaces();
  e.renderer->Dispose();

  EXPECT_EQ(Entries(e.dir).size(), 6u);
  const std::size_t gridBytes = static_cast<std::size_t>(faceSize) * faceSize * 4;
  for (std::size_t i = gridBytes; i < e.faceBytes->size(); ++i)
    ASSERT_EQ(e.faceBytes->data()[i], 0) << "buffer byte " << i << " outside the last grid";

  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(kFaceNames[i]);
    const Face& face = e.face(i);
    EXPECT_EQ(face.Name(), kFaceNames[i]);
    EXPECT_EQ(face.TotalPixels(), faceSize * faceSize);
    EXPECT_EQ(face.ProcessedPixels(), faceSize * faceSize);
    EXPECT_GE(face.ProcessingTime(), 0);
    int w = 0, h = 0;
    const auto decoded = DecodeFile(e.FileOf(i), &w, &h);
    EXPECT_EQ(w, faceSize);
    EXPECT_EQ(h, faceSize);
    const auto grid = e.SamplerGrid(i);
    ASSERT_EQ(decoded.size(), grid.size());
    if (c.lossless) {
      EXPECT_TRUE(decoded == grid) << "the file differs from the sampler's grid";
    } else {
      double error = 0;
      for (std::size_t k = 0; k < grid.size(); ++k) error += std::abs(int(decoded[k]) - int(grid[k]));
      EXPECT_LT(error / grid.size(), 6.0) << "mean error per byte";
    }
    // The face centre (a 2 × 2 block around it) shows the face's region colour.
    const std::size_t centre = (static_cast<std::size_t>(faceSize / 2) * faceSize + faceSize / 2) * 4;
    EXPECT_NEAR(decoded[centre + 2], kRegion[i].r, 24);
    EXPECT_NEAR(decoded[centre + 1] & 0xF8, kRegion[i].g & 0xF8, 24);
    EXPECT_NEAR(decoded[centre + 0] & 0xF8, kRegion[i].b & 0xF8, 24);
    EXPECT_EQ(decoded[centre + 3], 255);
    // The preview holds what was encoded.
    ASSERT_TRUE(face.Bitmap());
    const auto preview = PixelsOf(*face.Bitmap());
    EXPECT_TRUE(preview == grid) << "the preview differs from the drawn face";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportFormatTest,
                         ::testing::Values(FormatCase{"Png", "outputEncodingItemPng", "outputNamingItemDotLower", false,
                                                      "pano.front.png", "pano.right.png", true},
                                           FormatCase{"Bmp", "outputEncodingItemBmp", "outputNamingItemUnderscore",
                                                      true, "pano_front.bmp", "pano_left.bmp", true},
                                           FormatCase{"Jpeg", "outputEncodingItemJpg", "outputNamingItemCamel", false,
                                                      "panoFront.jpg", "panoRight.jpg", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Supersampling averages what one sample a pixel cannot: one-pixel stripes, four
// or more to a face pixel, come out as their mean grey; without it every pixel
// keeps a stripe's black or white.
TEST(ExportTest, SupersamplingAntialiasesOnePixelStripes) {
  for (bool supersample : {false, true}) {
    SCOPED_TRACE(supersample ? "supersampled" : "one sample a pixel");
    ExportSettings settings;
    settings.supersample = supersample;
    settings.size = "outputSizeItemFixed32";
    settings.encoding = "outputEncodingItemBmp";
    Export e(StripePanorama(512, 256), 512, 256, settings, 1024);
    ASSERT_EQ(e.FaceSize(), 32);
    e.renderer->GenerateFaces();
    EXPECT_EQ(e.face(0).TotalPixels(), supersample ? 1024 * 1024 : 32 * 32);
    for (int i = 0; i < 4; ++i) {  // the side faces
      SCOPED_TRACE(kFaceNames[i]);
      const auto px = DecodeFile(e.FileOf(i));
      int extremes = 0, middling = 0;
      double sum = 0;
      const int n = static_cast<int>(px.size() / 4);
      for (int k = 0; k < n; ++k) {
        const int v = px[k * 4 + 1];
        sum += v;
        extremes += v == 0 || v == 255;
        middling += v >= 96 && v <= 160;
      }
      if (supersample) {
        EXPECT_NEAR(sum / n, 127.5, 8.0);
        EXPECT_GT(middling, n * 95 / 100) << "pixels near the stripes' mean";
      } else {
        EXPECT_EQ(extremes, n) << "every pixel is a stripe's own value";
      }
    }
  }
}

// The progress events of an export of 1024-sample grids: ten from the sampler and
// one after each face, all while the memory manager is held in low latency; the
// mode is back afterwards and each face was preceded by one collection.
TEST(ExportTest, ProgressEventsAndLatencyModeAroundEachFace) {
  ExportSettings settings;
  settings.size = "outputSizeItemFixed1024";
  Export e(RegionPanorama(256, 128), 256, 128, settings, 1024);
  std::mutex lock;
  int eventsWithFiles[7] = {};
  int outsideLowLatency = 0;
  int wrongSender = 0;
  int notTheList = 0;
  e.renderer->Updated([&](Renderer& sender, const UpdateStatusEventArgs& args) {
    const int files = e.FilesPresent();
    std::lock_guard guard(lock);
    ++eventsWithFiles[files];
    outsideLowLatency += platform::GCSettings::LatencyMode() != platform::GCLatencyMode::SustainedLowLatency;
    wrongSender += &sender != e.renderer.get();
    notTheList += args.Faces().get() != e.renderer->Faces().get();
  });
  const auto before = platform::GCSettings::LatencyMode();
  const auto collections = platform::GC::CollectionCount();
  e.renderer->GenerateFaces();
  // Sampler events of face k see k files; the event after face k sees k + 1.
  EXPECT_EQ(eventsWithFiles[0], 10);
  for (int k = 1; k < 6; ++k) EXPECT_EQ(eventsWithFiles[k], 11) << k << " files";
  EXPECT_EQ(eventsWithFiles[6], 1);
  EXPECT_EQ(outsideLowLatency, 0);
  EXPECT_EQ(wrongSender, 0);
  EXPECT_EQ(notTheList, 0);
  EXPECT_EQ(platform::GCSettings::LatencyMode(), before);
  EXPECT_EQ(platform::GC::CollectionCount() - collections, 6u);
}

// A token set before the export: the front face's count is set and the buffer
// cleared, no sample is taken, no file written, one event raised, and the export
// ends successfully; the other faces keep their constructed values.
TEST(ExportTest, CancelledBeforeStartRaisesOneEventAndWritesNothing) {
  Export e(RegionPanorama(256, 128), 256, 128, {}, 256);
  std::memset(e.faceBytes->data(), 0xAB, e.faceBytes->size());
  std::atomic<int> events{0};
  e.renderer->Updated([&](Renderer&, const UpdateStatusEventArgs&) { ++events; });
  e.cancel.Cancel();
  EXPECT_NO_THROW(e.renderer->GenerateFaces());
  EXPECT_EQ(events.load(), 1);
  EXPECT_TRUE(Entries(e.dir).empty());
  EXPECT_EQ(e.face(0).TotalPixels(), 64 * 64);
  EXPECT_EQ(e.face(0).ProcessedPixels(), 0);
  EXPECT_EQ(e.face(0).ProcessingTime(), 0);
  EXPECT_TRUE(std::all_of(e.faceBytes->data(), e.faceBytes->data() + e.faceBytes->size(),
                          [](std::uint8_t b) { return b == 0; }));
  for (int i = 1; i < 6; ++i) {
    EXPECT_EQ(e.face(i).TotalPixels(), 64 * 64) << kFaceNames[i];  // the preview's pixel count
    EXPECT_EQ(e.face(i).ProcessedPixels(), 0) << kFaceNames[i];
  }
}

// A cancel while the back face is sampled: front and right are written, back keeps
// a partial count and gets no file, one event follows, and the export ends.
TEST(ExportTest, CancelWhileThirdFaceIsSampledKeepsTwoFiles) {
  ExportSettings settings;
  settings.size = "outputSizeItemFixed1024";
  Export e(RegionPanorama(256, 128), 256, 128, settings, 1024);
  std::atomic<int> eventsAfterCancel{0};
  std::atomic<bool> cancelled{false};
  e.renderer->Updated([&](Renderer&, const UpdateStatusEventArgs& args) {
    if (cancelled.load()) {
      ++eventsAfterCancel;
      return;
    }
    if ((*args.Faces())[2]->ProcessedPixels() > 0 && !cancelled.exchange(true)) e.cancel.Cancel();
  });
  EXPECT_NO_THROW(e.renderer->GenerateFaces());
  EXPECT_TRUE(cancelled.load());
  EXPECT_EQ(eventsAfterCancel.load(), 1);
  EXPECT_EQ(Entries(e.dir), (std::vector<std::string>{"front.png", "right.png"}));
  EXPECT_GT(e.face(2).ProcessedPixels(), 0);
  EXPECT_LT(e.face(2).ProcessedPixels(), e.face(2).TotalPixels());
  EXPECT_EQ(e.face(2).TotalPixels(), 1024 * 1024);
  for (int i = 3; i < 6; ++i) {
    EXPECT_EQ(e.face(i).ProcessedPixels(), 0) << kFaceNames[i];
    EXPECT_EQ(e.face(i).TotalPixels(), 1024 * 1024) << kFaceNames[i];  // from its 1024 preview
  }
}

// A cancel that comes after the face's post-sampling test (here: once its file is
// being written) still completes and writes that face; the export ends after its
// event. The preview's pixel lock, held by the test, stops the face just before
// its preview is filled, so the cancel lands inside that window every time.
TEST(ExportTest, CancelAfterSamplingStillWritesThatFace) {
  // The named temporary shows when the face's file is created (an unnamed one would not).
  platform::detail::SetUnnamedTemporariesForTesting(false);
  struct Restore {
    ~Restore() { platform::detail::SetUnnamedTemporariesForTesting(true); }
  } restore;
  Export e(RegionPanorama(256, 128), 256, 128, {}, 256);
  std::atomic<int> faceEvents{0};
  e.renderer->Updated([&](Renderer&, const UpdateStatusEventArgs&) { ++faceEvents; });  // 64² grids: no sampler events
  std::shared_lock previewLock(e.previews[0]->PixelLock());
  std::optional<std::exception_ptr> failure;
  std::thread worker([&] {
    try {
      e.renderer->GenerateFaces();
      failure = nullptr;
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // The front face's temporary file appears when its file is created, after the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a hang guard only
  bool writing = false;
  while (!writing && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : fs::directory_iterator(e.dir))
      writing |= entry.path().filename().string().rfind(".front.png.", 0) == 0;
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  e.cancel.Cancel();
  previewLock.unlock();
  worker.join();
  ASSERT_TRUE(writing) << "the front face's file was never created";
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(*failure) << "the export failed";
  EXPECT_EQ(faceEvents.load(), 1);
  EXPECT_EQ(Entries(e.dir), std::vector<std::string>{"front.png"});
  EXPECT_EQ(e.face(0).ProcessedPixels(), e.face(0).TotalPixels());
  EXPECT_EQ(e.face(1).ProcessedPixels(), 0);
}

// ---- Failures ----

// A face file that may not be replaced ends the export with an access-denied error
// once the faces before it are written; the locked file is untouched. A folder that
// may not be written fails the same way at the first face.
TEST(ExportFailureTest, AccessDeniedAfterEarlierFacesWereWritten) {
  for (bool lockFolder : {false, true}) {
    SCOPED_TRACE(lockFolder ? "read-only folder" : "read-only back face file");
    Export e(RegionPanorama(256, 128), 256, 128, {}, 256);
    std::ofstream(e.dir / "back.png") << "locked";
    std::string why;
    auto guard = orvane::testing::ReadOnlyPath::Make(lockFolder ? e.dir : e.dir / "back.png", &why);
    if (!guard) GTEST_SKIP() << "cannot make a path read-only here: " << why;
    std::atomic<int> events{0};
    e.renderer->Updated([&](Renderer&, const UpdateStatusEventArgs&) { ++events; });
    const auto before = platform::GCSettings::LatencyMode();
    EXPECT_THROW(e.renderer->GenerateFaces(), platform::AccessDeniedError);
    guard.reset();
    EXPECT_EQ(platform::GCSettings::LatencyMode(), before);
    EXPECT_EQ(ReadAll(e.dir / "back.png"), "locked");
    if (lockFolder) {
      EXPECT_EQ(Entries(e.dir), std::vector<std::string>{"back.png"});
      EXPECT_EQ(events.load(), 0);
    } else {
      EXPECT_EQ(Entries(e.dir), (std::vector<std::string>{"back.png", "front.png", "right.png"}));
      EXPECT_EQ(events.load(), 2);  // after front and right; none for the failed face
      EXPECT_EQ(e.face(3).ProcessedPixels(), 0);
    }
  }
}

// A write that fails half-way (here: the process's file size limit) ends the
// export with a platform error, leaves no part of the face's file, and the file it
// was to replace keeps its old content.
TEST(ExportFailureTest, FailedWriteLeavesNoPartialFileAndKeepsThePreviousOne) {
  ExportSettings settings;
  settings.encoding = "outputEncodingItemBmp";  // 64 × 64 × 4 bytes and more
  Export e(RegionPanorama(256, 128), 256, 128, settings, 256);
  std::ofstream(e.dir / "front.bmp") << "previous front";
  std::optional<std::string> message;
  {
    orvane::testing::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Active());
    try {
      e.renderer->GenerateFaces();
    } catch (const platform::AccessDeniedError& error) {
      message = std::string("access denied: ") + error.what();
    } catch (const platform::PlatformError& error) {
      message = error.what();
    }
  }
  ASSERT_TRUE(message.has_value()) << "the export did not fail";
  EXPECT_NE(message->find("front.bmp"), std::string::npos) << *message;
  EXPECT_NE(message->find("File too large"), std::string::npos) << *message;
  EXPECT_EQ(Entries(e.dir), std::vector<std::string>{"front.bmp"});
  EXPECT_EQ(ReadAll(e.dir / "front.bmp"), "previous front");
}

// A subscriber's exception, from a sampler event or from a face's event, ends the
// export with it; the faces written before stay, the failing face writes nothing.
TEST(ExportFailureTest, SubscriberExceptionEndsTheExport) {
  struct Case {
    const char* label;
    bool inSampler;  // else in the event after the front face
    std::vector<std::string> files;
  };
  for (const Case& c : {Case{"sampler event of the right face", true, {"front.png"}},
                        Case{"event after the front face", false, {"front.png"}}}) {
    SCOPED_TRACE(c.label);
    ExportSettings settings;
    settings.size = "outputSizeItemFixed512";  // 262,144 samples: two sampler events a face
    Export e(RegionPanorama(256, 128), 256, 128, settings, 512);
    e.renderer->Updated([&](Renderer&, const UpdateStatusEventArgs& args) {
      const auto& faces = *args.Faces();
      const bool frontDone = faces[0]->ProcessedPixels() == faces[0]->TotalPixels();
      if (c.inSampler && faces[1]->ProcessedPixels() > 0) throw std::runtime_error("subscriber failed");
      if (!c.inSampler && frontDone && e.FilesPresent() == 1) throw std::runtime_error("subscriber failed");
    });
    const auto before = platform::GCSettings::LatencyMode();
    try {
      e.renderer->GenerateFaces();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "subscriber failed");
    }
    EXPECT_EQ(Entries(e.dir), c.files);
    EXPECT_EQ(platform::GCSettings::LatencyMode(), before);
    EXPECT_EQ(e.face(2).ProcessedPixels(), 0);
  }
}

// A face size that the shared device cannot draw is refused before any face.
TEST(ExportFailureTest, FaceLargerThanTheDeviceIsRefusedBeforeTheFirstFace) {
  ExportSettings settings;
  settings.size = "outputSizeItemFixed1024";
  Export e(RegionPanorama(256, 128), 256, 128, settings, 1024);
  struct Restore {
    ~Restore() { CanvasDevice::SetSharedDevice(nullptr); }
  } restore;
  CanvasDevice::SetSharedDevice(CanvasDevice::Create(512));
  std::atomic<int> events{0};
  e.renderer->Updated([&](Renderer&, const UpdateStatusEventArgs&) { ++events; });
  const auto collections = platform::GC::CollectionCount();
  try {
    e.renderer->GenerateFaces();
    ADD_FAILURE() << "no error";
  } catch (const platform::PlatformError& error) {
    EXPECT_STREQ(error.what(),
                 "The face size of 1024 pixels is larger than this device's maximum bitmap size of 512 pixels.");
  }
  EXPECT_EQ(events.load(), 0);
  EXPECT_EQ(platform::GC::CollectionCount(), collections);
  EXPECT_TRUE(Entries(e.dir).empty());
  EXPECT_EQ(e.face(0).ProcessedPixels(), 0);
}

}  // namespace
}  // namespace orvane::engine
