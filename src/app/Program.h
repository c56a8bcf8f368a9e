#pragma once

#include <memory>
#include <string>

#include "xaml/Application.h"

class QApplication;

namespace orvane::app {

// The Qt application object under the program. Qt is given the program's name and
// nothing else: its own options (-reverse, -style, -stylesheet, -platform,
// -qwindowtitle ...) would change the window, and the program reads no start-up
// argument. The platform still comes from QT_QPA_PLATFORM. The host keeps the
// arguments it hands Qt, which holds argc by reference and argv for the object's
// whole life.
class QtHost {
 public:
  // argv[0], when there is one, names the program to Qt; the rest is not read.
  QtHost(int argc, char** argv);
  ~QtHost();
  QtHost(const QtHost&) = delete;
  QtHost& operator=(const QtHost&) = delete;

 private:
  // Declared before the application object, so they outlive it.
  std::string programName_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> application_;
};

// The process entry: starts the application with a callback that makes App.
class Program {
 public:
  // The program reads no argument. Returns the process's exit code.
  static int Main(int argc, char** argv);

 private:
  static std::unique_ptr<xaml::ApplicationInitializationCallback> callback_;
};

}  // namespace orvane::app
