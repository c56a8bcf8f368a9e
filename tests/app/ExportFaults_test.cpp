// What the page does when the output goes wrong under an export: the folder
// vanishes, the disk fills up, the folder may not be written, a folder is in the
// way of a face file. Each time the face being written fails and leaves nothing
// behind (no partial file, no temporary), the faces written before it stay, the
// log and one dialog say what happened with the system's own words, and the page
// is idle again, ready for an export that works.
#include <QImage>
#include <QMessageBox>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "../platform/FileFaults.h"
#include "AppTestSupport.h"
#include "support/TestEnvironment.h"
#include "xaml/MessageDialog.h"

namespace orvane::app::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockedMessage =
    "One or more face output files are locked. Can't export. Is the file selected in Explorer or open in Photoshop?";
constexpr const char* kFaces[6] = {"front", "right", "back", "left", "up", "down"};

// Noise: faces that hardly compress, so a few of them fill a small disk.
void WriteNoisePanorama(const fs::path& path, int width) {
  QImage image(width, width / 2, QImage::Format_RGB32);
  std::mt19937 random(7);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) row[x] = 0xFF000000u | (random() & 0xFFFFFFu);
  }
  ASSERT_TRUE(image.save(QString::fromStdString(path.string())));
}

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ExportFaultsFixture : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    LaunchWithEmptySettings();
    if (HasFatalFailure()) return;
    dir = orvane::testing::MakeTempDir("faults");
    output = dir / "out";
    fs::create_directories(output);
  }

  // The idle page after an export: generate shown and enabled, cancel hidden.
  void ExpectIdle() {
    MainPageTestAccess page = Access();
    EXPECT_FALSE(page.ExportRunning());
    EXPECT_EQ(page.Generate().Visibility(), xaml::Visibility::Visible);
    EXPECT_TRUE(page.Generate().IsEnabled());
    EXPECT_EQ(page.Cancel().Visibility(), xaml::Visibility::Collapsed);
  }
  // An export to a sound folder now works: the fault left nothing stuck.
  void ExpectAWorkingExport() {
    const fs::path fresh = dir / "fresh";
    fs::create_directories(fresh);
    PickFolder(fresh);
    Access().Supersample().IsOn(false);
    Access().Generate().click();
    WaitForExportEnd();
    EXPECT_TRUE(xaml::MessageDialog::OpenDialogs().empty());
    EXPECT_EQ(Lines(Access().Log().Text()).back(), "Done for now.");
    EXPECT_EQ(Entries(fresh).size(), 6u);
  }

  fs::path dir, output;
};

struct OutputFault {
  const char* label;
  // Breaks the output folder before the export; a non-empty result skips the test
  // (what it says cannot be done by this user on this machine).
  std::function<std::string(const fs::path& output, std::vector<std::function<void()>>& undo)> before = nullptr;
  // Breaks it once the export has begun, before its first face, when set.
  std::function<void(const fs::path& output)> during = nullptr;
  // The report: the lock message, or an error naming the face file and holding
  // the system's text.
  bool locked = false;
  const char* systemText = "";
  // Settings: face size item and supersampling.
  const char* size = "outputSizeItemNative";
  bool supersample = false;
  // What the folder holds afterwards besides the written faces.
  std::vector<std::string> alsoThere = {};
  // Faces that must have been written before the failure (at least).
  int writtenAtLeast = 0;
};

std::ostream& operator<<(std::ostream& os, const OutputFault& f) { return os << f.label; }

const OutputFault kFaults[] = {
    {.label = "folder_removed_during_export",
     .during = [](const fs::path& output) { fs::remove_all(output); },
     .systemText = "No such file or directory",
     .size = "outputSizeItemNative"},
    {.label = "disk_full",
     .before = [](const fs::path& output, std::vector<std::function<void()>>& undo) -> std::string {
       std::string why;
       // 1 MiB: room for one or two noise faces of 512 pixels (about 770 KiB each as
       // PNG), not for six.
       auto disk = orvane::testing::SmallTmpfs::Mount(output, 1 << 20, &why);
       if (!disk) return why;
       auto held = std::make_shared<orvane::testing::SmallTmpfs>(std::move(*disk));
       undo.push_back([held]() mutable { held.reset(); });
       return {};
     },
     .systemText = "No space left on device",
     .size = "outputSizeItemFixed512",
     .writtenAtLeast = 1},
    // A write failure for any user: files of this process may not grow past 512 KiB,
    // less than one noise face.
    {.label = "write_fails_past_a_file_size_limit",
     .before = [](const fs::path&, std::vector<std::function<void()>>& undo) -> std::string {
       auto limit = std::make_shared<orvane::testing::FileSizeLimit>(512 << 10);
       if (!limit->Active()) return "cannot set a file size limit";
       undo.push_back([limit]() mutable { limit.reset(); });
       return {};
     },
     .systemText = "File too large",
     .size = "outputSizeItemFixed512"},
    {.label = "read_only_folder",
     .before = [](const fs::path& output, std::vector<std::function<void()>>& undo) -> std::string {
       std::string why;
       auto guard = orvane::testing::ReadOnlyPath::Make(output, &why);
       if (!guard) return why;
       auto held = std::make_shared<orvane::testing::ReadOnlyPath>(std::move(*guard));
       undo.push_back([held]() mutable { held.reset(); });
       return {};
     },
     .locked = true,
     .size = "outputSizeItemNative"},
    {.label = "folder_in_the_way_of_a_face",
     .before = [](const fs::path& output, std::vector<std::function<void()>>&) -> std::string {
       fs::create_directories(output / "back.png" / "keep");
       return {};
     },
     .systemText = "Is a directory",
     .size = "outputSizeItemNative",
     .alsoThere = {"back.png"},
     .writtenAtLeast = 2},
};

