// IPv4 and MAC texts: the stack's lenient conversions and the tool's strict values.
#include "Defaults.h"
#include "IPv4Address.h"
#include "MacAddress.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// No text is refused. Characters that are not digits are skipped, missing parts at the end count
// as 0, and parts after the fourth are dropped. So "10.1" fills from the left and gives 10.1.0.0.
TEST(OrvkitIpFromString, ReadsLeniently) {
  struct Case {
    const char* text;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"192.168.0.1", 0xC0A80001},
      {"10.1", 0x0A010000},
      {"", 0},
      {"1.2.3.4.5", 0x01020304},
      {"a1b.2.3.4", 0x01020304},
      {"255.255.255.255", 0xFFFFFFFF},
      {"1.2.3", 0x01020300},
      {"256.0.0.1", 0x00000001},
      {"1.256.0.0", 0x01000000},          // the part spills into (is ORed with) the byte above
      {"99999999999.0.0.0", 0xFF000000},  // a long digit run wraps in 32 bits
      {"1.2.3.4....", 0x01020304},
      {"....", 0},
  };
  for (const Case& c : cases) {
    // The start value is not 0, so the rows that expect 0 prove that the result is written and not
    // merely left alone or ORed into.
    uint32_t value = 0xDEADBEEF;
    Orvkit::IpFromString(c.text, value);
    EXPECT_EQ(value, c.expected) << c.text;
  }
  uint32_t value = 5;
  Orvkit::IpFromString(nullptr, value);
  EXPECT_EQ(value, 0u);
}

TEST(OrvkitIpToString, WritesDottedDecimal) {
  // One string serves all three calls, so each call has to replace the old text and not append to
  // it.
  std::string text;
  Orvkit::IpToString(0, text);
  EXPECT_EQ(text, "0.0.0.0");
  Orvkit::IpToString(0xC0A80001, text);
  EXPECT_EQ(text, "192.168.0.1");
  Orvkit::IpToString(0xFFFFFFFF, text);
  EXPECT_EQ(text, "255.255.255.255");
}

