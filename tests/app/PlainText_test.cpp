// Outside text (a file name, a path, a system message) is shown as written: no
// element reads it as markup, and the dialog carries the same text as the log.
#include <filesystem>
#include <fstream>

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QWindow>

#include "AppTestSupport.h"
#include "support/TestEnvironment.h"
#include "xaml/MessageDialog.h"

namespace orvane::app::testing {
namespace {

namespace fs = std::filesystem;

// A name that a rich-text reader would show as a bold "big<x>" and that is a
// legal file name as it stands.
constexpr char kMarkupStem[] = "<b>big&lt;x&gt;";

// What a label shows, as assistive technology reads it off the screen: Qt gives
// the rendered text of a label that reads its text as markup.
std::string ShownText(QLabel& label) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&label);
  return accessible ? accessible->text(QAccessible::Name).toStdString() : std::string();
}

QLabel& DialogLabel(QMessageBox& box) {
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (!label) throw std::runtime_error("the message box has no text label");
  return *label;
}

class PlainTextTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    LaunchWithEmptySettings();
    dir = orvane::testing::MakeTempDir("plain");
  }
  void TearDown() override {
    for (QMessageBox* box : xaml::MessageDialog::OpenDialogs()) box->done(0);
    AppFixture::TearDown();
  }
  void Pick(const fs::path& path) {
    xaml::SetPickerAnswer([path](const xaml::PickerRequest&) { return path.string(); });
    Access().SourcePicker().click();
  }
  fs::path dir;
};

TEST_F(PlainTextTest, TheFailureDialogShowsTheNameAsTheLogDoes) {
  const fs::path bad = dir / (std::string(kMarkupStem) + ".jpg");
  std::ofstream(bad) << "not an image";
  Pick(bad);
  ASSERT_TRUE(WaitUntil([] { return !xaml::MessageDialog::OpenDialogs().empty(); }));
  const std::string logged = Lines(Access().Log().Text()).back();
  ASSERT_EQ(logged.rfind("Failed to load <b>big&lt;x&gt;.jpg. Sorry about that.", 0), 0u) << logged;
  QLabel& label = DialogLabel(*xaml::MessageDialog::OpenDialogs()[0]);
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_EQ(label.text().toStdString(), logged);
  EXPECT_EQ(ShownText(label), logged);
}

TEST_F(PlainTextTest, TheDetailsThePathAndTheLogShowALoadedNameAsWritten) {
  const fs::path good = dir / (std::string(kMarkupStem) + ".png");
  QImage image(64, 32, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(QString::fromStdString(good.string()), "PNG"));
  Pick(good);
  const std::string name = good.filename().string();
  ASSERT_TRUE(WaitUntil([&] { return Lines(Access().Log().Text()).back() == name + " loaded, rendering preview."; }));
  ASSERT_TRUE(WaitUntil([&] { return Access().SourceInformation().Text().rfind("File Name: ", 0) == 0; }));
  EXPECT_EQ(Lines(ShownText(Access().SourceInformation()))[0], "File Name: " + name);
  EXPECT_EQ(Lines(ShownText(Access().SourceInformation()))[1], "Directory: " + dir.string() + "/");
  EXPECT_EQ(ShownText(Access().Log()), Access().Log().Text());
  EXPECT_EQ(Access().SourcePath().displayText().toStdString(), good.string());
}

// Every label of the window, the fixed captions included, shows plain text: the
// markup cannot make one of them read its text as markup.
TEST_F(PlainTextTest, EveryLabelOfTheWindowIsPlainText) {
  const auto labels = xaml::Window::Current().Widget()->findChildren<QLabel*>();
  ASSERT_FALSE(labels.isEmpty());
  for (QLabel* label : labels) EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

TEST_F(PlainTextTest, ADialogShowsItsTextAndItsTitleAsGiven) {
  const std::string content = "<i>/tmp/a&amp;b</i>\n<b>reason</b>";
  const std::string title = "[*] <b>x</b>";
  xaml::MessageDialog dialog(content, title);
  auto shown = dialog.ShowAsync();
  ASSERT_TRUE(WaitUntil([] { return !xaml::MessageDialog::OpenDialogs().empty(); }));
  QMessageBox& box = *xaml::MessageDialog::OpenDialogs()[0];
  EXPECT_EQ(box.textFormat(), Qt::PlainText);
  EXPECT_EQ(ShownText(DialogLabel(box)), content);
  ASSERT_NE(box.windowHandle(), nullptr);
  EXPECT_EQ(box.windowHandle()->title().toStdString(), title);
  box.done(0);
  ASSERT_TRUE(WaitUntil([&] { return shown.isReady(); }));
}

}  // namespace
}  // namespace orvane::app::testing
