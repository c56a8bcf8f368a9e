// The road of one export, driven as a user would: pick a panorama and a folder
// through the picker seam, set the options, click generate, and let the event loop
// run until the export ends.
#include <sys/mount.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QMessageBox>

#include <filesystem>
#include <fstream>

#include "AppTestSupport.h"
#include "support/TestEnvironment.h"
#include "xaml/MessageDialog.h"

namespace orvane::app::testing {
namespace {

namespace fs = std::filesystem;

// A panorama whose faces tell themselves apart by the colour at their centre:
// front red (the left and right edges), back blue (the middle), the two sides green
// and yellow, up white (the top third), down black (the bottom third).
void WritePanorama(const fs::path& path, int width) {
  const int height = width / 2;
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      QRgb c;
      if (y < height / 3)
        c = qRgb(255, 255, 255);
      else if (y >= height * 2 / 3)
        c = qRgb(0, 0, 0);
      else if (x < width / 8 || x >= width * 7 / 8)
        c = qRgb(255, 0, 0);
      else if (x < width * 3 / 8)
        c = qRgb(0, 255, 0);
      else if (x < width * 5 / 8)
        c = qRgb(0, 0, 255);
      else
        c = qRgb(255, 255, 0);
      image.setPixel(x, y, c);
    }
  ASSERT_TRUE(image.save(QString::fromStdString(path.string())));
}

class ExportTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    LaunchWithEmptySettings();
    if (HasFatalFailure()) return;
    dir = orvane::testing::MakeTempDir("export");
    source = dir / "pano.png";
    WritePanorama(source, 1024);
    output = dir / "out";
    fs::create_directories(output);
  }

  static QColor Centre(const fs::path& file) {
    QImage image(QString::fromStdString(file.string()));
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
  }

  fs::path dir, source, output;
};

