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
      {"Kamera-S\xc3\xbc" "d", "Kamera-S\xc3\xbc" "d"},
      // C1 controls: in UTF-8 (U+0080, U+009B CSI, U+009F) and as raw bytes.
      {"A\xc2\x9b" "2J", "A?2J"},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "??\xc2\xa0"},
      {"SN\x9b" "31m", "SN?31m"},
      {"\x80\x9f\xa0\xff", "??\xa0\xff"},
      // Bidirectional formatting characters; their neighbours stay.
      {"ACME\xe2\x80\xae" "evil", "ACME?evil"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "????"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "????"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      // Bytes that form no UTF-8 character are taken one by one: the
      // continuation bytes of a cut, overlong or surrogate sequence in the C1
      // range are replaced, its other bytes stay.
      {"\xe2\x80", "\xe2?"},
      {"\xe0\x82\x9b", "\xe0??"},
      {"\xc1\x9b", "\xc1?"},
      {"\xed\xa0\x80", "\xed\xa0?"},
      {"\xf4\x90\x80\x80", "\xf4???"},
      {"\xf0\x9f\x98\x80 ok", "\xf0\x9f\x98\x80 ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << testing::PrintToString(c.text);
}

TEST(Printable, LeavesItsArgumentAlone) {
  const std::string stored = "SER\n0001";
  EXPECT_EQ(Printable(stored), "SER?0001");
  EXPECT_EQ(stored, "SER\n0001");
}

}  // namespace
