#include "app/Program.h"

#include <QApplication>

#include "app/App.h"

namespace orvane::app {

std::unique_ptr<xaml::ApplicationInitializationCallback> Program::callback_;

int Program::Main(int argc, char** argv) {
  // The Qt application object is the platform under the application; a host that
  // made one already (a test) keeps its own.
  std::unique_ptr<QApplication> qtApplication;
  if (!QCoreApplication::instance()) {
    QApplication::setOrganizationName(QStringLiteral("Orvane"));
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    qtApplication = std::make_unique<QApplication>(argc, argv);
  }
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
