// Test entry: isolates settings in a scratch folder, then runs GoogleTest inside a
// Qt application object (widgets where the build has them, so window tests can run
// on the offscreen platform).
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

#ifdef ORVANE_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
  orvane::testing::InitScratchRoot();
  ::testing::InitGoogleTest(&argc, argv);
  int result = 0;
  {
    TestApplication app(argc, argv);
    TestApplication::setOrganizationName("Orvane");
    TestApplication::setApplicationName("Orvane");
    result = RUN_ALL_TESTS();
  }
  orvane::testing::RemoveScratchRoot();
  return result;
}
