// Devices, bitmaps, render targets and drawing sessions.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QResource>
#include <QThread>
#include <atomic>
#include <cstring>
#include <thread>

#include "GraphicsTestSupport.h"
#include "graphics/CanvasBitmap.h"
#include "graphics/CanvasDevice.h"
#include "graphics/CanvasDrawingSession.h"
#include "graphics/CanvasRenderTarget.h"
#include "graphics/ScaleEffect.h"
#include "graphics/SoftwareBitmap.h"
#include "platform/Errors.h"
#include "support/TestEnvironment.h"

namespace orvane::graphics {
namespace {

using namespace orvane::graphics::testing;
using platform::Color;
namespace Colors = platform::Colors;

// Must not be called while a drawing session on b is open: reading waits until the session closes.
// The bytes handle stays in scope so that p remains valid during the copy.
std::array<std::uint8_t, 4> PixelAt(const CanvasBitmap& b, int x, int y) {
  const auto bytes = b.GetPixelBytes();
  const std::uint8_t* p = bytes->data() + (static_cast<std::size_t>(y) * b.SizeInPixels().Width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}
using Px = std::array<std::uint8_t, 4>;  // blue, green, red, alpha (premultiplied)

// At the default 96 dpi one layout unit is one pixel, so the pixel counts can be passed as floats.
std::shared_ptr<CanvasRenderTarget> Target(int w, int h) {
  return CanvasRenderTarget::Create(*CanvasDevice::GetSharedDevice(), static_cast<float>(w), static_cast<float>(h));
}

// Repeats value as it is, so its colours must already be premultiplied: half-transparent white is
// {128, 128, 128, 128}.
std::shared_ptr<CanvasBitmap> Filled(int w, int h, Px value) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 4) std::memcpy(&bytes[i], value.data(), 4);
  return CanvasBitmap::CreateFromBytes(*CanvasDevice::GetSharedDevice(), std::span<const std::uint8_t>(bytes), w, h,
                                       DirectXPixelFormat::B8G8R8A8UIntNormalized);
}

TEST(CanvasDevice, SharedDeviceCanBeReplacedAndRestored) {
  EXPECT_EQ(CanvasDevice::GetSharedDevice()->MaximumBitmapSizeInPixels(), 16384);
  EXPECT_EQ(CanvasDevice::GetSharedDevice(), CanvasDevice::GetSharedDevice());
  auto small = CanvasDevice::Create(64);
  CanvasDevice::SetSharedDevice(small);
  EXPECT_EQ(CanvasDevice::GetSharedDevice(), small);
  EXPECT_EQ(small->Device(), small);
  // The shared device is one for the whole process. Passing null brings back the default with its
  // 16384 limit, which other tests that draw or load through it rely on.
  CanvasDevice::SetSharedDevice(nullptr);
  EXPECT_EQ(CanvasDevice::GetSharedDevice()->MaximumBitmapSizeInPixels(), 16384);
}

TEST(CanvasRenderTarget, StartsTransparentAndRefusesSidesAboveTheLimit) {
  // The limit equals the width used next: a side of 100 is allowed, 101 is not.
  const auto device = CanvasDevice::Create(100);
  const auto t = CanvasRenderTarget::Create(*device, 100, 3);
  EXPECT_EQ(t->SizeInPixels(), (BitmapSize{100, 3}));
  const auto bytes = t->GetPixelBytes();
  for (std::size_t i = 0; i < bytes->size(); ++i) ASSERT_EQ(bytes->data()[i], 0);
  // Caught by hand rather than with EXPECT_THROW, because the text is checked too: it has to name
  // the limit of 100. FAIL is reached only if nothing was thrown.
  try {
    CanvasRenderTarget::Create(*device, 101, 1);
    FAIL() << "made a target above the limit";
  } catch (const BitmapTooLargeError& e) {
    EXPECT_NE(std::string(e.what()).find("100"), std::string::npos) << e.what();
  }
  EXPECT_THROW(CanvasRenderTarget::Create(*device, 1, 101), BitmapTooLargeError);
  // A negative side is a bad argument, not an oversized bitmap, hence the other error type.
  EXPECT_THROW(CanvasRenderTarget::Create(*device, -1, 1), platform::ArgumentError);
  // 96 dpi: one layout unit per pixel; other dpi values scale.
  EXPECT_EQ(CanvasRenderTarget::Create(*device, 10, 20, 192)->SizeInPixels(), (BitmapSize{20, 40}));
  // The full default limit is allowed (the pages are only mapped when drawn on).
  EXPECT_EQ(CanvasRenderTarget::Create(*CanvasDevice::GetSharedDevice(), 16384, 16384)->SizeInPixels().Width, 16384u);
  EXPECT_THROW(CanvasRenderTarget::Create(*CanvasDevice::GetSharedDevice(), 16385, 16), BitmapTooLargeError);
}

TEST(CanvasBitmap, CreateFromBytesSharesTheBuffer) {
  auto buffer = platform::MakeByteArray(4 * 3 * 4 + 100);  // larger than needed: only the first bytes are used
  auto bitmap = CanvasBitmap::CreateFromBytes(*CanvasDevice::GetSharedDevice(), buffer, 4, 3,
                                              DirectXPixelFormat::B8G8R8A8UIntNormalized);
  EXPECT_EQ(bitmap->SizeInPixels(), (BitmapSize{4, 3}));
  // Byte 4 * 9 + 2 = 38, written after the bitmap was made, so the change must show through it.
  buffer->data()[4 * (2 * 4 + 1) + 2] = 99;  // red of pixel (1, 2)
  EXPECT_EQ(PixelAt(*bitmap, 1, 2)[2], 99) << "the bitmap reads the caller's buffer, not a copy";
  EXPECT_THROW(CanvasBitmap::CreateFromBytes(*CanvasDevice::GetSharedDevice(), platform::MakeByteArray(47), 4, 3,
                                             DirectXPixelFormat::B8G8R8A8UIntNormalized),
               platform::ArgumentError);
  // 36 bytes are enough for 9 × 1, so only the device limit of 8 can cause the error.
  auto device = CanvasDevice::Create(8);
  EXPECT_THROW(CanvasBitmap::CreateFromBytes(*device, platform::MakeByteArray(9 * 4), 9, 1,
                                             DirectXPixelFormat::B8G8R8A8UIntNormalized),
               BitmapTooLargeError);
}

TEST(CanvasBitmap, CopiesPixelsAndRefusesWhatDoesNotFit) {
  const auto src = Filled(3, 2, {1, 2, 3, 255});
  const auto dst = CanvasBitmap::CreateFromSoftwareBitmap(
      *CanvasDevice::GetSharedDevice(), SoftwareBitmap(BitmapPixelFormat::Bgra8, 5, 4, BitmapAlphaMode::Premultiplied));
  EXPECT_EQ(dst->SizeInPixels(), (BitmapSize{5, 4}));
  EXPECT_EQ(PixelAt(*dst, 4, 3), (Px{0, 0, 0, 0}));
  // Covers columns 2 to 4 and rows 1 to 2, up to the right edge but not beyond. The checks take
  // its first and last pixel and then neighbours outside it.
  dst->CopyPixelsFromBitmap(*src, 2, 1);
  EXPECT_EQ(PixelAt(*dst, 2, 1), (Px{1, 2, 3, 255}));
  EXPECT_EQ(PixelAt(*dst, 4, 2), (Px{1, 2, 3, 255}));
  EXPECT_EQ(PixelAt(*dst, 1, 1), (Px{0, 0, 0, 0}));
  EXPECT_EQ(PixelAt(*dst, 2, 3), (Px{0, 0, 0, 0}));
  // Columns 3 to 5 would pass the last column, 4; the copy is refused, not clipped.
  EXPECT_THROW(dst->CopyPixelsFromBitmap(*src, 3, 0), platform::ArgumentError);
  EXPECT_THROW(dst->CopyPixelsFromBitmap(*src, -1, 0), platform::ArgumentError);
  const auto same = Filled(5, 4, {9, 9, 9, 9});
  dst->CopyPixelsFromBitmap(*same);
  EXPECT_EQ(dst->GetPixelBytes()->size(), 5u * 4u * 4u);
  EXPECT_EQ(PixelAt(*dst, 0, 0), (Px{9, 9, 9, 9}));
}

TEST(CanvasBitmap, ClosedBitmapRefusesUse) {
  auto b = Filled(2, 2, {1, 1, 1, 1});
  b->Close();
  EXPECT_THROW(b->GetPixelBytes(), platform::PlatformError);
  platform::InMemoryRandomAccessStream out;
  EXPECT_THROW(b->Save(out, CanvasBitmapFileFormat::Png), platform::PlatformError);
}

// Saving writes the encoded file into the stream; a failing stream fails the save.
class FailingStream final : public platform::IRandomAccessStream {
 public:
  // Everything except Write succeeds quietly, so the error that a save reports comes from the
  // write.
  std::uint64_t Size() const override { return 0; }
  std::size_t Read(std::span<std::uint8_t>) override { return 0; }
  void Write(std::span<const std::uint8_t>) override { throw platform::PlatformError("disk full"); }
  void Seek(std::uint64_t) override {}
  void Close() override {}
};

TEST(CanvasBitmap, SaveAndLoadThroughStreams) {
  const RgbaImage picture = MakePattern(19, 11, true, 8);
  const auto pixels = picture.ToBgraPremultiplied();
  const auto bitmap =
      CanvasBitmap::CreateFromBytes(*CanvasDevice::GetSharedDevice(), std::span<const std::uint8_t>(pixels), 19, 11,
                                    DirectXPixelFormat::B8G8R8A8UIntNormalized);
  // Both formats are lossless, so the loaded pixels must equal the premultiplied originals byte
  // for byte. Jpeg appears only with the failing stream below.
  for (const auto format : {CanvasBitmapFileFormat::Png, CanvasBitmapFileFormat::Bmp}) {
    platform::InMemoryRandomAccessStream stream;
    bitmap->Save(stream, format);
    // After saving, the position is no longer at the first byte of the file, where loading has to
    // begin.
    stream.Seek(0);
    const auto loaded = CanvasBitmap::Load(*CanvasDevice::GetSharedDevice(), stream);
    EXPECT_EQ(loaded->SizeInPixels(), (BitmapSize{19, 11}));
    const auto bytes = loaded->GetPixelBytes();
    EXPECT_EQ(FirstDifference(bytes->data(), pixels.data(), pixels.size()), -1);
  }
  FailingStream failing;
  EXPECT_THROW(bitmap->Save(failing, CanvasBitmapFileFormat::Jpeg), platform::PlatformError);
}

TEST(CanvasBitmap, LoadFailsOnTheDeviceLimit) {
  const auto png = EncodePng(ViewOf(std::vector<std::uint8_t>(20 * 4, 255), 20, 1));
  platform::InMemoryRandomAccessStream stream(png);
  EXPECT_THROW(CanvasBitmap::Load(*CanvasDevice::Create(19), stream), BitmapTooLargeError);
  // An empty stream counts as a decoding failure, a different error from the size limit.
  platform::InMemoryRandomAccessStream empty;
  EXPECT_THROW(CanvasBitmap::Load(*CanvasDevice::GetSharedDevice(), empty), DecodeError);
}

// The asynchronous load decodes on the pool and resumes on the awaiting thread,
// carrying failures back as the same errors.
TEST(CanvasBitmap, LoadAsyncResumesOnTheCallingThread) {
  const auto png = EncodePng(ViewOf(std::vector<std::uint8_t>(6 * 4 * 4, 200), 6, 4));
  platform::InMemoryRandomAccessStream good(png), bad(std::vector<std::uint8_t>{1, 2, 3});
  QThread* const caller = QThread::currentThread();
  QThread* resumedOn = nullptr;
  std::shared_ptr<CanvasBitmap> loaded;
  bool failedWithDecodeError = false;
  // The lambda captures by reference, and its coroutine uses those captures after each suspension,
  // so run and the locals must live until waitFor returns.
  auto run = [&]() -> QCoro::Task<> {
    loaded = co_await CanvasBitmap::LoadAsync(*CanvasDevice::GetSharedDevice(), good);
    // Taken directly after the first await, so it shows the thread on which the coroutine
    // continued.
    resumedOn = QThread::currentThread();
    // The decoding error is rethrown at the co_await, so an ordinary catch inside the coroutine
    // sees it.
    try {
      co_await CanvasBitmap::LoadAsync(*CanvasDevice::GetSharedDevice(), bad);
    } catch (const DecodeError&) {
      failedWithDecodeError = true;
    }
  };
  // Runs an event loop until the task ends; blocking the thread without one would keep the
  // coroutine from being resumed on it.
  QCoro::waitFor(run());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->SizeInPixels(), (BitmapSize{6, 4}));
  EXPECT_EQ(resumedOn, caller);
  EXPECT_TRUE(failedWithDecodeError);
}

