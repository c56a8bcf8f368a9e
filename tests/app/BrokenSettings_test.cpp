// A settings file that the application cannot use as it stands never keeps it from
// starting: the page says so in one log line, keeps what could be read, starts with
// the rest as a first run would, and the next export writes proper values over the
// bad ones. A settings folder that may not be written stops the export at the save,
// with a report, and leaves the page idle.
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../platform/FileFaults.h"
#include "AppTestSupport.h"
#include "support/TestEnvironment.h"
#include "xaml/MessageDialog.h"

namespace orvane::app::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPrefix = "Some saved settings could not be read and were left at their defaults: ";

fs::path SettingsPath() { return platform::ApplicationData::Current().SettingsFilePath(); }

void WriteSettingsFile(const std::string& content) {
  platform::ApplicationData::ResetCurrent();
  fs::create_directories(SettingsPath().parent_path());
  std::ofstream(SettingsPath(), std::ios::binary | std::ios::trunc) << content;
}

QJsonObject ReadSettingsObject() {
  QFile file(QString::fromStdString(SettingsPath().string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

class SettingsFixture : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    dir = orvane::testing::MakeTempDir("settings");
  }
  // A small panorama and a folder, then one export with the controls as they are.
  void Export() {
    const fs::path source = dir / "small.png";
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(QString::fromStdString(source.string())));
    const fs::path output = dir / "out";
    fs::create_directories(output);
    PickSource(source);
    PickFolder(output);
    Access().Generate().click();
    ASSERT_TRUE(WaitUntil([&] { return !Access().ExportRunning() || !xaml::MessageDialog::OpenDialogs().empty(); }));
  }
  std::vector<std::string> SettingsLines() const {
    std::vector<std::string> found;
    for (const std::string& line : Lines(Access().Log().Text()))
      if (line.rfind(kPrefix, 0) == 0) found.push_back(line.substr(std::string(kPrefix).size()));
    return found;
  }
  // Starts the page over the settings file as it stands and returns the one line
  // that says what could not be read (empty, with a failure, when there is not one).
  std::string LaunchWithOneSettingsLine() {
    Launch();
    EXPECT_NE(Page(), nullptr) << "the page was not created";
    if (!Page()) return {};
    WaitForFirstDraw();
    const auto lines = SettingsLines();
    EXPECT_EQ(lines.size(), 1u) << Access().Log().Text();
    return lines.size() == 1 ? lines[0] : std::string();
  }

  fs::path dir;
};

struct BrokenCase {
  const char* label;
  const char* content;
  const char* errorHas;  // in the error text of the log line
  // The controls after start-up.
  const char* naming;
  const char* size;
  const char* encoding;
  bool supersample;
  bool invert;
};

std::ostream& operator<<(std::ostream& os, const BrokenCase& c) { return os << c.label; }

class BrokenSettingsTest : public SettingsFixture, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenSettingsTest, StartsWithOneLineKeepsWhatWasReadAndTheExportRepairsIt) {
  const BrokenCase& c = GetParam();
  WriteSettingsFile(c.content);
  const std::string line = LaunchWithOneSettingsLine();
  ASSERT_FALSE(line.empty());
  MainPageTestAccess page = Access();
  EXPECT_NE(line.find(c.errorHas), std::string::npos) << line;
  // Logged with the start-up lines, before the configuration's location.
  const auto log = Lines(page.Log().Text());
  const auto at = [&](const std::string& l) { return std::find(log.begin(), log.end(), l) - log.begin(); };
  EXPECT_LT(at("Successfully acquired 1073741824 bytes for canvas."), at(kPrefix + line));
  EXPECT_LT(at(kPrefix + line), at("Configuration location: "));
  EXPECT_TRUE(xaml::MessageDialog::OpenDialogs().empty());

  EXPECT_EQ(page.Naming().SelectedItem()->Name(), c.naming);
  EXPECT_EQ(page.Size().SelectedItem()->Name(), c.size);
  EXPECT_EQ(page.Encoding().SelectedItem()->Name(), c.encoding);
  EXPECT_EQ(page.Supersample().IsOn(), c.supersample);
  EXPECT_EQ(page.Invert().IsOn(), c.invert);

  // The next export saves the controls' values, each of its own kind.
  page.Invert().IsOn(true);
  Export();
  ASSERT_TRUE(xaml::MessageDialog::OpenDialogs().empty());
  EXPECT_EQ(Lines(page.Log().Text()).back(), "Done for now.");
  const QJsonObject stored = ReadSettingsObject();
  EXPECT_EQ(stored.value("naming").toString().toStdString(), c.naming);
  EXPECT_EQ(stored.value("size").toString().toStdString(), c.size);
  EXPECT_EQ(stored.value("encoding").toString().toStdString(), c.encoding);
  EXPECT_TRUE(stored.value("supersample").isBool());
  EXPECT_EQ(stored.value("supersample").toBool(), c.supersample);
  EXPECT_TRUE(stored.value("invert").isBool());
  EXPECT_TRUE(stored.value("invert").toBool());

