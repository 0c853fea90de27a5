// The parts in which the control stack waits.
#include "Clock.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(WaitSlice, FitsTheSystemCall) {
  struct Case {
    double left;
    int slice;
  };
  const Case cases[] = {
      {0.0, 0},
      {-5.0, 0},
      {0.2, 1},
      {200.0, 200},
      {200.4, 201},
      {2147483647.0, INT_MAX},
      // The longest discovery wait: parts of the largest count, never a
      // wrapped or negative one.
      {2147483648.0, INT_MAX},
      {4294967295.0, INT_MAX},
      {4294967295.0 + 1e6, INT_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(WaitSliceMs(c.left), c.slice) << c.left;
}

}  // namespace
