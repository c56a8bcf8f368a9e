// Markup loading and the connection of its elements to the page.
#include <QBuffer>
#include <QLabel>

#include "AppTestSupport.h"

namespace orvane::app::testing {
namespace {

// Each test here gets its own launch of the app with empty settings, so a test may connect
// elements or clear fields without affecting the next one.
class WiringTest : public AppFixture {
 protected:
  // The settings are written before Launch() so that the app starts with them. The ASSERT matters
  // because a fatal failure in SetUp makes the framework skip the test body, and the bodies
  // dereference Page() without checking it.
  void SetUp() override {
    AppFixture::SetUp();
    WriteSettings({});
    Launch();
    ASSERT_NE(Page(), nullptr);
  }
};

TEST_F(WiringTest, EveryNamedElementIsFoundByItsName) {
  const char* names[] = {"imageSourceCanvasControl",
                         "imageSourceInformation",
                         "faceFrontCanvasControl",
                         "faceFrontCanvasProgress",
                         "faceDownOutputDetails",
                         "imageSourceTextBox",
                         "sourcePickerButton",
                         "outputDirectoryTextBox",
                         "outputPickerButton",
                         "outputNamingComboBox",
                         "outputSizeComboBox",
                         "outputEncodingComboBox",
                         "supersamplingToggle",
                         "invertToggle",
                         "generateButton",
                         "cancelButton",
                         "logTextScrollViewer",
                         "aboutOrvane",
                         "logTextBox",
                         "outputEncodingItemJpg",
                         "outputSizeItemFixed8192",
                         "outputNamingItemFaceOnly"};
  for (const char* name : names) {
    xaml::FrameworkElement* found = Page()->FindName(name);
    // Stops at the first missing name, since the next line dereferences the pointer.
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->Name(), name);
  }
  // The two lookups fail differently: FindName gives null for an unknown name, while the typed
  // FindElement throws when the element is of another type, as the canvas is here when a
  // ProgressBar is asked for.
  EXPECT_EQ(Page()->FindName("noSuchElement"), nullptr);
  EXPECT_NE(dynamic_cast<xaml::ProgressBar*>(Page()->FindName("faceUpCanvasProgress")), nullptr);
  EXPECT_THROW(Page()->FindElement<xaml::ProgressBar>("faceUpCanvasControl"), platform::PlatformError);
  // The lists hold their own items, in the markup's order.
  MainPageTestAccess page = Access();
  // The exact count is asserted before indexing. Index 3 is the fourth of the six entries, so this
  // also pins the order.
  ASSERT_EQ(page.Size().Items().size(), 6u);
  EXPECT_EQ(page.Size().Items()[3]->Name(), "outputSizeItemFixed2048");
  EXPECT_EQ(page.Encoding().Items().size(), 3u);
  EXPECT_EQ(page.Naming().Items().size(), 4u);
  // Canvases have the sizes set on them.
  EXPECT_EQ(page.SourceCanvas().Width(), 800.0);
  EXPECT_EQ(page.SourceCanvas().Height(), 400.0);
  for (auto* canvas : page.FaceCanvases()) EXPECT_EQ(canvas->Width(), 190.0);
}

TEST_F(WiringTest, ConnectWithAnUnknownIdOnlyMarksTheContentLoaded) {
  MainPageTestAccess page = Access();
  xaml::CanvasControl* canvasBefore = &page.SourceCanvas();
  xaml::TextBlock* logBefore = &page.Log();
  QLabel stray;
  xaml::TextBlock strayBlock;
  // The block carries the name of a real canvas, so a Connect that went by name instead of id
  // would show up in the pointer comparisons below.
  strayBlock.Name("imageSourceCanvasControl");
  for (int id : {0, 1, 50}) {
    // Cleared in every round; otherwise the flag left set by the round before would make the check
    // below pass by itself.
    page.ContentLoaded(false);
    Page()->Connect(id, &strayBlock);
    EXPECT_TRUE(page.ContentLoaded()) << id;
    EXPECT_EQ(&page.SourceCanvas(), canvasBefore);
    EXPECT_EQ(&page.Log(), logBefore);
  }
}

// The two mismatches are tried separately. At id 3 the name is the canvas's but the object is a
// TextBlock, and the message must mention the expected type.
TEST_F(WiringTest, ConnectRefusesAnElementOfTheWrongTypeOrName) {
  xaml::TextBlock block;
  block.Name("imageSourceCanvasControl");
  try {
    Page()->Connect(3, &block);
    FAIL() << "no error";
  } catch (const platform::PlatformError& e) {
    EXPECT_NE(std::string(e.what()).find("CanvasControl"), std::string::npos) << e.what();
  }
  xaml::TextBlock misnamed;
  misnamed.Name("aboutSomethingElse");
  // Here it is the name that does not fit id 35.
  EXPECT_THROW(Page()->Connect(35, &misnamed), platform::PlatformError);
}

TEST_F(WiringTest, TheCompletenessCheckNamesAMissingElementAndAnItemOutsideItsList) {
  MainPageTestAccess page = Access();
  // Shows that the check passes on the untouched page, so the errors below come from the changes
  // made here.
  EXPECT_NO_THROW(page.CheckAllConnected());
  // Each face's canvas row keeps its element in that face's view.
  const char* faces[] = {"Front", "Right", "Back", "Left", "Up", "Down"};
  // The order of the names must match the index of FaceCanvasField. For i = 4 the field must hold
  // "faceUpCanvasControl", and after it is cleared the message must say that this very element is
  // lacking.
  for (std::size_t i = 0; i < 6; ++i) {
    // Keeps the pointer so that the field can be put back after the check; the next round would
    // otherwise report this face as well as its own.
    xaml::CanvasControl* const held = page.FaceCanvasField(i);
    EXPECT_EQ(held->Name(), std::string("face") + faces[i] + "CanvasControl");
    page.FaceCanvasField(i) = nullptr;
    try {
      page.CheckAllConnected();
      // ADD_FAILURE lets the loop go on to the line that restores the field, whereas FAIL would
      // return from the test with the field still null.
      ADD_FAILURE() << "no error for face " << i;
    } catch (const platform::PlatformError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("lacks the element \"face") + faces[i] + "CanvasControl\""),
                std::string::npos)
          << e.what();
    }
    page.FaceCanvasField(i) = held;
  }
  // An item of that name in another list.
  xaml::ComboBox stray;
  stray.AddItem("outputEncodingItemPng", "PNG");
  xaml::ComboBoxItem* const png = dynamic_cast<xaml::ComboBoxItem*>(Page()->FindName("outputEncodingItemPng"));
  ASSERT_NE(png, nullptr);
  // Connect accepts this item, as its type and name both fit id 37. Only CheckAllConnected notices
  // that it belongs to a different list.
  Page()->Connect(37, stray.Items()[0].get());
  try {
    page.CheckAllConnected();
    ADD_FAILURE() << "no error";
  } catch (const platform::PlatformError& e) {
    EXPECT_NE(std::string(e.what()).find("outside the list \"outputEncodingComboBox\""), std::string::npos) << e.what();
  }
  // Reconnects the page's own item before the local list goes out of scope, then confirms that the
  // page is complete again.
  Page()->Connect(37, png);
  EXPECT_NO_THROW(page.CheckAllConnected());
}

