// Start-up and the application object: launch, pre-launch, second launch,
// suspension and a failed navigation.
#include <filesystem>

#include "AppTestSupport.h"
#include "app/Program.h"

namespace orvane::app::testing {
namespace {

class AppTest : public AppFixture {};

TEST_F(AppTest, PrelaunchPutsAnEmptyFrameThenTheLaunchShowsThePage) {
  WriteSettings({});
  Launch(true);
  xaml::Frame* frame = Frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Content(), nullptr);
  EXPECT_EQ(xaml::Window::Current().ActivationCount(), 0);
  EXPECT_FALSE(xaml::Window::Current().Widget()->isVisible());

  Launch(false);
  EXPECT_EQ(Frame(), frame);                             // one frame ...
  EXPECT_EQ(frame->NavigationFailedSubscriptions(), 1);  // ... with one subscription
  ASSERT_NE(Page(), nullptr);
  EXPECT_EQ(xaml::Window::Current().ActivationCount(), 1);
  EXPECT_TRUE(xaml::Window::Current().Widget()->isVisible());

  // A second launch while the page is shown: no new frame, no new page.
  MainPage* page = Page();
  Launch(false, "again");
  EXPECT_EQ(Frame(), frame);
  EXPECT_EQ(Page(), page);
  EXPECT_EQ(frame->NavigationFailedSubscriptions(), 1);
  EXPECT_EQ(xaml::Window::Current().ActivationCount(), 2);
}

TEST_F(AppTest, SuspensionCompletesItsDeferralAtOnceAndWritesNothing) {
  WriteSettings({});
  Launch();
  const std::filesystem::path settings = platform::ApplicationData::Current().SettingsFilePath();
  std::error_code ec;
  const auto before = std::filesystem::last_write_time(settings, ec);
  xaml::SuspendingOperation operation = xaml::Application::RaiseSuspending();
  EXPECT_EQ(operation.DeferralsTaken(), 1);
  EXPECT_TRUE(operation.CanProceed());
  std::error_code ec2;
  EXPECT_EQ(std::filesystem::last_write_time(settings, ec2), before);
}

TEST_F(AppTest, AFailedNavigationRaisesTheLoadError) {
  // A flag key holding a text makes the page's settings load fail.
  platform::ApplicationData::ResetCurrent();
  platform::ApplicationData::Current().LocalSettings().Values().Insert("supersample", std::string("yes"));
  platform::ApplicationData::ResetCurrent();
  try {
    Launch();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_EQ(message, "Failed to load Page orvane::app::MainPage");
    EXPECT_EQ(message.substr(message.rfind(' ') + 1), "orvane::app::MainPage");
    // The page's own error is nested in it.
    EXPECT_THROW(std::rethrow_if_nested(e), platform::ConversionError);
  }
  EXPECT_EQ(Page(), nullptr);
  EXPECT_EQ(xaml::Window::Current().ActivationCount(), 0);
  WriteSettings({});
}

TEST_F(AppTest, ProgramMainRunsTheApplicationUntilItsWindowCloses) {
  WriteSettings({});
  bool sawPage = false;
  QTimer::singleShot(0, [&] {
    sawPage = Page() != nullptr && xaml::Window::Current().Widget()->isVisible();
    WaitUntil([&] { return !Access().SourceCanvas().IsDrawHeldBack(); }, std::chrono::seconds(60));
    xaml::Window::Current().Widget()->close();
  });
  char arg0[] = "orvane";
  char arg1[] = "--ignored";
  char* argv[] = {arg0, arg1, nullptr};
  EXPECT_EQ(Program::Main(2, argv), 0);
  EXPECT_TRUE(sawPage);
  // Main shut the application down; the fixture makes a new one for its tear-down.
  xaml::Application::Initialize([](xaml::ApplicationInitializationCallbackParams&) { new App(); });
}

}  // namespace
}  // namespace orvane::app::testing
