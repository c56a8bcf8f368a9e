// The log, the F12 toggle, and the button and preview states.
#include "AppTestSupport.h"

namespace orvane::app::testing {
namespace {

// Every test here begins on a page launched with empty settings. googletest does not run a test
// body after a fatal failure in SetUp, so the bodies can use the page without checking the launch
// again.
class LogPanelTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    LaunchWithEmptySettings();
    if (HasFatalFailure()) return;
  }
};

TEST_F(LogPanelTest, AMessageOnAnEmptyLogGetsNoLineFeedAndNoScroll) {
  MainPageTestAccess page = Access();
  // The launch may already have logged something, so the log is emptied to make the next message
  // really the first one.
  page.Log().Text("");
  page.LogViewer().ChangeView(0.0, 0.0, 1.0f);
  // An empty message on an empty log leaves it empty, so the message after it still counts as the
  // first and gets no leading line feed.
  page.LogToUi("");
  EXPECT_EQ(page.Log().Text(), "");
  page.LogToUi("Initializing... OK.");
  EXPECT_EQ(page.Log().Text(), "Initializing... OK.");
  // Braces and line feeds inside a message come through untouched: the text is not read as a
  // format string, and just one line feed is put before it.
  page.LogToUi("{0} and \n kept {1}");
  EXPECT_EQ(page.Log().Text(), "Initializing... OK.\n{0} and \n kept {1}");
}

TEST_F(LogPanelTest, EveryFurtherMessageScrollsToTheEndAtTheLeftEdge) {
  MainPageTestAccess page = Access();
  // Enough lines to make the log taller than its viewer.
  for (int i = 0; i < 200; ++i) page.LogToUi("line " + std::to_string(i));
  xaml::ScrollViewer& viewer = page.LogViewer();
  // Without something to scroll, offset and scrollable height would both be 0 and the next check
  // would pass without any scrolling.
  ASSERT_GT(viewer.ScrollableHeight(), 0.0);
  EXPECT_EQ(viewer.VerticalOffset(), viewer.ScrollableHeight());
  EXPECT_EQ(viewer.HorizontalOffset(), 0.0);
  EXPECT_EQ(viewer.ZoomFactor(), 1.0f);
  // Going back to the top first means that the offset checked below can come only from the scroll
  // that the new message causes. The scrollable height is read again there, since the added line
  // can change it.
  viewer.ChangeView(0.0, 0.0, 1.0f);
  page.LogToUi("one more");
  EXPECT_EQ(viewer.VerticalOffset(), viewer.ScrollableHeight());
  EXPECT_EQ(Lines(page.Log().Text()).back(), "one more");
}

TEST_F(LogPanelTest, F12TogglesThePanelWhateverTheModifiers) {
  MainPageTestAccess page = Access();
  const std::string shownLine = "Debug is active. Press F12 to close.";
  // Reads the log afresh at each call. The checks compare against an earlier count because the
  // launch may have left lines of its own.
  auto lineCount = [&] { return Lines(page.Log().Text()).size(); };
  ASSERT_EQ(page.LogViewer().Visibility(), xaml::Visibility::Visible);

  std::size_t before = lineCount();
  PressKey(Qt::Key_F12);
  EXPECT_EQ(page.LogViewer().Visibility(), xaml::Visibility::Collapsed);
  EXPECT_EQ(lineCount(), before);  // hiding logs nothing

  PressKey(Qt::Key_F12, Qt::ShiftModifier);
  EXPECT_EQ(page.LogViewer().Visibility(), xaml::Visibility::Visible);
  EXPECT_EQ(lineCount(), before + 1);
  EXPECT_EQ(Lines(page.Log().Text()).back(), shownLine);

  PressKey(Qt::Key_F12, Qt::ControlModifier);
  EXPECT_EQ(page.LogViewer().Visibility(), xaml::Visibility::Collapsed);

  // Other keys do nothing.
  before = lineCount();
  // The count was taken again just above, after the line that showing the panel added, so any line
  // logged by these keys would show as a difference.
  for (Qt::Key key : {Qt::Key_F11, Qt::Key_A, Qt::Key_Escape, Qt::Key_1}) PressKey(key);
  EXPECT_EQ(page.LogViewer().Visibility(), xaml::Visibility::Collapsed);
  EXPECT_EQ(lineCount(), before);

  // A held key: every key-down event toggles.
  PressKey(Qt::Key_F12, Qt::NoModifier, false);
  PressKey(Qt::Key_F12, Qt::NoModifier, true);
  PressKey(Qt::Key_F12, Qt::NoModifier, true);
  EXPECT_EQ(page.LogViewer().Visibility(), xaml::Visibility::Visible);
  // From hidden, three key-down events give shown, hidden, shown, and each showing logs one line,
  // hence two. Visibility alone would not prove this: if the repeats were ignored the panel would
  // also end up visible, but with one line.
  EXPECT_EQ(lineCount(), before + 2);
}

