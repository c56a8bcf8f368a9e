// What the source canvas and the six face canvases draw.
#include <QColor>

#include "AppTestSupport.h"
#include "platform/ByteBuffer.h"

namespace orvane::app::testing {
namespace {

// Checks what the page paints by comparing pixels of canvas snapshots with known colours. The
// fixture launches the page with empty settings and returns once the source canvas has drawn, so
// every test starts with the placeholder loaded and the face canvases still collapsed. A test then
// puts a solid bitmap where the page looks for one, forces a draw through Redraw and reads the
// snapshot.
class CanvasTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    LaunchWithEmptySettings();
    if (HasFatalFailure()) return;
  }

  // Redraws a canvas and waits for its Draw.
  void Redraw(xaml::CanvasControl& canvas) {
    // The count is read before Invalidate, so only a later draw ends the wait. The canvas must be
    // visible: a collapsed one holds its draw back, and the wait would run to its safety net and
    // fail.
    const auto before = canvas.DrawCount();
    canvas.Invalidate();
    ASSERT_TRUE(WaitUntil([&] { return canvas.DrawCount() > before; }));
  }

  // The colour arguments follow the byte order of the pixel format, blue first: Solid(4, 255, 0,
  // 0, 255) is opaque blue, not red.
  static std::shared_ptr<graphics::CanvasBitmap> Solid(int side, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                                                       std::uint8_t a) {
    auto bytes = platform::MakeByteArray(static_cast<std::size_t>(side) * side * 4);
    for (std::size_t i = 0; i < bytes->size(); i += 4) {
      bytes->data()[i] = b;
      bytes->data()[i + 1] = g;
      bytes->data()[i + 2] = r;
      bytes->data()[i + 3] = a;
    }
    return graphics::CanvasBitmap::CreateFromBytes(*graphics::CanvasDevice::GetSharedDevice(), bytes, side, side,
                                                   graphics::DirectXPixelFormat::B8G8R8A8UIntNormalized);
  }
};

TEST_F(CanvasTest, TheSourceCanvasShowsThePlaceholderAndLogsEachDrawWithoutASource) {
  MainPageTestAccess page = Access();
  ASSERT_NE(page.Preview(), nullptr);  // loaded before the first draw
  const std::string line = "Maximum Direct2d source dimension is 16384 pixels.";
  auto count = [&] {
    auto lines = Lines(page.Log().Text());
    return std::count(lines.begin(), lines.end(), line);
  };
  // Exactly one draw has happened since launch, the one the fixture waited for; the two redraws
  // below bring the count to three.
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(Lines(page.Log().Text()).back(), line);
  Redraw(page.SourceCanvas());
  Redraw(page.SourceCanvas());
  EXPECT_EQ(count(), 3);
  // The placeholder sits unscaled at the top-left corner.
  const QImage shown = page.SourceCanvas().Snapshot();
  const auto size = page.Preview()->SizeInPixels();
  ASSERT_EQ(shown.size(), QSize(800, 400));
  const QImage placeholder = QImage(":/Assets/2x1.png").convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ASSERT_EQ(placeholder.size(), QSize(static_cast<int>(size.Width), static_cast<int>(size.Height)));
  for (QPoint p : {QPoint(0, 0), QPoint(400, 200), QPoint(799, 399), QPoint(123, 45)})
    EXPECT_EQ(shown.pixel(p), placeholder.pixel(p)) << p.x() << "," << p.y();
}

TEST_F(CanvasTest, TheSourceCanvasDrawsTheSourceStretchedAndLogsNothing) {
  MainPageTestAccess page = Access();
  Page()->bitmapImage = Solid(8, 0, 200, 0, 255);  // opaque green
  const std::string log = page.Log().Text();
  Redraw(page.SourceCanvas());
  EXPECT_EQ(page.Log().Text(), log);
  const QImage shown = page.SourceCanvas().Snapshot();
  // The 8 by 8 bitmap covers the 800 by 400 canvas only if it is stretched; unscaled, it would
  // leave (799, 399) without green.
  for (QPoint p : {QPoint(0, 0), QPoint(799, 399), QPoint(400, 10)}) EXPECT_EQ(shown.pixel(p), qRgba(0, 200, 0, 255));
}

