// The progress routine: percentages in single precision with halves to even, the
// bar's cap, the elapsed-time text, and what one progress item writes.
#include <QDateTime>

#include "AppTestSupport.h"
#include "app/PageText.h"
#include "engine/Face.h"

namespace orvane::app::testing {
namespace {

// One progress reading: pixels done and in total, the bar's maximum, and the whole number the bar
// should show.
struct PercentCase {
  std::int32_t processed, total;
  double maximum;
  std::int32_t shown;
};

class ProgressValueTest : public ::testing::TestWithParam<PercentCase> {};

// Chains the two steps as a bar needs them: the percentage from the pixel counts, then the rounded
// value held to the bar's maximum.
TEST_P(ProgressValueTest, RoundsHalvesToEvenAndCapsAtTheTruncatedMaximum) {
  const PercentCase& c = GetParam();
  EXPECT_EQ(ProgressValue(ProgressPercentage(c.processed, c.total), c.maximum), c.shown);
}

// Halves go to the even neighbour: 12.5 gives 12, 37.5 gives 38 and 0.5 gives 0. A float cannot
// hold 268435455 and rounds it to 268435456, so that ratio is exactly 1. A maximum of 99.9 is cut
// to 99, not rounded to 100, and matters only when the value exceeds it: 4 of 8 still shows 50. A
// total of 0 shows 0.
INSTANTIATE_TEST_SUITE_P(Cases, ProgressValueTest,
                         ::testing::Values(PercentCase{1, 8, 100, 12},   // 12.5
                                           PercentCase{3, 8, 100, 38},   // 37.5
                                           PercentCase{1, 200, 100, 0},  // 0.5
                                           PercentCase{2, 3, 100, 67},   // 66.67
                                           PercentCase{0, 1048576, 100, 0},
                                           PercentCase{268435455, 268435456, 100, 100},  // same float
                                           PercentCase{8, 8, 50, 50}, PercentCase{8, 8, 99.9, 99},
                                           PercentCase{4, 8, 99.9, 50}, PercentCase{5, 0, 100, 0}));

// An elapsed time in milliseconds and the text expected for it.
struct TimeCase {
  std::int64_t ms;
  const char* text;
};

class ElapsedTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ElapsedTimeTest, MinutesSecondsAndMilliseconds) { EXPECT_EQ(ElapsedTimeText(GetParam().ms), GetParam().text); }

// The part after the point is a count of milliseconds padded to two digits, not a decimal
// fraction: 5 ms gives "05" and 345 ms gives "345". Hours are dropped: 3725042 ms is 62 minutes, 5
// seconds and 42 ms, and shows as "02:05.42".
INSTANTIATE_TEST_SUITE_P(Cases, ElapsedTimeTest,
                         ::testing::Values(TimeCase{0, "00:00.00"}, TimeCase{5, "00:00.05"},
                                           TimeCase{12345, "00:12.345"}, TimeCase{12005, "00:12.05"},
                                           TimeCase{61005, "01:01.05"}, TimeCase{3725042, "02:05.42"}));

TEST(FileDetailsTest, SizeDirectoryAndDimensions) {
  // The decimal separator follows the process-wide default locale, so the test fixes it before
  // comparing any text.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const platform::DateTime when = std::chrono::system_clock::from_time_t(1700000000);
  // Picks the fourth line of the details, the one with the size.
  auto sizeLine = [&](std::uint64_t bytes) {
    return Lines(FileDetailsText("p.jpg", "/a/p.jpg", {8192, 4096}, bytes, when, when))[3];
  };
  EXPECT_EQ(sizeLine(1572864), "Size: 1.50 MB");
  // One MB is 1048576 bytes here, so 0.005 MB lies at 5242.88 bytes: 5242 rounds down to 0.00 and
  // 5243 up to 0.01.
  EXPECT_EQ(sizeLine(5242), "Size: 0.00 MB");
  EXPECT_EQ(sizeLine(5243), "Size: 0.01 MB");
  EXPECT_EQ(sizeLine(5ull << 30), "Size: 5120.00 MB");  // no grouping
  const auto lines = Lines(FileDetailsText("pano.jpg", "D:\\pano.jpg\\pano.jpg", {8192, 4096}, 1, when, when));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "File Name: pano.jpg");
  // The folder has the same name as the file, and both occurrences are gone from the path: what
  // remains is the drive with its backslash and the backslash that stood between the two names.
  EXPECT_EQ(lines[1], "Directory: D:\\\\");
  EXPECT_EQ(lines[2], "Dimensions: 8192 \u00D7 4096");
  EXPECT_EQ(lines[4], "Created: " + LocalDateTimeText(when));
  // An empty path leaves the label with nothing after it.
  EXPECT_EQ(Lines(FileDetailsText("p.jpg", "", {1, 1}, 1, when, when))[1], "Directory: ");
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(Lines(FileDetailsText("p.jpg", "/p.jpg", {1, 1}, 1572864, when, when))[3], "Size: 1,50 MB");
  // A culture whose time separator is ':' (the cultures with their own are a table of their own).
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const QDateTime local = QDateTime::fromSecsSinceEpoch(1700000000).toLocalTime();
  // Qt's pattern has fixed colons, so this comparison holds only under a locale that separates
  // times with a colon.
  EXPECT_EQ(LocalDateTimeText(when), local.toString("yyyy-MM-dd HH:mm:ss").toStdString());
  // Tests that run later in this process would otherwise inherit the locale set here.
  QLocale::setDefault(QLocale::system());
}