// Package files are Qt resources: build one with rcc at test time.
TEST(CanvasBitmap, LoadsFromThePackage) {
  // Placed before the rcc check, so it runs even where that tool is not installed.
  EXPECT_THROW(CanvasBitmap::Load(*CanvasDevice::GetSharedDevice(), "ms-appx:///Assets/missing-file.png"),
               platform::PlatformError);
  const QString rcc = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/rcc";
  if (!QFile::exists(rcc)) GTEST_SKIP() << "no rcc";
  const auto dir = orvane::testing::MakeTempDir("package");
  std::filesystem::create_directories(dir / "Assets");
  WriteFile(dir / "Assets" / "3x2.png", EncodePng(ViewOf(std::vector<std::uint8_t>(3 * 2 * 4, 255), 3, 2)));
  {
    // rcc resolves the file entry relative to the .qrc file, so this one is written next to the
    // Assets folder. Prefix and entry together give /graphics-test/Assets/3x2.png, the path in the
    // ms-appx addresses below.
    std::FILE* f = std::fopen((dir / "package.qrc").c_str(), "w");
    std::fputs("<RCC><qresource prefix=\"/graphics-test\"><file>Assets/3x2.png</file></qresource></RCC>", f);
    std::fclose(f);
  }
  const QString rccFile = QString::fromStdString((dir / "package.rcc").string());
  // rcc must exit with 0 before its output can be registered; --binary makes a file that can be
  // loaded at run time instead of C++ source.
  ASSERT_EQ(QProcess::execute(rcc, {"--binary", QString::fromStdString((dir / "package.qrc").string()), "-o", rccFile}),
            0);
  ASSERT_TRUE(QResource::registerResource(rccFile));
  const auto bitmap = CanvasBitmap::Load(*CanvasDevice::GetSharedDevice(), "ms-appx:///graphics-test/Assets/3x2.png");
  EXPECT_EQ(bitmap->SizeInPixels(), (BitmapSize{3, 2}));
  std::shared_ptr<CanvasBitmap> async;
  // The lambda is a temporary, but it lives until the end of this full expression, which includes
  // the wait.
  QCoro::waitFor([&]() -> QCoro::Task<> {
    async = co_await CanvasBitmap::LoadAsync(*CanvasDevice::GetSharedDevice(),
                                             std::string("ms-appx:///graphics-test/Assets/3x2.png"));
  }());
  ASSERT_TRUE(async);
  EXPECT_EQ(async->SizeInPixels(), (BitmapSize{3, 2}));
  // Registration is process-wide, so it is undone to keep this package away from later tests.
  QResource::unregisterResource(rccFile);
}

