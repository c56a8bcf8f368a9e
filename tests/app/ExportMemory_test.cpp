// Twenty exports in a row in one page, some of them cancelled part-way, must not
// make the process grow: every export makes six new preview bitmaps, a render
// target, a renderer and six encoded files, and all of it must go again.
#include <QImage>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "AppTestSupport.h"
#include "support/TestEnvironment.h"
#include "xaml/MessageDialog.h"

namespace orvane::app::testing {
namespace {

namespace fs = std::filesystem;

// The resident set in bytes, from /proc/self/statm (its second field, in pages).
std::int64_t ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
}

class ExportMemoryTest : public AppFixture {};

TEST_F(ExportMemoryTest, TwentyExportsWithCancelsLeaveTheResidentSetFlat) {
  LaunchWithEmptySettings();
  if (HasFatalFailure()) return;
  MainPageTestAccess page = Access();
  const fs::path dir = orvane::testing::MakeTempDir("memory");
  const fs::path source = dir / "pano.png";
  QImage image(1024, 512, QImage::Format_RGB32);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) image.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
  ASSERT_TRUE(image.save(QString::fromStdString(source.string())));
  PickSource(source);
  const fs::path output = dir / "out";
  fs::create_directories(output);
  PickFolder(output);
  Select(page.Size(), "outputSizeItemFixed1024");

  std::int64_t afterFifth = 0, afterTwentieth = 0;
  int cancelled = 0;
  for (int i = 1; i <= 20; ++i) {
    // Exports 2, 7, 12, 17 are cancelled while their previews are prepared, exports
    // 3, 8, 13, 18 during their first face on a grid of 16384 (supersampled); the
    // others run to their end on a grid of 1024, so the fifth and the twentieth
    // leave the same kind of export behind them.
    const bool cancelAtOnce = i % 5 == 2, cancelInTheFirstFace = i % 5 == 3;
    page.Supersample().IsOn(cancelAtOnce || cancelInTheFirstFace);
    Hold placeholder;
    HoldFacePlaceholder(placeholder);
    page.Generate().click();
    ASSERT_TRUE(page.ExportRunning());
    ASSERT_EQ(placeholder.Reached(), 1);
    if (cancelAtOnce) {
      page.Cancel().click();
      ++cancelled;
    }
    placeholder.Release();
    if (cancelInTheFirstFace) {
      ASSERT_TRUE(WaitUntil([&] { return page.FaceBars()[0]->Value() > 0 || !page.ExportRunning(); }));
      page.Cancel().click();
      ++cancelled;
    }
    ASSERT_TRUE(WaitUntil([&] { return !page.ExportRunning(); }));
    ASSERT_TRUE(xaml::MessageDialog::OpenDialogs().empty());
    ASSERT_EQ(Lines(page.Log().Text()).back(), "Done for now.") << "export " << i;
    Drain();
    if (i == 5) afterFifth = ResidentBytes();
    if (i == 20) afterTwentieth = ResidentBytes();
  }
  EXPECT_EQ(cancelled, 8);
  std::printf("resident after export 5: %.1f MiB, after export 20: %.1f MiB\n", afterFifth / 1048576.0,
              afterTwentieth / 1048576.0);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine (256 MiB by default), so the
  // resident set grows by design; the exports above still ran under its checks.
#else
  // Each export makes about 50 MiB of bitmaps and buffers (six 1024² previews, a
  // render target, the encoders); a leak of any of them over fifteen exports
  // would be hundreds of MiB.
  EXPECT_LT(afterTwentieth - afterFifth, std::int64_t{64} << 20)
      << "after export 5: " << afterFifth << " bytes, after export 20: " << afterTwentieth << " bytes";
#endif
}

}  // namespace
}  // namespace orvane::app::testing