// Byte 0 is written first here, the reverse of MacAddress::GetBytes, where index 0 is the last
// group.
TEST(OrvkitMacToString, LowerCaseWithUnderscores) {
  const uint8_t zero[6] = {0, 0, 0, 0, 0, 0};
  const uint8_t some[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  EXPECT_EQ(Orvkit::MacToString(zero), "00_00_00_00_00_00");
  EXPECT_EQ(Orvkit::MacToString(some), "0a_1b_2c_3d_4e_5f");
}

TEST(OrvkitDefaults, FixedValuesAndControlSwitch) {
  OrvkitDefaults& d = Orvkit::Defaults();
  EXPECT_EQ(d.receiveBufferSize, 2097152u);
  EXPECT_EQ(d.retries, 3u);
  EXPECT_EQ(d.timeoutMs, 500u);
  // The defaults are shared by the whole process, so the switch is put back at the end for tests
  // that run later.
  const bool before = d.controlRequired;
  Orvkit::SetControlRequired(false);
  EXPECT_FALSE(Orvkit::Defaults().controlRequired);
  Orvkit::SetControlRequired(true);
  EXPECT_TRUE(Orvkit::Defaults().controlRequired);
  Orvkit::SetControlRequired(before);
}

TEST(ParseIPv4, AcceptsCanonicalTexts) {
  struct Case {
    const char* text;
    uint32_t expected;
  };
  // A "/n" text becomes a mask with n leading one bits, so "/1" gives 0x80000000. Counts above 32
  // give the full mask, up to 4294967295, the largest number taken.
  const std::vector<Case> cases = {
      {"192.168.1.10", 0xC0A8010A}, {"0.0.0.0", 0},           {"255.255.255.255", 0xFFFFFFFF},
      {"/24", 0xFFFFFF00},          {"/0", 0},                {"/32", 0xFFFFFFFF},
      {"/40", 0xFFFFFFFF},          {"/1", 0x80000000},       {"/31", 0xFFFFFFFE},
      {"/4294967295", 0xFFFFFFFF},  {"10.0.0.1", 0x0A000001},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseIPv4(c.text).GetValue(), c.expected) << c.text;
}

TEST(ParseIPv4, RejectsOtherTextsWithTheirMessage) {
  struct Case {
    std::string text;
    bool outOfRange;
    const char* message;
  };
  // Forms such as "/024", "/+24" and "/ 24" would pass a plain stoul, so they get the bitmask
  // message. With no digit at all, the failed conversion is reported instead. 4294967296 is one
  // past 32 bits and has to be refused even where unsigned long is wider.
  const std::vector<Case> cases = {
      {"192.168.001.10", false, "Invalid IP format."},
      {"192.168.1.300", false, "Invalid IP format."},
      {"1.2.3", false, "Invalid IP format."},
      {"1.2.3.4.5", false, "Invalid IP format."},
      {" 1.2.3.4", false, "Invalid IP format."},
      {"1.2.3.4 ", false, "Invalid IP format."},
      {"", false, "Invalid IP format."},
      {"a.b.c.d", false, "Invalid IP format."},
      {std::string("1.2.3.4\0x", 9), false, "Invalid IP format."},
      {"/024", false, "Invalid bitmask."},
      {"/+24", false, "Invalid bitmask."},
      {"/24x", false, "Invalid bitmask."},
      {"/-1", false, "Invalid bitmask."},
      {"/ 24", false, "Invalid bitmask."},
      {"/", false, "invalid stoul argument"},
      {"/x", false, "invalid stoul argument"},
      {"/4294967296", true, "stoul argument out of range"},
      {"/99999999999999999999999", true, "stoul argument out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseIPv4(c.text);
      // This records the failure without throwing, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::out_of_range& e) {
      EXPECT_TRUE(c.outOfRange);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(c.outOfRange);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(IPv4ToString, RoundTrips) {
  EXPECT_EQ(IPv4ToString(IPv4Address(0xFFFFFFFF)), "255.255.255.255");
  EXPECT_EQ(IPv4ToString(IPv4Address(0)), "0.0.0.0");
  EXPECT_EQ(IPv4ToString(ParseIPv4("172.16.1.2")), "172.16.1.2");
}

TEST(MacAddress, NormalisesTexts) {
  struct Case {
    const char* given;
    const char* text;
    // The bytes run backwards from the text: the last group, 5E in the first row, is at index 0.
    uint8_t bytes[6];  // index 0 first
  };
  // Dashes and underscores become colons, while other separators and the case of the digits stay
  // as given. Texts without separators give the zero address and no error. A group is read up to
  // its first character that is not a hex digit, so "2g" counts as 0x02.
  const std::vector<Case> cases = {
      {"00-1A-2b-3C-4d-5E", "00:1A:2b:3C:4d:5E", {0x5E, 0x4D, 0x3C, 0x2B, 0x1A, 0x00}},
      {"00_1a_2b_3c_4d_5e", "00:1a:2b:3c:4d:5e", {0x5E, 0x4D, 0x3C, 0x2B, 0x1A, 0x00}},
      {"00x1ay2bz3cw4dv5e", "00x1ay2bz3cw4dv5e", {0x5E, 0x4D, 0x3C, 0x2B, 0x1A, 0x00}},
      {"001a2b3c4d5e", "00:00:00:00:00:00", {0, 0, 0, 0, 0, 0}},
      {"", "00:00:00:00:00:00", {0, 0, 0, 0, 0, 0}},
      {"123456789012", "00:00:00:00:00:00", {0, 0, 0, 0, 0, 0}},
      {"ff:ff:ff:ff:ff:ff", "ff:ff:ff:ff:ff:ff", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"0x:1f:2g:3c:4d:5e", "0x:1f:2g:3c:4d:5e", {0x5E, 0x4D, 0x3C, 0x02, 0x1F, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const MacAddress mac{std::string(c.given)};
    EXPECT_EQ(mac.GetText(), c.text);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mac.GetBytes()[i], c.bytes[i]) << i;
  }
}

TEST(MacAddress, RejectsGroupsWithoutHexDigit) {
  // The first text has the 17 characters of a separated address. Its groups "ca" and "er" begin
  // with a hex digit, but the third, "-n", does not.
  for (const char* text : {"camera-number-one", "zz:00:00:00:00:00", "00:00:00:00:00:  "}) {
    try {
      MacAddress mac{std::string(text)};
      ADD_FAILURE() << text << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "invalid stoi argument") << text;
    }
  }
}

// Addresses have to be compared as objects: two equal ones can differ in the case or the
// separators of their texts.
TEST(MacAddress, EqualityComparesBytesNotText) {
  const MacAddress a{std::string("00_1a_2b_3c_4d_5e")};
  const MacAddress b{std::string("00:1a:2b:3c:4d:5e")};
  const MacAddress upper{std::string("00:1A:2B:3C:4D:5E")};
  const MacAddress odd{std::string("00x1ay2bz3cw4dv5e")};
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.GetText(), b.GetText());
  EXPECT_TRUE(a == upper);
  EXPECT_NE(a.GetText(), upper.GetText());
  EXPECT_TRUE(odd == b);
  EXPECT_FALSE(a == MacAddress{std::string("00:1a:2b:3c:4d:5f")});
}

// Digits made from a number are upper case, whereas a parsed text keeps its own case, so the two
// texts of one address may differ.
TEST(MacAddress, FromValueIsUpperCase) {
  EXPECT_EQ(MacAddress(uint64_t{0x00A0B1C2D3E4}).GetText(), "00:A0:B1:C2:D3:E4");
  // Only the low 48 bits count; the 16 set bits above them leave no trace in the text.
  EXPECT_EQ(MacAddress(~uint64_t{0}).GetText(), "FF:FF:FF:FF:FF:FF");
  EXPECT_EQ(MacAddress(uint64_t{0}).GetText(), "00:00:00:00:00:00");
}

}  // namespace