TEST(CanvasDrawingSession, ClearFillsEveryPixelPremultiplied) {
  const auto t = Target(7, 5);
  {
    // The inner scope ends the session, which must happen before PixelAt reads: an open session
    // holds the target's lock.
    auto s = t->CreateDrawingSession();
    s->Clear(Colors::Red);
  }
  EXPECT_EQ(PixelAt(*t, 6, 4), (Px{0, 0, 255, 255}));
  {
    auto s = t->CreateDrawingSession();
    s->Clear(Colors::Transparent);  // white with alpha 0: premultiplied, all zero
  }
  const auto bytes = t->GetPixelBytes();
  for (std::size_t i = 0; i < bytes->size(); ++i) ASSERT_EQ(bytes->data()[i], 0);
  {
    auto s = t->CreateDrawingSession();
    // Alpha comes first in Color: this is red at alpha 128, and premultiplying gives 255 × 128 /
    // 255 = 128 for red.
    s->Clear(Color{128, 255, 0, 0});
  }
  EXPECT_EQ(PixelAt(*t, 0, 0), (Px{0, 0, 128, 128}));
}

TEST(CanvasDrawingSession, FillRectangleCoversWholeAndPartPixels) {
  const auto t = Target(10, 10);
  auto s = t->CreateDrawingSession();
  s->FillRectangle(Rect{2, 3, 4, 2}, Colors::Gray);
  s->FillRectangle(Rect{7.5, 0, 1, 1}, Colors::White);  // half of (7,0), half of (8,0)
  s->Close();
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 7; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 3 && y < 5;
      EXPECT_EQ(PixelAt(*t, x, y), inside ? (Px{128, 128, 128, 255}) : (Px{0, 0, 0, 0})) << x << "," << y;
    }
  // Half coverage of white gives 127.5, rounded to 128, in all four channels, because
  // premultiplied colour shrinks together with alpha.
  EXPECT_EQ(PixelAt(*t, 7, 0), (Px{128, 128, 128, 128}));
  EXPECT_EQ(PixelAt(*t, 8, 0), (Px{128, 128, 128, 128}));
  EXPECT_EQ(PixelAt(*t, 9, 0), (Px{0, 0, 0, 0}));
}

