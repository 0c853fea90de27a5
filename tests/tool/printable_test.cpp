// Text from cameras and adapters as it goes into log lines and onto the console.
#include "LogLibrary.h"

#include <gtest/gtest.h>

#include <cstdint>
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
      // The line and paragraph separators break lines like a line end;
      // their neighbours in the same block stay.
      {"A\xe2\x80\xa8" "B\xe2\x80\xa9" "C", "A?B?C"},
      {"\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      // A sequence cut short goes whole, wherever the cut: at the end of the
      // text, or at a byte that cannot go on with it.
      {"SN\xe2\x80", "SN?"},
      {"SN\xe2", "SN?"},
      {"\xf0\x9f\x98", "?"},
      {"\xe2\x80" "A", "?A"},
      {"\xe2\x80\xe2\x82\xac", "?\xe2\x82\xac"},
      {"\xc3\xc3\xa4", "?\xc3\xa4"},
      {"\xf0\x9f\x98\x1b[2J", "??[2J"},
      // Overlong, surrogate and too large sequences are cut at their first
      // byte that does not fit; the bytes after it are taken one by one: the
      // C1 range replaced, the others kept as they came.
      {"\xe0\x82\x9b", "???"},
      {"\xc1\x9b", "\xc1?"},
      {"\xed\xa0\x80", "?\xa0?"},
      {"\xf4\x90\x80\x80", "????"},
      {"\xf0\x9f\x98\x80 ok", "\xf0\x9f\x98\x80 ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << testing::PrintToString(c.text);
}

// Whatever the bytes, nothing is left that a terminal could take as a
// control or as the start of a character that takes in what follows:
// every lead byte shown begins a whole character, which is no control,
// and the other bytes outside a character are no C0 or C1 control. A
// shown text is shown as it is.
bool ShownSafely(const std::string& shown) {
  for (std::size_t i = 0; i < shown.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(shown[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                         : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0) {  // a byte outside a character
      if (lead < 0xA0) return false;
      ++i;
      continue;
    }
    if (i + length > shown.size()) return false;
    uint32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      value = (value << 6) | (byte(i + k) & 0x3Fu);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    if (value < 0x20 || (value >= 0x7F && value <= 0x9F) || (value >= 0x2028 && value <= 0x202E) ||
        (value >= 0x2066 && value <= 0x2069))
      return false;
    i += length;
  }
  return true;
}

TEST(Printable, EveryShortByteStringIsShownSafely) {
  const unsigned char bytes[] = {0x41, 0x0A, 0x1B, 0x7F, 0x80, 0x9B, 0xA0, 0xA8, 0xA9, 0xBF, 0xC1,
                                 0xC2, 0xC3, 0xE0, 0xE2, 0xED, 0xF0, 0xF4, 0xF5, 0xFF};
  const std::size_t n = sizeof bytes;
  std::size_t checked = 0;
  for (std::size_t length = 1; length <= 4; ++length) {
    std::size_t count = 1;
    for (std::size_t k = 0; k < length; ++k) count *= n;
    for (std::size_t index = 0; index < count; ++index) {
      std::string text;
      for (std::size_t k = 0, rest = index; k < length; ++k, rest /= n) text += static_cast<char>(bytes[rest % n]);
      const std::string shown = Printable(text);
      ASSERT_TRUE(ShownSafely(shown)) << testing::PrintToString(text) << " -> " << testing::PrintToString(shown);
      ASSERT_EQ(Printable(shown), shown) << testing::PrintToString(text);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 20u + 400u + 8000u + 160000u);
}

TEST(Printable, LeavesItsArgumentAlone) {
  const std::string stored = "SER\n0001";
  EXPECT_EQ(Printable(stored), "SER?0001");
  EXPECT_EQ(stored, "SER\n0001");
}

}  // namespace
