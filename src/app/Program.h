#pragma once

#include <memory>

#include "xaml/Application.h"

namespace orvane::app {

// The process entry: starts the application with a callback that makes App.
class Program {
 public:
  // argc/argv go to Qt only (its own options such as -platform); the program reads
  // no argument. Returns the process's exit code.
  static int Main(int argc, char** argv);

 private:
  static std::unique_ptr<xaml::ApplicationInitializationCallback> callback_;
};

}  // namespace orvane::app