// The page tells F12 from other keys by the key's name: the names of the ranges and
// of the named keys, and the code of a key without a name.
TEST(KeyNames, EachKeyHasItsName) {
  // Return and the keypad's Enter share one name, Qt's Alt is called "Menu", and Qt's Menu key is
  // "Application". F24 is the last function key in the table with a name; F25 falls back to its
  // code in decimal.
  const std::pair<int, std::string> cases[] = {
      {Qt::Key_F1, "F1"},
      {Qt::Key_F12, "F12"},
      {Qt::Key_F24, "F24"},
      {Qt::Key_A, "A"},
      {Qt::Key_Z, "Z"},
      {Qt::Key_0, "Number0"},
      {Qt::Key_9, "Number9"},
      {Qt::Key_Return, "Enter"},
      {Qt::Key_Enter, "Enter"},
      {Qt::Key_Alt, "Menu"},
      {Qt::Key_Menu, "Application"},
      {Qt::Key_Backspace, "Back"},
      {Qt::Key_F25, std::to_string(Qt::Key_F25)},
  };
  for (const auto& [key, name] : cases) EXPECT_EQ(xaml::VirtualKey(key).ToString(), name) << "key " << key;
}

TEST_F(LogPanelTest, F12ReachesThePageFromAFocusedControl) {
  MainPageTestAccess page = Access();
  page.Naming().setFocus();
  // Guards the premise: if the focus had not moved, the key press would not show that F12 gets
  // past a focused control.
  ASSERT_EQ(QApplication::focusWidget(), &page.Naming());
  PressKey(Qt::Key_F12);
  EXPECT_EQ(page.LogViewer().Visibility(), xaml::Visibility::Collapsed);
  // Qt gives no focus to a disabled widget, so the box is enabled before setFocus.
  page.SourcePath().setEnabled(true);
  page.SourcePath().setFocus();
  PressKey(Qt::Key_F12);
  EXPECT_EQ(page.LogViewer().Visibility(), xaml::Visibility::Visible);
}

TEST_F(LogPanelTest, ToggleDebugFromEitherState) {
  MainPageTestAccess page = Access();
  page.ToggleDebug();
  EXPECT_EQ(page.LogViewer().Visibility(), xaml::Visibility::Collapsed);
  // Emptied while the panel is hidden, so that the line logged on showing it is the whole text.
  page.Log().Text("");
  page.ToggleDebug();  // shown again; on an empty log the line gets no line feed
  EXPECT_EQ(page.Log().Text(), "Debug is active. Press F12 to close.");
}

// The field order is the order of the values in the braced lists below: Generate's visibility and
// enabled flag, then Cancel's.
struct ButtonState {
  xaml::Visibility generate;
  bool generateEnabled;
  xaml::Visibility cancel;
  bool cancelEnabled;
};

// Uses EXPECT throughout, so one run reports every property that differs.
void ExpectButtons(const MainPageTestAccess& page, ButtonState s) {
  EXPECT_EQ(page.Generate().Visibility(), s.generate);
  EXPECT_EQ(page.Generate().IsEnabled(), s.generateEnabled);
  EXPECT_EQ(page.Cancel().Visibility(), s.cancel);
  EXPECT_EQ(page.Cancel().IsEnabled(), s.cancelEnabled);
}

TEST_F(LogPanelTest, ButtonStates) {
  MainPageTestAccess page = Access();
  page.ShowEnabledCancelButton();
  ExpectButtons(page, {xaml::Visibility::Collapsed, false, xaml::Visibility::Visible, true});
  page.ShowEnabledGenerateButton();
  // The repeated call checks that asking for the state already shown changes nothing.
  page.ShowEnabledGenerateButton();
  ExpectButtons(page, {xaml::Visibility::Visible, true, xaml::Visibility::Collapsed, false});
  page.ShowDisabledGenerateButton();
  ExpectButtons(page, {xaml::Visibility::Visible, false, xaml::Visibility::Collapsed, false});
  // The button states leave the preview area alone.
  EXPECT_EQ(page.SourceCanvas().Visibility(), xaml::Visibility::Visible);
}

TEST_F(LogPanelTest, PreviewStates) {
  MainPageTestAccess page = Access();
  // Switching the preview takes two steps, hiding everything and then showing one set, because the
  // show calls do not clear the other set themselves.
  page.HideCanvases();
  page.ShowFaceCanvases();
  EXPECT_EQ(page.SourceCanvas().Visibility(), xaml::Visibility::Collapsed);
  EXPECT_EQ(page.SourceInformation().Visibility(), xaml::Visibility::Collapsed);
  // Canvas, details text and bar of one face share an index from 0 to 5.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(page.FaceCanvases()[i]->Visibility(), xaml::Visibility::Visible);
    EXPECT_EQ(page.FaceDetails()[i]->Visibility(), xaml::Visibility::Visible);
    EXPECT_EQ(page.FaceBars()[i]->Visibility(), xaml::Visibility::Visible);
  }
  page.ShowPreviewCanvas();  // does not hide the faces by itself
  EXPECT_EQ(page.SourceCanvas().Visibility(), xaml::Visibility::Visible);
  EXPECT_EQ(page.FaceCanvases()[0]->Visibility(), xaml::Visibility::Visible);
  page.HideCanvases();
  page.ShowPreviewCanvas();
  EXPECT_EQ(page.SourceInformation().Visibility(), xaml::Visibility::Visible);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(page.FaceBars()[i]->Visibility(), xaml::Visibility::Collapsed);
  // Neither touches the buttons or the log.
  EXPECT_EQ(page.Generate().Visibility(), xaml::Visibility::Visible);
  EXPECT_EQ(page.LogViewer().Visibility(), xaml::Visibility::Visible);
}

}  // namespace
}  // namespace orvane::app::testing
