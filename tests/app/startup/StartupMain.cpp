// Entry of the start-up tests: like the other suites' main, with the settings in a
// scratch folder, but without a Qt application object, which each test makes itself
// the way the program does.
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

int main(int argc, char** argv) {
  orvane::testing::InitScratchRoot();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  orvane::testing::RemoveScratchRoot();
  return result;
}