  // And a new start reads it without complaint.
  xaml::Application::Shutdown();
  platform::ApplicationData::ResetCurrent();
  xaml::Application::Initialize([](xaml::ApplicationInitializationCallbackParams&) { new App(); });
  Launch();
  ASSERT_NE(Page(), nullptr);
  EXPECT_TRUE(SettingsLines().empty()) << Access().Log().Text();
  EXPECT_TRUE(Access().Invert().IsOn());
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenSettingsTest,
    ::testing::Values(BrokenCase{"garbage", "\x89garbage{{ not settings", "is damaged", "outputNamingItemDotLower",
                                 "outputSizeItemNative", "outputEncodingItemPng", false, false},
                      BrokenCase{"not_an_object", "[\"outputSizeItemFixed512\"]", "does not hold a JSON object",
                                 "outputNamingItemDotLower", "outputSizeItemNative", "outputEncodingItemPng", false,
                                 false},
                      // The three texts before it are read; supersample and invert stay off.
                      BrokenCase{"text_under_supersample",
                                 R"({"naming": "outputNamingItemUnderscore", "encoding": "outputEncodingItemBmp",
                       "size": "outputSizeItemFixed512", "supersample": "yes", "invert": true})",
                                 "\"supersample\" holds a text", "outputNamingItemUnderscore", "outputSizeItemFixed512",
                                 "outputEncodingItemBmp", false, false},
                      // Everything before invert is read.
                      BrokenCase{"text_under_invert",
                                 R"({"naming": "outputNamingItemCamel", "encoding": "outputEncodingItemJpg",
                       "size": "outputSizeItemFixed512", "supersample": true, "invert": "no"})",
                                 "\"invert\" holds a text", "outputNamingItemCamel", "outputSizeItemFixed512",
                                 "outputEncodingItemJpg", true, false}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return info.param.label; });

// A named pipe or a link to a device at the settings file's path: the window opens
// with the defaults and one line that says what stands there; the export's save
// refuses to write through it, with a report, and leaves it as it is.
class SpecialSettingsFileTest : public SettingsFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(SpecialSettingsFileTest, OpensWithOneLineAndIsLeftAlone) {
  const std::string kind = GetParam();
  platform::ApplicationData::ResetCurrent();
  fs::create_directories(SettingsPath().parent_path());
  fs::remove(SettingsPath());
  // The tests after this one in the process share the settings folder.
  struct Remove {
    fs::path path;
    ~Remove() { fs::remove(path); }
  } remove{SettingsPath()};
  if (kind == "named pipe")
    ASSERT_EQ(::mkfifo(SettingsPath().c_str(), 0644), 0);
  else
    fs::create_symlink("/dev/zero", SettingsPath());
  const std::string what = kind == "named pipe" ? "a named pipe" : "a character device";
  const std::string line = LaunchWithOneSettingsLine();
  ASSERT_FALSE(line.empty());
  MainPageTestAccess page = Access();
  EXPECT_NE(line.find("is not a regular file (it is " + what + ")"), std::string::npos) << line;
  EXPECT_EQ(page.Naming().SelectedItem()->Name(), "outputNamingItemDotLower");
  EXPECT_EQ(page.Encoding().SelectedItem()->Name(), "outputEncodingItemPng");

  Export();
  const auto dialogs = xaml::MessageDialog::OpenDialogs();
  ASSERT_EQ(dialogs.size(), 1u) << page.Log().Text();
  EXPECT_EQ(dialogs[0]->text().toStdString(), "The export did not start: The settings could not be saved to " +
                                                  SettingsPath().string() + ": it is not a regular file (it is " +
                                                  what + "), and it is left as it is.");
  dialogs[0]->done(0);
  ASSERT_TRUE(WaitUntil([&] { return !page.ExportRunning(); }));
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  EXPECT_EQ(fs::is_fifo(fs::symlink_status(SettingsPath())), kind == "named pipe");
  EXPECT_EQ(fs::is_symlink(fs::symlink_status(SettingsPath())), kind != "named pipe");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialSettingsFileTest, ::testing::Values("named pipe", "link to /dev/zero"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "named pipe" ? "named_pipe" : "link_to_dev_zero";
                         });

// The settings folder may not be written: the export stops at its save, which the
// log and a dialog report, no face is written, and the page is idle again. Once
// the folder can be written again the next export goes through.
TEST_F(SettingsFixture, ASaveThatFailsStopsTheExportWithAReport) {
  WriteSettings({"outputNamingItemFaceOnly", "outputEncodingItemPng", "outputSizeItemFixed512", false, false});
  const fs::path folder = SettingsPath().parent_path();
  std::string why;
  std::optional<orvane::testing::ReadOnlyPath> readOnly = orvane::testing::ReadOnlyPath::Make(folder, &why);
  if (!readOnly) GTEST_SKIP() << why;
  Launch();
  ASSERT_NE(Page(), nullptr);
  WaitForFirstDraw();
  EXPECT_TRUE(SettingsLines().empty());  // reading works
  MainPageTestAccess page = Access();
  page.Supersample().IsOn(true);
  Export();
  const auto dialogs = xaml::MessageDialog::OpenDialogs();
  ASSERT_EQ(dialogs.size(), 1u) << page.Log().Text();
  const std::string report = dialogs[0]->text().toStdString();
  // As root the folder is a read-only mount, else it lacks its write permission.
  const std::string reason = ::geteuid() == 0 ? "Read-only file system" : "Permission denied";
  EXPECT_EQ(report, "The export did not start: The settings could not be saved to " + SettingsPath().string() + ": " +
                        reason + ".");
  EXPECT_EQ(Lines(page.Log().Text()).back(), report);
  dialogs[0]->done(0);
  ASSERT_TRUE(WaitUntil([&] { return !page.ExportRunning(); }));
  EXPECT_EQ(page.Generate().Visibility(), xaml::Visibility::Visible);
  EXPECT_TRUE(page.Generate().IsEnabled());
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  EXPECT_FALSE(ReadSettingsObject().value("supersample").toBool());  // the old file is whole

  readOnly.reset();
  page.Supersample().IsOn(false);
  page.Generate().click();
  ASSERT_TRUE(WaitUntil([&] { return !page.ExportRunning(); }));
  EXPECT_EQ(Lines(page.Log().Text()).back(), "Done for now.");
  EXPECT_EQ(ReadSettingsObject().value("naming").toString(), "outputNamingItemFaceOnly");
}

}  // namespace
}  // namespace orvane::app::testing