TEST_F(ExportTest, ExportsTheSixFacesAndKeepsTheSettings) {
  PickSource(source);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].fileTypeFilter, (std::vector<std::string>{".jpg", ".jpeg", ".png", ".bmp"}));
  EXPECT_EQ(requests[0].viewMode, xaml::PickerViewMode::Thumbnail);
  EXPECT_EQ(requests[0].startLocation, xaml::PickerLocationId::PicturesLibrary);
  MainPageTestAccess page = Access();
  EXPECT_EQ(page.SourcePath().Text(), source.string());
  EXPECT_TRUE(page.SourcePath().IsEnabled());
  ASSERT_NE(Page()->bitmapImage, nullptr);
  EXPECT_EQ(Page()->bitmapBytes->size(), 1024u * 512u * 4u);
  const auto details = Lines(page.SourceInformation().Text());
  ASSERT_EQ(details.size(), 6u);
  EXPECT_EQ(details[0], "File Name: pano.png");
  EXPECT_EQ(details[1], "Directory: " + dir.string() + "/");
  EXPECT_EQ(details[2], "Dimensions: 1024 \u00D7 512");

  PickFolder(output);
  EXPECT_EQ(requests.back().fileTypeFilter, (std::vector<std::string>{"*"}));
  EXPECT_EQ(page.FolderPath().Text(), output.string());
  Select(page.Naming(), "outputNamingItemUnderscore");
  Select(page.Size(), "outputSizeItemFixed512");
  Select(page.Encoding(), "outputEncodingItemPng");
  page.Supersample().IsOn(false);
  page.Invert().IsOn(false);

  Hold placeholder;
  HoldFacePlaceholder(placeholder);
  page.Generate().click();
  EXPECT_TRUE(page.ExportRunning());
  EXPECT_EQ(page.Cancel().Visibility(), xaml::Visibility::Visible);
  EXPECT_EQ(page.Generate().Visibility(), xaml::Visibility::Collapsed);
  placeholder.Release();
  WaitForExportEnd();

  const auto lines = Lines(page.Log().Text());
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  const auto attempt = at("Attempting to load file, pano.png.");
  const auto loaded = at("pano.png loaded, rendering preview.");
  const auto begin = at("Beginning face generation and file export.");
  const auto exported = at("Files have been exported to " + output.string() + ".");
  const auto done = at("Done for now.");
  ASSERT_LT(done, static_cast<long>(lines.size()));
  EXPECT_LT(attempt, loaded);
  EXPECT_LT(loaded, begin);
  EXPECT_LT(begin, exported);
  EXPECT_EQ(exported + 1, done);

  // The six files, each 512 pixels square, facing the right way.
  const std::map<std::string, QColor> expected{{"front", QColor(255, 0, 0)},
                                               {"back", QColor(0, 0, 255)},
                                               {"up", QColor(255, 255, 255)},
                                               {"down", QColor(0, 0, 0)}};
  for (const char* face : {"front", "right", "back", "left", "up", "down"}) {
    const fs::path file = output / ("pano_" + std::string(face) + ".png");
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(QImage(QString::fromStdString(file.string())).size(), QSize(512, 512)) << face;
    if (expected.count(face)) {
      EXPECT_EQ(Centre(file), expected.at(face)) << face;
    }
  }
  const QColor left = Centre(output / "pano_left.png");
  const QColor right = Centre(output / "pano_right.png");
  EXPECT_TRUE((left == QColor(0, 255, 0) && right == QColor(255, 255, 0)) ||
              (left == QColor(255, 255, 0) && right == QColor(0, 255, 0)));

  // Every bar at 100, every details text names its file, and the idle view.
  ASSERT_TRUE(WaitUntil([&] {
    const auto bars = page.FaceBars();
    return std::all_of(bars.begin(), bars.end(), [](auto* b) { return b->Value() == 100; });
  }));
  const char* faceOrder[] = {"front", "right", "back", "left", "up", "down"};
  for (int i = 0; i < 6; ++i) {
    const auto text = Lines(page.FaceDetails()[i]->Text());
    ASSERT_EQ(text.size(), 2u);
    EXPECT_EQ(text[0], "pano_" + std::string(faceOrder[i]) + ".png");
    EXPECT_NE(text[1].find(" \u00B7 "), std::string::npos) << text[1];
  }
  EXPECT_EQ(page.Generate().Visibility(), xaml::Visibility::Visible);
  EXPECT_EQ(page.Cancel().Visibility(), xaml::Visibility::Collapsed);
  EXPECT_EQ(page.FaceCanvases()[0]->Visibility(), xaml::Visibility::Visible);

  // The preview bitmaps hold the faces; the canvases draw them.
  ASSERT_NE(page.FaceBitmap(kFront), nullptr);
  EXPECT_EQ(page.FaceBitmap(kFront)->SizeInPixels(), (graphics::BitmapSize{512, 512}));

  // The settings are stored: a new page restores them.
  Launch();  // the same page; build a new application to read them afresh
  xaml::Application::Shutdown();
  platform::ApplicationData::ResetCurrent();
  xaml::Application::Initialize([](xaml::ApplicationInitializationCallbackParams&) { new App(); });
  Launch();
  ASSERT_NE(Page(), nullptr);
  EXPECT_EQ(Access().Naming().SelectedItem()->Name(), "outputNamingItemUnderscore");
  EXPECT_EQ(Access().Size().SelectedItem()->Name(), "outputSizeItemFixed512");
  EXPECT_FALSE(Access().Supersample().IsOn());
}

TEST_F(ExportTest, InvertSwapsTheNamesOfLeftAndRight) {
  PickSource(source);
  PickFolder(output);
  MainPageTestAccess page = Access();
  Select(page.Naming(), "outputNamingItemFaceOnly");
  Select(page.Size(), "outputSizeItemNative");  // 256
  Select(page.Encoding(), "outputEncodingItemJpg");
  page.Generate().click();
  WaitForExportEnd();
  const QColor left = Centre(output / "left.jpg");
  const QColor right = Centre(output / "right.jpg");
  EXPECT_EQ(QImage(QString::fromStdString((output / "front.jpg").string())).size(), QSize(256, 256));
  page.Invert().IsOn(true);
  page.Generate().click();
  WaitForExportEnd();
  // JPEG: compare loosely.
  auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
           std::abs(a.blue() - b.blue()) < 24;
  };
  EXPECT_TRUE(near(Centre(output / "left.jpg"), right));
  EXPECT_TRUE(near(Centre(output / "right.jpg"), left));
}