class ExportFaultTest : public ExportFaultsFixture, public ::testing::WithParamInterface<OutputFault> {};

TEST_P(ExportFaultTest, FailsTheFaceReportsItAndReturnsToIdle) {
  const OutputFault& f = GetParam();
  const fs::path source = dir / "noise.bmp";
  WriteNoisePanorama(source, 2048);
  PickSource(source);
  PickFolder(output);
  std::vector<std::function<void()>> undo;
  struct Undo {
    std::vector<std::function<void()>>& steps;
    ~Undo() {
      for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
    }
  } undoAtEnd{undo};
  if (f.before) {
    const std::string why = f.before(output, undo);
    if (!why.empty()) GTEST_SKIP() << why;
  }
  MainPageTestAccess page = Access();
  Select(page.Naming(), "outputNamingItemFaceOnly");
  Select(page.Encoding(), "outputEncodingItemPng");
  Select(page.Size(), f.size);
  page.Supersample().IsOn(f.supersample);
  Hold placeholder;
  HoldFacePlaceholder(placeholder);
  page.Generate().click();
  if (f.during) {
    // The export has begun (settings saved) and waits for its preview placeholder,
    // so no face file has been made yet, however fast the machine.
    ASSERT_TRUE(page.ExportRunning());
    ASSERT_EQ(placeholder.Reached(), 1);
    f.during(output);
  }
  placeholder.Release();

  ASSERT_TRUE(WaitUntil([&] { return !xaml::MessageDialog::OpenDialogs().empty() || !page.ExportRunning(); }));
  const auto dialogs = xaml::MessageDialog::OpenDialogs();
  ASSERT_EQ(dialogs.size(), 1u) << page.Log().Text();
  const std::string report = dialogs[0]->text().toStdString();
  EXPECT_EQ(Lines(page.Log().Text()).back(), report);
  if (f.locked) {
    EXPECT_EQ(report, kLockedMessage);
  } else {
    EXPECT_NE(report.find(f.systemText), std::string::npos) << report;
    EXPECT_NE(report.find(".png"), std::string::npos) << "the report names the face file: " << report;
  }
  // The page waits for the dialog before it is idle.
  EXPECT_TRUE(page.ExportRunning());
  EXPECT_EQ(page.Generate().Visibility(), xaml::Visibility::Collapsed);
  dialogs[0]->done(0);
  ASSERT_TRUE(WaitUntil([&] { return !page.ExportRunning(); }));
  ExpectIdle();
  EXPECT_FALSE(LogHas("Done for now."));
  EXPECT_FALSE(LogHas("Files have been exported to " + output.string() + "."));

  // The folder: a prefix of the faces, each complete, and nothing else but what
  // the fault put there (no temporary, no part of the failed face).
  int written = 0;
  while (written < 6 && fs::exists(output / (std::string(kFaces[written]) + ".png"))) {
    if (std::find(f.alsoThere.begin(), f.alsoThere.end(), std::string(kFaces[written]) + ".png") != f.alsoThere.end())
      break;
    ++written;
  }
  EXPECT_GE(written, f.writtenAtLeast);
  EXPECT_LT(written, 6);
  std::vector<std::string> expected = f.alsoThere;
  for (int i = 0; i < written; ++i) {
    expected.push_back(std::string(kFaces[i]) + ".png");
    const QImage face(QString::fromStdString((output / (std::string(kFaces[i]) + ".png")).string()));
    EXPECT_FALSE(face.isNull()) << kFaces[i];
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(output), expected);
  if (!f.alsoThere.empty()) {
    EXPECT_TRUE(fs::exists(output / "back.png" / "keep"));
  }

  for (auto it = undo.rbegin(); it != undo.rend(); ++it) (*it)();
  undo.clear();
  ExpectAWorkingExport();
}

INSTANTIATE_TEST_SUITE_P(Faults, ExportFaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<OutputFault>& info) { return info.param.label; });

}  // namespace
}  // namespace orvane::app::testing
