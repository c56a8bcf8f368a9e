// The page as the application builds it: the start-up log, the stored settings
// brought into the controls, the hint text and the start state.
#include <filesystem>

#include "AppTestSupport.h"

namespace orvane::app::testing {
namespace {

using ::testing::ElementsAre;

// Leaves launching to each test, because the settings have to be written before the page starts
// and reads them.
class StartupTest : public AppFixture {};

TEST_F(StartupTest, OpensWithItsLogLinesAndTheIdleView) {
  WriteSettings({});
  Launch();
  ASSERT_NE(Page(), nullptr);
  MainPageTestAccess page = Access();
  // The markup starts with the log panel collapsed, so the start-up shows it and
  // logs the fifth line; nothing has drawn yet.
  const std::string roaming = platform::ApplicationData::Current().RoamingFolder().Path();
  // ElementsAre fixes both the number and the order of the lines. The folder path follows a line
  // feed, so it is an element of its own and the log splits into six.
  EXPECT_THAT(
      Lines(page.Log().Text()),
      ElementsAre("Initializing... OK.", "Available memory: 4", "Successfully acquired 1073741824 bytes for canvas.",
                  "Configuration location: ", roaming, "Debug is active. Press F12 to close."));
  EXPECT_EQ(page.LogViewer().Visibility(), xaml::Visibility::Visible);
  // The buffer is dereferenced on the next line, so a missing one has to end the test here.
  ASSERT_TRUE(Page()->faceBytes);
  // The same byte count as the one the log reports.
  EXPECT_EQ(Page()->faceBytes->size(), 1073741824u);
  // These members and the cancellation source stay null after a plain start, so code that uses
  // them before they are set has to allow for null.
  EXPECT_EQ(Page()->bitmapImage, nullptr);
  EXPECT_EQ(Page()->outputFolder, nullptr);
  EXPECT_EQ(Page()->bitmapBytes, nullptr);
  EXPECT_EQ(page.CancellationSource(), nullptr);

  EXPECT_EQ(page.SourceCanvas().Visibility(), xaml::Visibility::Visible);
  EXPECT_EQ(page.SourceInformation().Visibility(), xaml::Visibility::Visible);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(page.FaceCanvases()[i]->Visibility(), xaml::Visibility::Collapsed);
    EXPECT_EQ(page.FaceDetails()[i]->Visibility(), xaml::Visibility::Collapsed);
    EXPECT_EQ(page.FaceBars()[i]->Visibility(), xaml::Visibility::Collapsed);
  }
  EXPECT_EQ(page.Generate().Visibility(), xaml::Visibility::Visible);
  // Generate is enabled from the start, even though bitmapImage is still null.
  EXPECT_TRUE(page.Generate().IsEnabled());
  EXPECT_EQ(page.Cancel().Visibility(), xaml::Visibility::Collapsed);
  EXPECT_FALSE(page.Cancel().IsEnabled());
  // The number in this text depends on the default locale and on the shared canvas device;
  // HintTest varies both.
  EXPECT_EQ(page.SourceInformation().Text(),
            "For best results, use a high resolution image with a width equal to twice that of height. Maximum image "
            "width is 16,384 pixels.");