TEST_F(ExportTest, ValidationMarksWhatIsMissing) {
  MainPageTestAccess page = Access();
  const std::string log = page.Log().Text();
  const auto draws = page.SourceCanvas().DrawCount();
  page.Generate().click();
  EXPECT_FALSE(page.ExportRunning());
  EXPECT_NE(page.SourcePath().BorderBrush(), nullptr);
  EXPECT_NE(page.FolderPath().BorderBrush(), nullptr);
  Drain();
  EXPECT_EQ(page.Log().Text(), log);
  EXPECT_EQ(page.SourceCanvas().DrawCount(), draws);
  PickSource(source);  // clears the source's red border
  EXPECT_EQ(page.SourcePath().BorderBrush(), nullptr);
  page.Generate().click();
  EXPECT_EQ(page.SourcePath().BorderBrush(), nullptr);
  EXPECT_NE(page.FolderPath().BorderBrush(), nullptr);
  // A cancelled folder pick changes nothing, the red border included.
  Answer(std::nullopt);
  page.FolderPicker().click();
  ASSERT_TRUE(WaitUntil([&] { return requests.size() == 2; }));
  Drain();
  EXPECT_NE(page.FolderPath().BorderBrush(), nullptr);
  EXPECT_EQ(Page()->outputFolder, nullptr);
  // A cancelled file pick logs nothing and keeps the source.
  const std::string before = page.Log().Text();
  const auto held = Page()->bitmapImage;
  page.SourcePicker().click();
  ASSERT_TRUE(WaitUntil([&] { return requests.size() == 3; }));
  Drain();
  EXPECT_EQ(page.Log().Text(), before);
  EXPECT_EQ(Page()->bitmapImage, held);
}

// A cancel that comes while the face previews are still being prepared (before the
// renderer exists) stops this export: no face file, the source preview stays, and
// the export still ends with its completion lines.
TEST_F(ExportTest, ACancelDuringThePreviewPreparationStopsTheExport) {
  PickSource(source);
  PickFolder(output);
  MainPageTestAccess page = Access();
  Select(page.Naming(), "outputNamingItemFaceOnly");
  Select(page.Size(), "outputSizeItemFixed512");
  Hold placeholder;
  HoldFacePlaceholder(placeholder);
  page.Generate().click();
  ASSERT_TRUE(page.ExportRunning());
  ASSERT_EQ(placeholder.Reached(), 1);  // the preparation waits for its placeholder
  page.Cancel().click();
  placeholder.Release();
  WaitForExportEnd();
  EXPECT_TRUE(LogHas("Done for now."));
  EXPECT_EQ(page.FaceCanvases()[0]->Visibility(), xaml::Visibility::Collapsed);
  EXPECT_EQ(page.SourceCanvas().Visibility(), xaml::Visibility::Visible);
  EXPECT_TRUE(page.Generate().IsEnabled());
  for (const char* face : {"front", "right", "back", "left", "up", "down"})
    EXPECT_FALSE(fs::exists(output / (std::string(face) + ".png"))) << face;
}

