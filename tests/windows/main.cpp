// The Windows test program; started with the portable-copy flag it acts as a portable copy for
// the whole-swap test instead of running the tests.
#include <gtest/gtest.h>

#include <cstring>

#include "portable_copy.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], mh::wintest::kPortableCopyFlag) == 0)
    return mh::wintest::run_as_portable_copy(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], mh::wintest::kUpdatingCopyFlag) == 0)
    return mh::wintest::run_as_updating_copy(argv[2], argv[3]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