TEST_F(WiringTest, ASecondInitializeComponentLoadsNothing) {
  MainPageTestAccess page = Access();
  // findChildren searches the whole tree, so a second load that added grids at any depth would
  // change this count.
  const auto gridsBefore = Page()->findChildren<xaml::Grid*>().size();
  xaml::CanvasControl* canvasBefore = &page.SourceCanvas();
  Page()->InitializeComponent();
  EXPECT_EQ(Page()->findChildren<xaml::Grid*>().size(), gridsBefore);
  EXPECT_EQ(&page.SourceCanvas(), canvasBefore);
}

TEST_F(WiringTest, NoBindingConnectorForAnyId) {
  xaml::TextBlock block;
  // The range takes in negative numbers and zero as well as the ids that the tests above connect.
  for (int id = -1; id <= 60; ++id) EXPECT_EQ(Page()->GetBindingConnector(id, &block), nullptr) << id;
}

TEST_F(WiringTest, TypingAndSelectingChangeNothing) {
  MainPageTestAccess page = Access();
  // Taken before the edits, so any line they added to the log would show as a difference.
  const std::string log = page.Log().Text();
  page.SourcePath().setEnabled(true);
  page.SourcePath().Text("/some/where.png");
  page.FolderPath().Text("/else");
  page.Naming().SelectedItem(page.Naming().Items()[2].get());
  page.Supersample().IsOn(true);
  EXPECT_EQ(page.Log().Text(), log);
  EXPECT_EQ(Page()->bitmapImage, nullptr);
  EXPECT_EQ(Page()->outputFolder, nullptr);
  // The third naming item is selected above, yet the configuration still holds no naming: a
  // selection alone does not reach it.
  EXPECT_EQ(page.Configuration()->Naming(), std::nullopt);
}