TEST_F(ExportTest, CancelStopsTheExportAndTheNextOneRunsNormally) {
  PickSource(source);
  PickFolder(output);
  MainPageTestAccess page = Access();
  Select(page.Naming(), "outputNamingItemDotLower");
  Select(page.Size(), "outputSizeItemFixed1024");
  page.Supersample().IsOn(true);  // grids of 16384: the first face takes a while
  // Cancel from the first progress item of the first face, while the pool task is
  // still rendering: that moment does not depend on how fast the machine samples.
  // What the page shows is checked right there, in the same handler: once the
  // token is set the export may wind down within the next batch of events.
  bool clicked = false;
  bool runningAtCancel = false;
  xaml::Visibility faceCanvas{}, faceBar{}, sourceCanvas{}, sourceInformation{}, generate{};
  bool generateEnabled = false;
  std::shared_ptr<platform::CancellationTokenSource> cancelled, afterSecondClick;
  QObject::connect(page.FaceBars()[0], &QProgressBar::valueChanged, [&] {
    if (clicked || !page.Rendering() || page.FaceBars()[0]->Value() <= 0) return;
    clicked = true;
    page.Cancel().click();
    runningAtCancel = page.ExportRunning();
    faceCanvas = page.FaceCanvases()[0]->Visibility();
    faceBar = page.FaceBars()[0]->Visibility();
    sourceCanvas = page.SourceCanvas().Visibility();
    sourceInformation = page.SourceInformation().Visibility();
    generate = page.Generate().Visibility();
    generateEnabled = page.Generate().IsEnabled();
    // A click while it winds down starts nothing.
    cancelled = page.CancellationSource();
    page.Generate().click();
    afterSecondClick = page.CancellationSource();
  });
  page.Generate().click();
  ASSERT_TRUE(WaitUntil([&] { return clicked || !page.ExportRunning(); }));
  ASSERT_TRUE(clicked);
  EXPECT_TRUE(runningAtCancel);
  // At once: the source preview and the generate button.
  EXPECT_EQ(faceCanvas, xaml::Visibility::Collapsed);
  EXPECT_EQ(faceBar, xaml::Visibility::Collapsed);
  EXPECT_EQ(sourceCanvas, xaml::Visibility::Visible);
  EXPECT_EQ(sourceInformation, xaml::Visibility::Visible);
  EXPECT_EQ(generate, xaml::Visibility::Visible);
  EXPECT_TRUE(generateEnabled);
  EXPECT_EQ(afterSecondClick, cancelled);
  EXPECT_EQ(LogCount("Beginning face generation and file export."), 1);
  WaitForExportEnd();
  EXPECT_TRUE(LogHas("Files have been exported to " + output.string() + "."));
  EXPECT_TRUE(LogHas("Done for now."));
  // The faces written before the cancel are a prefix of the face order; the face
  // under way when it came, and every later one, has no file.
  const char* order[] = {"front", "right", "back", "left", "up", "down"};
  int written = 0;
  while (written < 6 && fs::exists(output / ("pano." + std::string(order[written]) + ".png"))) ++written;
  EXPECT_LT(written, 6);
  for (int i = written; i < 6; ++i) EXPECT_FALSE(fs::exists(output / ("pano." + std::string(order[i]) + ".png"))) << i;

  // The next export gets a new cancellation source and runs to its end.
  page.Supersample().IsOn(false);
  Select(page.Size(), "outputSizeItemFixed512");
  page.Generate().click();
  WaitForExportEnd();
  EXPECT_NE(page.CancellationSource(), cancelled);
  EXPECT_EQ(LogCount("Done for now."), 2);
  for (const char* face : {"front", "right", "back", "left", "up", "down"})
    EXPECT_TRUE(fs::exists(output / ("pano." + std::string(face) + ".png"))) << face;
}

TEST_F(ExportTest, TheUserInterfaceThreadStaysFreeDuringAnExport) {
  PickSource(source);
  PickFolder(output);
  MainPageTestAccess page = Access();
  Select(page.Size(), "outputSizeItemFixed1024");
  page.Supersample().IsOn(true);  // grids of 16384
  // Counted at the moment each event is handled on the user-interface thread, so
  // the test does not depend on how often it polls or how fast the faces are made.
  int ticksWhileRendering = 0;
  int progressWhileRendering = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (page.Rendering()) ++ticksWhileRendering;
  });
  for (xaml::ProgressBar* bar : page.FaceBars())
    QObject::connect(bar, &QProgressBar::valueChanged, [&] {
      if (page.Rendering()) ++progressWhileRendering;
    });
  timer.start(1);
  page.Generate().click();
  ASSERT_TRUE(WaitUntil([&] { return !page.ExportRunning(); }));
  timer.stop();
  EXPECT_GT(progressWhileRendering, 0);  // progress items arrive while the faces are made
  EXPECT_GT(ticksWhileRendering, 0);     // and the timer keeps firing meanwhile
  EXPECT_TRUE(LogHas("Done for now."));
}