  // The window opens at its launch size.
  EXPECT_EQ(xaml::Window::Current().Widget()->size(), QSize(1280, 902));
  EXPECT_EQ(xaml::ApplicationView::PreferredLaunchWindowingMode(),
            xaml::ApplicationViewWindowingMode::PreferredLaunchViewSize);
}

// With nothing stored, the three lists keep the items selected in the markup, while both switches
// read as off.
TEST_F(StartupTest, EmptyStoreKeepsTheMarkupSelectionsAndTurnsBothSwitchesOff) {
  WriteSettings({});
  Launch();
  MainPageTestAccess page = Access();
  EXPECT_EQ(page.Naming().SelectedItem()->Name(), "outputNamingItemDotLower");
  EXPECT_EQ(page.Size().SelectedItem()->Name(), "outputSizeItemNative");
  EXPECT_EQ(page.Encoding().SelectedItem()->Name(), "outputEncodingItemPng");
  EXPECT_FALSE(page.Supersample().IsOn());
  EXPECT_FALSE(page.Invert().IsOn());
}

// One stored state and the controls expected from it. The braces for the stored part run naming,
// encoding, size, supersample, invert, but the expected fields below put size before encoding, so
// take care when copying a row.
struct RestoreCase {
  // Becomes the suffix of the test name, so it must be unique within the suite and made of
  // letters, digits or underscores.
  const char* label;
  // An empty pair of braces in a row stands for a setting without a stored value.
  StoredSettings stored;
  const char* naming;
  const char* size;
  const char* encoding;
  // The expected state of the switch, not the stored one: a row that stores nothing for it expects
  // false.
  bool supersample;
  bool invert;
};

// AppFixture is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base class.
class RestoreTest : public AppFixture, public ::testing::WithParamInterface<RestoreCase> {};

// Writes the row's store, launches, then compares all five controls. In encodingOnly, for example,
// the store holds the Bmp item and true for invert: encoding and invert follow it, while naming,
// size and supersample show their defaults.
TEST_P(RestoreTest, BringsTheStoredSettingsIntoTheControls) {
  const RestoreCase& c = GetParam();
  WriteSettings(c.stored);
  Launch();
  MainPageTestAccess page = Access();
  EXPECT_EQ(page.Naming().SelectedItem()->Name(), c.naming);
  EXPECT_EQ(page.Size().SelectedItem()->Name(), c.size);
  EXPECT_EQ(page.Encoding().SelectedItem()->Name(), c.encoding);
  EXPECT_EQ(page.Supersample().IsOn(), c.supersample);
  EXPECT_EQ(page.Invert().IsOn(), c.invert);
}

// The first three rows store valid names, fully or in part; the other four store names that must
// be refused. itemsOfOtherLists puts a size item under naming, a naming item under encoding and an
// encoding item under size: each name exists on the page, so finding an element by name is not
// enough, it must belong to the list being restored. elementsThatAreNoItems does the same with a
// button, a combo box and a text box, and caseMatters changes nothing but letter case.
INSTANTIATE_TEST_SUITE_P(
    Stores, RestoreTest,
    ::testing::Values(RestoreCase{"all",
                                  {"outputNamingItemUnderscore", "outputEncodingItemJpg", "outputSizeItemFixed2048",
                                   true, false},
                                  "outputNamingItemUnderscore",
                                  "outputSizeItemFixed2048",
                                  "outputEncodingItemJpg",
                                  true,
                                  false},
                      RestoreCase{"encodingOnly",
                                  {{}, "outputEncodingItemBmp", {}, {}, true},
                                  "outputNamingItemDotLower",
                                  "outputSizeItemNative",
                                  "outputEncodingItemBmp",
                                  false,
                                  true},
                      RestoreCase{"namingAndSizeOnly",
                                  {"outputNamingItemFaceOnly", {}, "outputSizeItemFixed8192", {}, {}},
                                  "outputNamingItemFaceOnly",
                                  "outputSizeItemFixed8192",
                                  "outputEncodingItemPng",
                                  false,
                                  false},
                      // Names that are no item of their own list keep the markup's selection.
                      RestoreCase{"unknownNames",
                                  {"outputNamingItemShouting", "png", "outputSizeItemFixed1000", {}, {}},
                                  "outputNamingItemDotLower",
                                  "outputSizeItemNative",
                                  "outputEncodingItemPng",
                                  false,
                                  false},
                      RestoreCase{"itemsOfOtherLists",
                                  {"outputSizeItemFixed512", "outputNamingItemCamel", "outputEncodingItemJpg", {}, {}},
                                  "outputNamingItemDotLower",
                                  "outputSizeItemNative",
                                  "outputEncodingItemPng",
                                  false,
                                  false},
                      RestoreCase{"elementsThatAreNoItems",
                                  {"generateButton", "outputEncodingComboBox", "logTextBox", {}, {}},
                                  "outputNamingItemDotLower",
                                  "outputSizeItemNative",
                                  "outputEncodingItemPng",
                                  false,
                                  false},
                      RestoreCase{"caseMatters",
                                  {"outputnamingitemcamel", "OutputEncodingItemJpg", {}, {}, {}},
                                  "outputNamingItemDotLower",
                                  "outputSizeItemNative",
                                  "outputEncodingItemPng",
                                  false,
                                  false}),
    [](const ::testing::TestParamInfo<RestoreCase>& info) { return info.param.label; });

// A locale and a device limit, with the number the hint must show for them.
struct HintCase {
  const char* label;
  QLocale locale;
  // The maximum given to the canvas device. It is not always the number shown: 32768 still gives
  // 16,384.
  std::int32_t deviceMaximum;
  // Kept as text, because the grouping character is part of what is checked.
  const char* number;
};

class HintTest : public AppFixture, public ::testing::WithParamInterface<HintCase> {};

// The width shown is the smaller of the device maximum and 16384, written with the default
// locale's group separator.
TEST_P(HintTest, NamesTheLargestUsableWidthWithTheLocalesGrouping) {
  const HintCase& c = GetParam();
  // The locale and the device are both set before Launch, because the hint text is built while the
  // page starts. Both are shared by the whole process, not owned by the page.
  QLocale::setDefault(c.locale);
  graphics::CanvasDevice::SetSharedDevice(graphics::CanvasDevice::Create(c.deviceMaximum));
  WriteSettings({});
  Launch();
  EXPECT_EQ(Access().SourceInformation().Text(),
            std::string("For best results, use a high resolution image with a width equal to twice that of height. "
                        "Maximum image width is ") +
                c.number + " pixels.");
}

// 8192 is below the cap and appears as 8,192 in English and 8.192 in German. 32768 is above it and
// gives the same text as 16384, which shows that a larger device does not raise the limit.
INSTANTIATE_TEST_SUITE_P(
    Devices, HintTest,
    ::testing::Values(HintCase{"english8192", QLocale(QLocale::English, QLocale::UnitedStates), 8192, "8,192"},
                      HintCase{"english16384", QLocale(QLocale::English, QLocale::UnitedStates), 16384, "16,384"},
                      HintCase{"englishLargerDevice", QLocale(QLocale::English, QLocale::UnitedStates), 32768,
                               "16,384"},
                      HintCase{"german8192", QLocale(QLocale::German, QLocale::Germany), 8192, "8.192"},
                      HintCase{"german16384", QLocale(QLocale::German, QLocale::Germany), 16384, "16.384"}),
    [](const ::testing::TestParamInfo<HintCase>& info) { return info.param.label; });

TEST_F(StartupTest, ArgumentsDoNotChangeTheStartUp) {
  WriteSettings({});
  // The argument names a real naming item and also holds braces and a line feed, so applying it or
  // logging it would show in the checks below.
  Launch(false, "--naming=outputNamingItemCamel {0} \n");
  MainPageTestAccess page = Access();
  // Six lines, as in a start without arguments; an echoed argument would add to them.
  EXPECT_EQ(Lines(page.Log().Text()).size(), 6u);
  EXPECT_EQ(page.Naming().SelectedItem()->Name(), "outputNamingItemDotLower");
}

}  // namespace
}  // namespace orvane::app::testing