TEST_F(CanvasTest, FaceCanvasesWithoutABitmapShowAGrayOutline) {
  MainPageTestAccess page = Access();
  page.HideCanvases();
  page.ShowFaceCanvases();
  for (auto* canvas : page.FaceCanvases()) Redraw(*canvas);
  for (auto* canvas : page.FaceCanvases()) {
    const QImage shown = canvas->Snapshot();
    ASSERT_EQ(shown.size(), QSize(190, 190));
    // The one-unit stroke is centred on the rectangle's edge, so the edge pixels
    // are Gray at partial coverage.
    for (QPoint p : {QPoint(0, 0), QPoint(90, 0), QPoint(0, 90), QPoint(189, 95), QPoint(95, 189)}) {
      // The partial coverage ends up in alpha, while the colour channels read back as full Gray,
      // 128 each.
      const QColor c = shown.pixelColor(p);
      EXPECT_GT(c.alpha(), 0) << canvas->Name() << " " << p.x() << "," << p.y();
      EXPECT_EQ(c.red(), 128);
      EXPECT_EQ(c.green(), 128);
      EXPECT_EQ(c.blue(), 128);
    }
    EXPECT_EQ(shown.pixelColor(90, 90).alpha(), 0) << canvas->Name();  // inside: transparent
    // Half of the one-unit stroke lies inside the edge, reaching 0.5, so the column at x = 1 is
    // already clear.
    EXPECT_EQ(shown.pixelColor(1, 90).alpha(), 0) << canvas->Name();
  }
}

TEST_F(CanvasTest, EachFaceCanvasShowsItsOwnBitmapOverRed) {
  MainPageTestAccess page = Access();
  page.HideCanvases();
  page.ShowFaceCanvases();
  // FaceBitmap returns a reference to the page's own pointer, so the assignment changes what the
  // next draw finds.
  page.FaceBitmap(kFront) = Solid(4, 0, 0, 0, 0);  // fully transparent: the red shows
  page.FaceBitmap(kLeft) = Solid(4, 0, 255, 0, 255);
  page.FaceBitmap(kRight) = Solid(4, 255, 0, 0, 255);
  page.InvalidateUI();
  const auto canvases = page.FaceCanvases();  // front, right, back, left, up, down
  for (auto* canvas : canvases) Redraw(*canvas);
  EXPECT_EQ(canvases[0]->Snapshot().pixel(90, 90), qRgba(230, 0, 0, 255));
  EXPECT_EQ(canvases[0]->Snapshot().pixel(0, 0), qRgba(230, 0, 0, 255));
  EXPECT_EQ(canvases[3]->Snapshot().pixel(90, 90), qRgba(0, 255, 0, 255));  // left
  EXPECT_EQ(canvases[1]->Snapshot().pixel(90, 90), qRgba(0, 0, 255, 255));  // right
  EXPECT_EQ(qAlpha(canvases[2]->Snapshot().pixel(90, 90)), 0);              // back: no bitmap yet
  // A bitmap assigned between two draws is seen by the second.
  page.FaceBitmap(kBack) = Solid(4, 255, 255, 255, 255);
  Redraw(*canvases[2]);
  EXPECT_EQ(canvases[2]->Snapshot().pixel(90, 90), qRgba(255, 255, 255, 255));
}

TEST_F(CanvasTest, CollapsedCanvasesDoNotDraw) {
  MainPageTestAccess page = Access();
  xaml::CanvasControl& front = *page.FaceCanvases()[0];
  const auto before = front.DrawCount();
  front.Invalidate();
  // A draw that must not happen cannot be waited for, so the event loop gets ten turns in which a
  // wrong one would show.
  Drain(10);
  EXPECT_EQ(front.DrawCount(), before);
  page.ShowFaceCanvases();  // shown: the pending draw happens
  ASSERT_TRUE(WaitUntil([&] { return front.DrawCount() > before; }));
}

}  // namespace
}  // namespace orvane::app::testing