TEST_F(ExportTest, ADamagedSourceIsReportedAndTheEarlierOneStays) {
  PickSource(source);
  const auto held = Page()->bitmapImage;
  const std::string details = Access().SourceInformation().Text();
  const fs::path bad = dir / "broken.png";
  std::ofstream(bad) << "this is not an image";
  Answer(bad.string());
  Access().SourcePicker().click();
  const std::string message =
      "Failed to load broken.png. Sorry about that. Likely, one of two issues has occurred: (1) the image source is "
      "larger than 16384 pixels wide or (2) the application ran out of memory.";
  ASSERT_TRUE(WaitUntil([&] { return !xaml::MessageDialog::OpenDialogs().empty(); }));
  auto dialogs = xaml::MessageDialog::OpenDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0]->text().toStdString(), message);
  EXPECT_TRUE(LogHas("Attempting to load file, broken.png."));
  EXPECT_EQ(Lines(Access().Log().Text()).back(), message);
  dialogs[0]->done(0);
  ASSERT_TRUE(WaitUntil([&] { return xaml::MessageDialog::OpenDialogs().empty(); }));
  EXPECT_EQ(Page()->bitmapImage, held);
  EXPECT_EQ(Access().SourceInformation().Text(), details);
  EXPECT_EQ(Access().SourcePath().Text(), bad.string());
  EXPECT_EQ(Access().Configuration()->Filename(), "pano.png");
}

TEST_F(ExportTest, APanoramaWiderThanTheDeviceAllowsIsRefused) {
  graphics::CanvasDevice::SetSharedDevice(graphics::CanvasDevice::Create(512));
  Answer(source.string());
  Access().SourcePicker().click();
  ASSERT_TRUE(WaitUntil([&] { return !xaml::MessageDialog::OpenDialogs().empty(); }));
  EXPECT_NE(Lines(Access().Log().Text()).back().find("larger than 512 pixels wide"), std::string::npos);
  xaml::MessageDialog::OpenDialogs()[0]->done(0);
  ASSERT_TRUE(WaitUntil([&] { return xaml::MessageDialog::OpenDialogs().empty(); }));
  EXPECT_EQ(Page()->bitmapImage, nullptr);
}

TEST_F(ExportTest, AFaceSizeAboveTheDeviceMaximumIsRefusedBeforeAnythingIsWritten) {
  PickSource(source);
  PickFolder(output);
  graphics::CanvasDevice::SetSharedDevice(graphics::CanvasDevice::Create(1024));
  Select(Access().Size(), "outputSizeItemFixed2048");
  Access().Generate().click();
  ASSERT_TRUE(WaitUntil([&] { return !xaml::MessageDialog::OpenDialogs().empty(); }));
  EXPECT_NE(Lines(Access().Log().Text()).back().find("2048 pixels is larger than the graphics device allows"),
            std::string::npos);
  EXPECT_EQ(Access().Generate().Visibility(), xaml::Visibility::Collapsed);
  xaml::MessageDialog::OpenDialogs()[0]->done(0);
  WaitForExportEnd();
  EXPECT_EQ(Access().Generate().Visibility(), xaml::Visibility::Visible);
  EXPECT_TRUE(fs::is_empty(output));
  EXPECT_FALSE(LogHas("Done for now."));
}

TEST_F(ExportTest, ALockedFaceFileIsReportedInTheLogAndADialog) {
  const fs::path locked = dir / "locked";
  fs::create_directories(locked);
  if (mount("tmpfs", locked.c_str(), "tmpfs", 0, "size=16m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  std::ofstream(locked / "pano.front.png") << "old";
  if (mount(nullptr, locked.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    umount(locked.c_str());
    GTEST_SKIP() << "cannot remount read-only";
  }
  PickSource(source);
  PickFolder(locked);
  Select(Access().Naming(), "outputNamingItemDotLower");
  Select(Access().Size(), "outputSizeItemFixed512");
  Access().Generate().click();
  const std::string message =
      "One or more face output files are locked. Can't export. Is the file selected in Explorer or open in Photoshop?";
  ASSERT_TRUE(WaitUntil([&] { return !xaml::MessageDialog::OpenDialogs().empty(); }));
  EXPECT_EQ(xaml::MessageDialog::OpenDialogs()[0]->text().toStdString(), message);
  EXPECT_EQ(Lines(Access().Log().Text()).back(), message);
  EXPECT_EQ(Access().Generate().Visibility(), xaml::Visibility::Collapsed);  // only after the dialog
  xaml::MessageDialog::OpenDialogs()[0]->done(0);
  WaitForExportEnd();
  EXPECT_EQ(Access().Generate().Visibility(), xaml::Visibility::Visible);
  EXPECT_FALSE(LogHas("Done for now."));
  EXPECT_FALSE(LogHas("Files have been exported to " + locked.string() + "."));
  umount(locked.c_str());
}

}  // namespace
}  // namespace orvane::app::testing
