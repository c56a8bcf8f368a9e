#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QKeyEvent>
#include <QLocale>
#include <QPromise>
#include <QTimer>
#include <QWindow>

#include "app/App.h"
#include "app/MainPage.h"
#include "graphics/CanvasDevice.h"
#include "platform/ApplicationData.h"
#include "xaml/Application.h"
#include "xaml/MessageDialog.h"
#include "xaml/Pickers.h"
#include "xaml/Window.h"

namespace orvane::app {

// Reaches the page's private parts for the tests (a friend of MainPage).
class MainPageTestAccess {
 public:
  explicit MainPageTestAccess(MainPage& page) : p(page) {}
  MainPage& p;

  xaml::TextBlock& Log() const { return *p.logTextBox; }
  xaml::ScrollViewer& LogViewer() const { return *p.logTextScrollViewer; }
  xaml::CanvasControl& SourceCanvas() const { return *p.imageSourceCanvasControl; }
  xaml::TextBlock& SourceInformation() const { return *p.imageSourceInformation; }
  xaml::TextBox& SourcePath() const { return *p.imageSourceTextBox; }
  xaml::TextBox& FolderPath() const { return *p.outputDirectoryTextBox; }
  xaml::Button& SourcePicker() const { return *p.sourcePickerButton; }
  xaml::Button& FolderPicker() const { return *p.outputPickerButton; }
  xaml::Button& Generate() const { return *p.generateButton; }
  xaml::Button& Cancel() const { return *p.cancelButton; }
  xaml::ComboBox& Naming() const { return *p.outputNamingComboBox; }
  xaml::ComboBox& Size() const { return *p.outputSizeComboBox; }
  xaml::ComboBox& Encoding() const { return *p.outputEncodingComboBox; }
  xaml::ToggleSwitch& Supersample() const { return *p.supersamplingToggle; }
  xaml::ToggleSwitch& Invert() const { return *p.invertToggle; }
  // The six faces' elements and preview bitmaps, in export order (kFront ... kDown).
  std::array<xaml::CanvasControl*, 6> FaceCanvases() const { return Each(&MainPage::FaceView::canvas); }
  std::array<xaml::TextBlock*, 6> FaceDetails() const { return Each(&MainPage::FaceView::details); }
  std::array<xaml::ProgressBar*, 6> FaceBars() const { return Each(&MainPage::FaceView::bar); }
  std::shared_ptr<graphics::CanvasBitmap>& FaceBitmap(std::size_t face) const { return p.faceViews.at(face).bitmap; }
  // Holds the preview preparation before its placeholder load until the future
  // given is finished (null: no hold).
  void HoldFacePlaceholder(std::function<QFuture<void>()> hold) const { p.holdFacePlaceholder = std::move(hold); }
  void CheckAllConnected() const { p.CheckAllConnected(); }
  // The field a face's canvas is kept in, as the connection table fills it.
  xaml::CanvasControl*& FaceCanvasField(std::size_t face) const { return p.faceViews.at(face).canvas; }
  bool ContentLoaded() const { return p._contentLoaded; }
  void ContentLoaded(bool v) const { p._contentLoaded = v; }
  bool ExportRunning() const { return p.exportRunning; }
  // The export's pool task is under way (started and not yet finished).
  bool Rendering() const { return p.exportRunning && p.renderTask.isRunning(); }
  int SourceSelectionsRunning() const { return p.sourceSelectionsRunning; }
  const std::shared_ptr<graphics::CanvasBitmap>& Preview() const { return p.preview; }
  const std::shared_ptr<engine::OutputConfiguration>& Configuration() const { return p.outputConfiguration; }
  const std::shared_ptr<platform::CancellationTokenSource>& CancellationSource() const {
    return p.cancellationTokenSource;
  }

