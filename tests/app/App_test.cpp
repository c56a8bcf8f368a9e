// Start-up and the application object: launch, pre-launch, second launch,
// suspension and a failed navigation.
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <new>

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
  // The page's 1 GiB face buffer cannot be had: the address space is capped at
  // what the process already uses plus 256 MiB while the page is built.
  WriteSettings({});
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  std::int64_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlimit capped = old;
  capped.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
  try {
    Launch();
    setrlimit(RLIMIT_AS, &old);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    setrlimit(RLIMIT_AS, &old);
    const std::string message = e.what();
    EXPECT_EQ(message, "Failed to load Page orvane::app::MainPage");
    EXPECT_EQ(message.substr(message.rfind(' ') + 1), "orvane::app::MainPage");
    // The page's own error is nested in it.
    EXPECT_THROW(std::rethrow_if_nested(e), std::bad_alloc);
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