// A one-unit outline centred on whole-pixel edges covers half of the pixels on the
// inner side of the edges (the outer halves are off the canvas here); the interior
// stays as it was.
TEST(CanvasDrawingSession, DrawRectangleOutlinesOneUnitWide) {
  const auto t = Target(8, 6);
  auto s = t->CreateDrawingSession();
  s->FillRectangle(Rect{0, 0, 8, 6}, Color{0, 0, 0, 0});  // transparent black: no change
  s->DrawRectangle(Rect{0, 0, 8, 6}, Colors::Gray);
  s->Close();
  // An edge pixel is half covered: 128 / 2 = 64, with alpha 127.5 rounded to 128. In a corner two
  // sides meet and cover three quarters, their overlap counted once: 96, with alpha 191.25 rounded
  // to 191.
  const Px half{64, 64, 64, 128}, corner{96, 96, 96, 191}, none{0, 0, 0, 0};
  EXPECT_EQ(PixelAt(*t, 0, 0), corner);
  EXPECT_EQ(PixelAt(*t, 7, 5), corner);
  EXPECT_EQ(PixelAt(*t, 3, 0), half);
  EXPECT_EQ(PixelAt(*t, 3, 5), half);
  EXPECT_EQ(PixelAt(*t, 0, 2), half);
  EXPECT_EQ(PixelAt(*t, 7, 2), half);
  for (int y = 1; y < 5; ++y)
    for (int x = 1; x < 7; ++x) EXPECT_EQ(PixelAt(*t, x, y), none) << x << "," << y;
  // An outline on half-pixel positions fills whole pixels.
  const auto u = Target(6, 6);
  auto s2 = u->CreateDrawingSession();
  // Lines centred on 1.5 and 4.5 cover 1 to 2 and 4 to 5, so the outline fills pixels 1 and 4
  // fully, and 2 and 3 between them stay empty.
  s2->DrawRectangle(Rect{1.5, 1.5, 3, 3}, Colors::Red);
  s2->Close();
  EXPECT_EQ(PixelAt(*u, 1, 1), (Px{0, 0, 255, 255}));
  EXPECT_EQ(PixelAt(*u, 4, 2), (Px{0, 0, 255, 255}));
  EXPECT_EQ(PixelAt(*u, 2, 2), (Px{0, 0, 0, 0}));
  EXPECT_EQ(PixelAt(*u, 0, 0), (Px{0, 0, 0, 0}));
}