  void LogToUi(const std::string& m) const { p.LogToUi(m); }
  void ToggleDebug() const { p.ToggleDebug(); }
  void ShowEnabledGenerateButton() const { p.ShowEnabledGenerateButton(); }
  void ShowEnabledCancelButton() const { p.ShowEnabledCancelButton(); }
  void ShowDisabledGenerateButton() const { p.ShowDisabledGenerateButton(); }
  void HideCanvases() const { p.HideCanvases(); }
  void ShowFaceCanvases() const { p.ShowFaceCanvases(); }
  void ShowPreviewCanvas() const { p.ShowPreviewCanvas(); }
  void InvalidateUI() const { p.InvalidateUI(); }
  void UpdateProgress(const engine::UpdateStatusEventArgs& e) const { p.UpdateProgress(e); }

 private:
  template <typename T>
  std::array<T, 6> Each(T MainPage::FaceView::*part) const {
    std::array<T, 6> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) parts[i] = p.faceViews[i].*part;
    return parts;
  }
};

// The faces' places in export order.
constexpr std::size_t kFront = 0, kRight = 1, kBack = 2, kLeft = 3, kUp = 4, kDown = 5;

namespace testing {

// Runs the event loop until the condition holds. The bound is only a safety net
// against a hang (a failing test, not a slow machine): the condition decides.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::seconds safetyNet = std::chrono::seconds(300)) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > std::chrono::duration_cast<std::chrono::milliseconds>(safetyNet).count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Lets queued work run: a few turns of the event loop.
inline void Drain(int turns = 5) {
  for (int i = 0; i < turns; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A moment the page waits in until the test releases it (the hold seams): the
// page awaits Future(); Release() lets it go on, and so does the end of the hold.
class Hold {
 public:
  Hold() { promise_.start(); }
  ~Hold() { Release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  QFuture<void> Future() {
    ++reached_;
    return promise_.future();
  }
  // How many times the page has come to the hold.
  int Reached() const { return reached_; }
  void Release() {
    if (released_) return;
    released_ = true;
    promise_.finish();
  }

 private:
  QPromise<void> promise_;
  int reached_ = 0;
  bool released_ = false;
};

// A key press as the window system delivers it: to the window, which hands it on
// to the focused widget.
inline void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false) {
  QWindow* window = xaml::Window::Current().Widget()->windowHandle();
  ASSERT_NE(window, nullptr);
  QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
  QCoreApplication::sendEvent(window, &press);
  if (!autoRepeat) {
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(window, &release);
  }
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Writes the five settings as the store keeps them (absent ones removed).
struct StoredSettings {
  std::optional<std::string> naming, encoding, size;
  std::optional<bool> supersample, invert;
};
inline void WriteSettings(const StoredSettings& s) {
  platform::ApplicationData::ResetCurrent();
  auto values = platform::ApplicationData::Current().LocalSettings().Values();
  for (const char* key : {"naming", "encoding", "size", "supersample", "invert"}) values.Remove(key);
  if (s.naming) values.Insert("naming", *s.naming);
  if (s.encoding) values.Insert("encoding", *s.encoding);
  if (s.size) values.Insert("size", *s.size);
  if (s.supersample) values.Insert("supersample", *s.supersample);
  if (s.invert) values.Insert("invert", *s.invert);
  platform::ApplicationData::ResetCurrent();
}

// The application as the platform starts it: App made through the callback and
// launched; the fixture shuts it down again. The locale is en-US unless a test
// says otherwise, so digit grouping reads 16,384.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    xaml::SetPickerAnswer({});
    xaml::Application::Initialize([](xaml::ApplicationInitializationCallbackParams&) { new App(); });
  }
  void TearDown() override {
    // No hold of the test's outlives it; let the page's pending work (placeholder
    // load, queued draws) finish first.
    if (Page()) Access().HoldFacePlaceholder(nullptr);
    if (Page()) WaitUntil([&] { return !Access().SourceCanvas().IsDrawHeldBack(); }, std::chrono::seconds(60));
    Drain();
    xaml::SetPickerAnswer({});
    xaml::Application::Shutdown();
    graphics::CanvasDevice::SetSharedDevice(nullptr);
    QLocale::setDefault(QLocale::system());
    Drain();
  }

  void Launch(bool prelaunch = false, const std::string& arguments = {}) {
    xaml::LaunchActivatedEventArgs e(prelaunch, arguments);
    xaml::Application::Launch(e);
  }
  xaml::Frame* Frame() const { return dynamic_cast<xaml::Frame*>(xaml::Window::Current().Content()); }
  MainPage* Page() const {
    xaml::Frame* frame = Frame();
    return frame ? dynamic_cast<MainPage*>(frame->Content()) : nullptr;
  }
  MainPageTestAccess Access() const { return MainPageTestAccess(*Page()); }
  // Waits until the source canvas has drawn (its placeholder loaded first).
  void WaitForFirstDraw() {
    ASSERT_TRUE(WaitUntil([&] { return Access().SourceCanvas().DrawCount() >= 1; }));
  }
  // The common start: an empty settings store, a launch, and the page drawn once.
  void LaunchWithEmptySettings() {
    WriteSettings({});
    Launch();
    ASSERT_NE(Page(), nullptr);
    WaitForFirstDraw();
  }

  // ---- the user's moves, through the picker seam ----

  // The pickers answer `path` from now on (no value: the user cancels); every
  // request they make is kept in `requests`.
  void Answer(std::optional<std::string> path) {
    xaml::SetPickerAnswer([path, this](const xaml::PickerRequest& r) {
      requests.push_back(r);
      return path;
    });
  }
  // Picks `file` as the source and waits until the selection has ended: loaded and
  // described, or failed with its dialog shown (left open for the test).
  void TryPickSource(const std::filesystem::path& file) {
    Answer(file.string());
    const int shown = xaml::MessageDialog::ShownCount();
    const std::string loaded = file.filename().string() + " loaded, rendering preview.";
    const int before = LogCount(loaded);
    Access().SourcePicker().click();
    ASSERT_TRUE(WaitUntil([&] {
      return xaml::MessageDialog::ShownCount() > shown ||
             (LogCount(loaded) > before && Access().SourceSelectionsRunning() == 0);
    }));
  }
  // Picks `file` as the source, which must load: the pick has ended with the file's
  // details written and the source box's red border cleared.
  void PickSource(const std::filesystem::path& file) {
    const int shown = xaml::MessageDialog::ShownCount();
    TryPickSource(file);
    if (HasFatalFailure()) return;
    ASSERT_EQ(xaml::MessageDialog::ShownCount(), shown) << Access().Log().Text();
    ASSERT_TRUE(Access().SourceInformation().Text().starts_with("File Name: " + file.filename().string() + "\n"));
    ASSERT_EQ(Access().SourcePath().BorderBrush(), nullptr);
  }
  // Picks `folder` as the output folder and waits until the page holds it.
  void PickFolder(const std::filesystem::path& folder) {
    Answer(folder.string());
    Access().FolderPicker().click();
    ASSERT_TRUE(WaitUntil([&] { return Page()->outputFolder && Page()->outputFolder->Path() == folder.string(); }));
  }
  // Selects the item of that name in a list.
  static void Select(xaml::ComboBox& list, const std::string& name) {
    for (const auto& item : list.Items())
      if (item->Name() == name) list.SelectedItem(item.get());
    ASSERT_EQ(list.SelectedItem()->Name(), name);
  }
  // Every export from now on waits, before it loads its preview placeholder, until
  // `hold` is released: a test acts there (a cancel, a broken folder) before the
  // export can go on, however fast or loaded the machine is.
  void HoldFacePlaceholder(Hold& hold) {
    Access().HoldFacePlaceholder([&hold] { return hold.Future(); });
  }
  // Waits until the running export has ended.
  void WaitForExportEnd() {
    ASSERT_TRUE(WaitUntil([&] { return !Access().ExportRunning(); }));
  }

  // ---- the log ----

  int LogCount(const std::string& line) const {
    const auto lines = Lines(Access().Log().Text());
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  bool LogHas(const std::string& line) const { return LogCount(line) > 0; }

  std::vector<xaml::PickerRequest> requests;
};

}  // namespace testing
}  // namespace orvane::app