class ProgressItemTest : public AppFixture {};

TEST_F(ProgressItemTest, FillsEachFaceBarAndDetailsTextInExportOrder) {
  WriteSettings({});
  Launch();
  MainPageTestAccess page = Access();
  auto configuration = std::make_shared<engine::OutputConfiguration>();
  configuration->Naming("outputNamingItemDotLower");
  configuration->Encoding("outputEncodingItemPng");
  configuration->Size("outputSizeItemFixed1024");
  configuration->Filename("pano.jpg");
  // 16 × 16 pixels at 4 bytes each; the checks below never look at the pixel content.
  auto bitmap = graphics::CanvasBitmap::CreateFromBytes(*graphics::CanvasDevice::GetSharedDevice(),
                                                        platform::MakeByteArray(16 * 16 * 4), 16, 16,
                                                        graphics::DirectXPixelFormat::B8G8R8A8UIntNormalized);
  auto faces = std::make_shared<engine::FaceList>();
  // The position in this list picks the bar and details text that a face writes to, so the order
  // must match the page's.
  const char* names[] = {"front", "right", "back", "left", "up", "down"};
  for (const char* name : names) faces->push_back(std::make_shared<engine::Face>(name, 0, 0, bitmap, *configuration));
  (*faces)[0]->TotalPixels(8);
  (*faces)[0]->ProcessedPixels(3);
  (*faces)[0]->ProcessingTime(12345);
  (*faces)[1]->TotalPixels(8);
  (*faces)[1]->ProcessedPixels(8);
  (*faces)[1]->ProcessingTime(61005);
  // A maximum below 100 shows the cap at work: the second face is finished, yet its bar stops at
  // 50.
  page.FaceBars()[1]->Maximum(50);
  page.UpdateProgress(engine::UpdateStatusEventArgs(faces));
  // 3 of 8 pixels is 37.5 percent, which rounds to the even 38.
  EXPECT_EQ(page.FaceBars()[0]->Value(), 38);
  EXPECT_EQ(page.FaceBars()[1]->Value(), 50);
  // No pixel counts were set for this face, and its bar stays at 0.
  EXPECT_EQ(page.FaceBars()[2]->Value(), 0);
  EXPECT_EQ(page.FaceDetails()[0]->Text(),
            (*faces)[0]->FileName() + "\n" + (*faces)[0]->Dimensions() + " \u00B7 00:12.345");
  EXPECT_EQ(page.FaceDetails()[1]->Text(),
            (*faces)[1]->FileName() + "\n" + (*faces)[1]->Dimensions() + " \u00B7 01:01.05");
  EXPECT_EQ(Lines(page.FaceDetails()[5]->Text())[0], (*faces)[5]->FileName());
  // The checks above compare against the faces' own file names; this one ties index 0 to the front
  // face.
  EXPECT_NE((*faces)[0]->FileName().find("front"), std::string::npos);
}

}  // namespace
}  // namespace orvane::app::testing