// Partly transparent pixels over opaque red: out = src + red × (1 − αsrc).
TEST(CanvasDrawingSession, SourceOverInPremultipliedAlpha) {
  const auto t = Target(4, 1);
  const auto src = CanvasBitmap::CreateFromBytes(*CanvasDevice::GetSharedDevice(),
                                                 std::span<const std::uint8_t>(std::vector<std::uint8_t>{
                                                     0, 0, 0, 0, 100, 50, 0, 128, 10, 20, 30, 255, 0, 0, 0, 64}),
                                                 4, 1, DirectXPixelFormat::B8G8R8A8UIntNormalized);
  auto s = t->CreateDrawingSession();
  // The base is opaque, so the alpha of each result is 255 again, for pixel 1 as 128 + 127.
  s->Clear(Color{255, 230, 0, 0});
  s->DrawImage(*src);
  s->Close();
  EXPECT_EQ(PixelAt(*t, 0, 0), (Px{0, 0, 230, 255}));     // transparent: the red shows
  EXPECT_EQ(PixelAt(*t, 1, 0), (Px{100, 50, 115, 255}));  // 230 × 127 / 255 = 114.55
  EXPECT_EQ(PixelAt(*t, 2, 0), (Px{10, 20, 30, 255}));
  EXPECT_EQ(PixelAt(*t, 3, 0), (Px{0, 0, 172, 255}));  // 230 × 191 / 255 = 172.3
}