// Markup faults fail loudly, naming what is wrong.
struct MarkupFault {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* label;
  // Not owned. The text must outlive the test run, which is why the longer samples are strings at
  // namespace scope.
  const char* markup;
  const char* expected;  // part of the message
};

class MarkupFaultTest : public ::testing::TestWithParam<MarkupFault> {};

// Records the calls to Connect in order instead of binding fields, so a test can see what the
// loader passed. The stored pointers are not owned.
class EmptyPage : public xaml::Page, public xaml::IComponentConnector {
 public:
  void Connect(int connectionId, xaml::DependencyObject* target) override {
    connected.emplace_back(connectionId, target);
  }
  std::vector<std::pair<int, xaml::DependencyObject*>> connected;
};

// Wraps the body in a root Grid with a vertical layout, so the body must consist of whole layout
// items.
std::string Ui(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ui version=\"4.0\"><class>T</class>"
         "<widget class=\"Grid\" name=\"root\"><layout class=\"QVBoxLayout\" name=\"l\">" +
         body + "</layout></widget></ui>";
}

TEST_P(MarkupFaultTest, IsALoudError) {
  EmptyPage page;
  // QBuffer works on this array through a pointer, so the array is declared first and outlives it.
  QByteArray bytes(GetParam().markup);
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  try {
    xaml::Application::LoadComponentFrom(&page, buffer, "ms-appx:///Test.ui");
    // Reached only if loading succeeds, which is itself the failure.
    FAIL() << "no error";
  } catch (const platform::PlatformError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().expected), std::string::npos) << e.what();
  }
}

const std::string kIdOnLabel =
    Ui("<item><widget class=\"QLabel\" name=\"caption\"><property name=\"connectionId\" stdset=\"0\"><number>4</number>"
       "</property></widget></item>");
// The names differ, so the shared id 4 is the only clash.
const std::string kTwice =
    Ui("<item><widget class=\"TextBlock\" name=\"a\"><property name=\"connectionId\" stdset=\"0\"><number>4</number>"
       "</property></widget></item><item><widget class=\"TextBlock\" name=\"b\"><property name=\"connectionId\" "
       "stdset=\"0\"><number>4</number></property></widget></item>");
// The two elements differ in type and have no ids, which leaves the repeated name as the only
// fault.
const std::string kSameName =
    Ui("<item><widget class=\"TextBlock\" name=\"a\"/></item><item><widget class=\"Button\" name=\"a\"/></item>");
// One entry in itemNames against two items gives the "names 1 items but holds 2" message.
const std::string kUnnamedItems =
    Ui("<item><widget class=\"ComboBox\" name=\"list\"><property name=\"itemNames\" stdset=\"0\"><stringlist>"
       "<string>one</string></stringlist></property><item><property name=\"text\"><string>1</string></property></item>"
       "<item><property name=\"text\"><string>2</string></property></item></widget></item>");
