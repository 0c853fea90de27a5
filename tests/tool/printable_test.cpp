// Text from cameras and adapters as it goes into log lines and onto the console.
#include "LogLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Printable, ReplacesControlBytesOnly) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"SimCam GV-1", "SimCam GV-1"},
      {"", ""},
      {"\x1b[2J", "?[2J"},
      {"\x1b]0;x\x07", "?]0;x?"},
      {"A\nB\rC\tD", "A?B?C?D"},
      {std::string("A\0B", 3), "A?B"},
      {"\x7f\x01\x1f", "???"},
      // Printable ASCII at both ends of the range, and UTF-8 as it came.
      {" ~", " ~"},
      {"Kamera \xc3\xa4\xe2\x82\xac", "Kamera \xc3\xa4\xe2\x82\xac"},
      {"\xff\x80", "\xff\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << testing::PrintToString(c.text);
}

TEST(Printable, LeavesItsArgumentAlone) {
  const std::string stored = "SER\n0001";
  EXPECT_EQ(Printable(stored), "SER?0001");
  EXPECT_EQ(stored, "SER\n0001");
}

}  // namespace
