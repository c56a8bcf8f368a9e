// Qt's own options among the process arguments change nothing: the program reads no
// start-up argument, and Qt is given none either. Qt reads them once, when the
// application object is made, so each case makes one as the program does.
#include <fstream>

#include <QApplication>
#include <QStyle>
#include <QWindow>

#include "app/AppTestSupport.h"
#include "app/Program.h"
#include "support/TestEnvironment.h"

namespace orvane::app::testing {
namespace {

// What the arguments could have changed, read off the running window.
struct Observed {
  Qt::LayoutDirection applicationDirection;
  Qt::LayoutDirection windowDirection;
  std::string styleSheet;
  std::string style;
  std::string platform;
  std::string title;
  QSize size;
};

// Starts the program's Qt application object with these arguments after the
// program's name, launches the application in it and reads what it shows.
Observed LaunchWith(const std::vector<std::string>& arguments) {
  std::vector<std::string> storage{"orvane"};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  QtHost host(static_cast<int>(storage.size()), argv.data());
  WriteSettings({});
  xaml::Application::Initialize([](xaml::ApplicationInitializationCallbackParams&) { new App(); });
  xaml::LaunchActivatedEventArgs launch(false, {});
  xaml::Application::Launch(launch);
  QWidget& window = *xaml::Window::Current().Widget();
  auto* frame = dynamic_cast<xaml::Frame*>(xaml::Window::Current().Content());
  auto* page = frame ? dynamic_cast<MainPage*>(frame->Content()) : nullptr;
  if (page) WaitUntil([&] { return !MainPageTestAccess(*page).SourceCanvas().IsDrawHeldBack(); });
  Drain();
  Observed seen{QGuiApplication::layoutDirection(),
                window.layoutDirection(),
                qApp->styleSheet().toStdString(),
                QApplication::style()->name().toStdString(),
                QGuiApplication::platformName().toStdString(),
                window.windowHandle() ? window.windowHandle()->title().toStdString() : std::string(),
                window.size()};
  xaml::Application::Shutdown();
  graphics::CanvasDevice::SetSharedDevice(nullptr);
  Drain();
  return seen;
}

struct ArgumentCase {
  const char* label;
  std::vector<std::string> arguments;
  friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.label; }
};

class QtArgumentsTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(QtArgumentsTest, ChangeNothingOfTheWindow) {
  const Observed plain = LaunchWith({});
  ASSERT_EQ(plain.windowDirection, Qt::LeftToRight);
  ASSERT_EQ(plain.platform, "offscreen");  // the platform comes from QT_QPA_PLATFORM

  std::vector<std::string> arguments = GetParam().arguments;
  for (std::string& a : arguments)
    if (a == "SHEET") {
      a = (orvane::testing::MakeTempDir("sheet") / "red.qss").string();
      std::ofstream(a) << "* { background: red; }\n";
    }
  const Observed hostile = LaunchWith(arguments);
  EXPECT_EQ(hostile.applicationDirection, Qt::LeftToRight);
  EXPECT_EQ(hostile.windowDirection, Qt::LeftToRight);
  EXPECT_EQ(hostile.styleSheet, "");
  EXPECT_EQ(hostile.style, plain.style);
  EXPECT_EQ(hostile.platform, plain.platform);
  EXPECT_EQ(hostile.title, plain.title);
  EXPECT_EQ(hostile.size, plain.size);
}

INSTANTIATE_TEST_SUITE_P(
    Options, QtArgumentsTest,
    ::testing::Values(ArgumentCase{"reverse", {"-reverse"}}, ArgumentCase{"styleSheet", {"-stylesheet", "SHEET"}},
                      ArgumentCase{"style", {"-style", "Windows"}}, ArgumentCase{"platform", {"-platform", "minimal"}},
                      ArgumentCase{"windowTitle", {"-qwindowtitle", "<b>Other</b>"}},
                      ArgumentCase{"allTogether", {"-reverse", "-style=Windows", "--stylesheet=SHEET", "pano.jpg"}}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return info.param.label; });

}  // namespace
}  // namespace orvane::app::testing
