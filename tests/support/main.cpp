#include <gtest/gtest.h>

#include "support/support.h"

int main(int argc, char** argv) {
  // The data folder must be private before any library code asks for it.
  qel::test::TempDir();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