const std::string kBadId =
    Ui("<item><widget class=\"TextBlock\" name=\"a\"><property name=\"connectionId\" stdset=\"0\"><string>four</string>"
       "</property></widget></item>");

// The last argument names each case by its label, for example
// Faults/MarkupFaultTest.IsALoudError/idTwice.
INSTANTIATE_TEST_SUITE_P(Faults, MarkupFaultTest,
                         ::testing::Values(MarkupFault{"notXml", "<ui><widget class=", "does not load"},
                                           MarkupFault{"idOnAPlainWidget", kIdOnLabel.c_str(), "not an element type"},
                                           MarkupFault{"idTwice", kTwice.c_str(), "connection id 4 twice"},
                                           MarkupFault{"nameTwice", kSameName.c_str(), "names two elements \"a\""},
                                           MarkupFault{"listItemsUnnamed", kUnnamedItems.c_str(),
                                                       "names 1 items but holds 2"},
                                           MarkupFault{"idNotANumber", kBadId.c_str(), "not a whole number"}),
                         [](const ::testing::TestParamInfo<MarkupFault>& info) { return info.param.label; });

TEST(MarkupTest, AMissingPackageFileNamesItsAddress) {
  EmptyPage page;
  try {
    xaml::Application::LoadComponent(&page, "ms-appx:///Missing.ui", xaml::ComponentResourceLocation::Application);
    FAIL() << "no error";
  } catch (const platform::PlatformError& e) {
    EXPECT_NE(std::string(e.what()).find("ms-appx:///Missing.ui"), std::string::npos) << e.what();
  }
}

// The ids run 7, 3, 10, 11 in the markup, so sorting by number would be caught. The list is
// connected before its items, and itemConnectionIds pairs with itemNames by position: "one" gets
// 10 and "two" gets 11.
TEST(MarkupTest, ConnectsInMarkupOrderWithListItems) {
  EmptyPage page;
  QByteArray bytes = QByteArray::fromStdString(
      Ui("<item><widget class=\"TextBlock\" name=\"a\"><property name=\"connectionId\" stdset=\"0\"><number>7</number>"
         "</property></widget></item><item><widget class=\"ComboBox\" name=\"list\"><property name=\"connectionId\" "
         "stdset=\"0\"><number>3</number></property><property name=\"itemNames\" stdset=\"0\"><stringlist><string>one"
         "</string><string>two</string></stringlist></property><property name=\"itemConnectionIds\" stdset=\"0\">"
         "<stringlist><string>10</string><string>11</string></stringlist></property><property name=\"currentIndex\">"
         "<number>1</number></property><item><property name=\"text\"><string>1</string></property></item><item>"
         "<property name=\"text\"><string>2</string></property></item></widget></item>"));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  xaml::Application::LoadComponentFrom(&page, buffer, "ms-appx:///Test.ui");
  // Asserted first because the lines below index up to 3.
  ASSERT_EQ(page.connected.size(), 4u);
  EXPECT_EQ(page.connected[0].first, 7);
  EXPECT_EQ(page.connected[1].first, 3);
  EXPECT_EQ(page.connected[2].first, 10);
  EXPECT_EQ(page.connected[3].first, 11);
  auto* list = dynamic_cast<xaml::ComboBox*>(page.connected[1].second);
  ASSERT_NE(list, nullptr);
  // The markup's currentIndex of 1 counts from zero, so it selects the second item.
  EXPECT_EQ(list->SelectedItem()->Name(), "two");
  // A lookup by name must give the same object that was passed to Connect with id 10.
  EXPECT_EQ(page.FindName("one"), page.connected[2].second);
  // An item of another list is refused.
  xaml::ComboBox other;
  other.AddItem("x", "X");
  EXPECT_THROW(list->SelectedItem(other.Items()[0].get()), platform::ArgumentError);
}

}  // namespace
}  // namespace orvane::app::testing