TEST(CanvasDrawingSession, DrawImageIntoARectangleScalesEachAxis) {
  // 40 × 10 into 8 × 3 at (1, 2): 0.2 across, 0.3 down; a constant picture stays
  // constant and fills exactly the rectangle.
  const auto t = Target(12, 8);
  const auto src = Filled(40, 10, {10, 20, 30, 255});
  auto s = t->CreateDrawingSession();
  s->DrawImage(*src, Rect{1, 2, 8, 3});
  s->Close();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool inside = x >= 1 && x < 9 && y >= 2 && y < 5;
      EXPECT_EQ(PixelAt(*t, x, y), inside ? (Px{10, 20, 30, 255}) : (Px{0, 0, 0, 0})) << x << "," << y;
    }
  // A left-right ramp keeps its direction and spans its range.
  std::vector<std::uint8_t> ramp(256 * 2 * 4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 256; ++x) {
      std::uint8_t* p = &ramp[(y * 256 + x) * 4];
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x);
      p[3] = 255;
    }
  const auto r = CanvasBitmap::CreateFromBytes(*CanvasDevice::GetSharedDevice(), std::span<const std::uint8_t>(ramp),
                                               256, 2, DirectXPixelFormat::B8G8R8A8UIntNormalized);
  const auto u = Target(16, 1);
  auto s2 = u->CreateDrawingSession();
  s2->DrawImage(*r, Rect{0, 0, 16, 1});
  s2->Close();
  // Each target pixel stands for 16 source columns, 16x to 16x + 15, whose mean is 16x + 7.5. The
  // tolerance leaves room for the filter and rounding.
  for (int x = 0; x < 16; ++x) EXPECT_NEAR(PixelAt(*u, x, 0)[0], 16 * x + 7.5, 1.5) << x;
}

