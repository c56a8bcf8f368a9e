#include "app/Program.h"

#include <optional>

#include <QApplication>

#include "app/App.h"

namespace orvane::app {

QtHost::QtHost(int argc, char** argv) : programName_(argc > 0 && argv && argv[0] && argv[0][0] ? argv[0] : "orvane") {
  argv_[0] = programName_.data();
  QApplication::setOrganizationName(QStringLiteral("Orvane"));
  QApplication::setApplicationName(QStringLiteral("Orvane"));
  application_ = std::make_unique<QApplication>(argc_, argv_);
}

QtHost::~QtHost() = default;

std::unique_ptr<xaml::ApplicationInitializationCallback> Program::callback_;

int Program::Main(int argc, char** argv) {
  // The Qt application object is the platform under the application; a host that
  // made one already (a test) keeps its own.
  std::optional<QtHost> host;
  if (!QCoreApplication::instance()) host.emplace(argc, argv);
  if (!callback_) {
    callback_ =
        std::make_unique<xaml::ApplicationInitializationCallback>([](xaml::ApplicationInitializationCallbackParams& p) {
          (void)p;
          new App();  // becomes the running application, owned by the platform
        });
  }
  return xaml::Application::Start(*callback_);
}

}  // namespace orvane::app