TEST(CanvasDrawingSession, DrawsAScaleEffectAtItsScaledSize) {
  // A 64 × 64 grid reduced by 1/16 (the supersampled face), over opaque black.
  const auto grid = Filled(64, 64, {40, 80, 120, 200});
  ScaleEffect effect;
  effect.Source = grid;
  effect.InterpolationMode = CanvasImageInterpolation::Cubic;
  // 64 × 0.0625 = 4, so the picture covers pixels 0 to 3 in both directions: (3, 3) is the last
  // one inside, (4, 4) lies just outside.
  effect.Scale = {0.0625f, 0.0625f};
  const auto t = Target(6, 6);
  auto s = t->CreateDrawingSession();
  s->Clear(Colors::Black);
  s->DrawImage(effect);
  s->Close();
  // Black adds nothing to the premultiplied colours, so they stay as they were, while alpha fills
  // up to 200 + 55 = 255.
  EXPECT_EQ(PixelAt(*t, 3, 3), (Px{40, 80, 120, 255}));
  EXPECT_EQ(PixelAt(*t, 4, 4), (Px{0, 0, 0, 255}));
  // A 1 × 1 placeholder stretched over a face with HighQualityCubic.
  const auto one = Filled(1, 1, {5, 6, 7, 255});
  effect.Source = one;
  effect.InterpolationMode = CanvasImageInterpolation::HighQualityCubic;
  effect.Scale = {300.0f, 300.0f};
  const auto face = Target(300, 300);
  auto s2 = face->CreateDrawingSession();
  s2->Clear(Colors::Transparent);
  s2->DrawImage(effect);
  s2->Close();
  const auto bytes = face->GetPixelBytes();
  // Each pixel, edges included, must keep the source colour: a filter that mixed in transparency
  // from beyond the 1 × 1 source would darken the rim.
  for (std::size_t i = 0; i < bytes->size(); i += 4)
    ASSERT_EQ(0, std::memcmp(bytes->data() + i, "\x05\x06\x07\xFF", 4)) << i / 4;
}

TEST(CanvasDrawingSession, RefusesToDrawATargetOntoItselfAndWorkAfterClose) {
  const auto t = Target(4, 4);
  auto s = t->CreateDrawingSession();
  // Reading a target waits for its open session to close, so a session that draws its own target
  // would wait for itself. It is refused instead, directly here and through an effect below.
  EXPECT_THROW(s->DrawImage(*t), platform::ArgumentError);
  ScaleEffect effect;
  effect.Source = t;
  EXPECT_THROW(s->DrawImage(effect), platform::ArgumentError);
  s->Close();
  EXPECT_THROW(s->Clear(Colors::Black), platform::PlatformError);
}

// A session holds the target's lock for writing until it is closed: readers on other
// threads wait, so they never see a half-drawn target.
TEST(CanvasDrawingSession, HoldsTheTargetLockUntilClosed) {
  const auto t = Target(4, 4);
  auto s = t->CreateDrawingSession();
  std::atomic<bool> readerDone{false};
  std::thread reader([&] {
    (void)t->GetPixelBytes();
    readerDone = true;
  });
  // Gives the reader time to reach the lock. A reader that starts late cannot fail the check; only
  // one that got past the lock can.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(readerDone.load());
  s->Clear(Colors::Red);
  // Must come before join: the reader finishes only once the session has released the lock.
  s->Close();
  reader.join();
  EXPECT_TRUE(readerDone.load());
  EXPECT_EQ(PixelAt(*t, 0, 0), (Px{0, 0, 255, 255}));
}

// The export copies finished faces into preview bitmaps on a pool thread while the
// user-interface thread draws them: every drawn picture is a whole one.
TEST(CanvasBitmap, CopyWhileDrawingNeverShowsAHalfCopiedPicture) {
  const int side = 64;
  const auto preview = Filled(side, side, {0, 0, 0, 255});
  // Two flat pictures that differ in each colour byte, so a mix of both is visible as unequal
  // pixels.
  const auto a = Filled(side, side, {10, 10, 10, 255});
  const auto b = Filled(side, side, {200, 200, 200, 255});
  std::atomic<bool> stop{false};
  std::thread copier([&] {
    for (int i = 0; !stop; ++i) preview->CopyPixelsFromBitmap(i % 2 ? *a : *b);
  });
  const auto screen = Target(side, side);
  for (int round = 0; round < 200; ++round) {
    auto s = screen->CreateDrawingSession();
    s->DrawImage(*preview);
    s->Close();
    const auto bytes = screen->GetPixelBytes();
    const std::uint8_t first = bytes->data()[0];
    // The value itself is open: 0, 10 or 200, depending on how far the copier got. It only has to
    // be the same across the picture, and blue alone is enough to tell the three apart.
    for (std::size_t i = 0; i < bytes->size(); i += 4) ASSERT_EQ(bytes->data()[i], first) << "round " << round;
  }
  stop = true;
  copier.join();
}

}  // namespace
}  // namespace orvane::graphics
