// The command line turned into the options record.
#include "Options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Builds an argument vector as main receives it, with the program name first and a null pointer
// behind the last entry that the count leaves out: Parse({"-v"}) passes a count of 2. The strings
// are all in place before their addresses are taken, since a growing vector would move them and
// leave the pointers dangling.
Options Parse(std::initializer_list<const char*> args) {
  std::vector<std::string> storage{"kilnset"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  return handleOptions(static_cast<int>(storage.size()), argv.data());
}

// Goes through the program's own parser, so it suits comparisons between texts; SubnetOfTheAddress
// uses plain numbers instead, to check the parsing itself.
uint32_t Ip(const char* text) { return ParseIPv4(text).GetValue(); }

// For the three paired switches 2 means that neither form was given, which keeps "leave alone"
// apart from 0 (off) and 1 (on).
TEST(HandleOptions, Defaults) {
  const Options o = Parse({});
  EXPECT_TRUE(o.show);
  EXPECT_FALSE(o.verbose);
  EXPECT_FALSE(o.all);
  EXPECT_FALSE(o.arp);
  EXPECT_EQ(o.camera, "");
  EXPECT_EQ(o.ip.GetValue(), 0u);
  EXPECT_EQ(o.subnet.GetValue(), 0u);
  EXPECT_EQ(o.persistent, 2);
  EXPECT_EQ(o.dhcp, 2);
  EXPECT_EQ(o.rpFilter, 2);
  EXPECT_EQ(o.timeout, 200u);
}

TEST(HandleOptions, PositionalCameraIpSubnet) {
  const Options o = Parse({"1234", "10.0.0.5"});
  EXPECT_EQ(o.camera, "1234");
  EXPECT_EQ(o.ip.GetValue(), Ip("10.0.0.5"));
  EXPECT_EQ(o.subnet.GetValue(), Ip("255.0.0.0"));
  EXPECT_FALSE(o.show);
  const Options p = Parse({"1234", "10.0.0.5", "255.255.0.0"});
  EXPECT_EQ(p.subnet.GetValue(), Ip("255.255.0.0"));
}

TEST(HandleOptions, SubnetOfTheAddress) {
  struct Case {
    const char* ip;
    const char* subnet;  // nullptr: no --subnet
    uint32_t expectedIp;
    uint32_t expectedMask;
  };
  const std::vector<Case> cases = {
      {"10.1.2.3", nullptr, 0x0A010203, 0xFF000000},
      {"127.255.255.255", nullptr, 0x7FFFFFFF, 0xFF000000},
      {"128.0.0.1", nullptr, 0x80000001, 0xFFFF0000},
      {"172.16.1.2", nullptr, 0xAC100102, 0xFFFF0000},
      {"192.168.1.2", nullptr, 0xC0A80102, 0xFFFFFF00},
      {"223.255.255.255", nullptr, 0xDFFFFFFF, 0xFFFFFF00},
      {"224.0.0.1", nullptr, 0xE0000001, 0},
      {"230.1.1.1", nullptr, 0xE6010101, 0},
      {"0.0.0.0", nullptr, 0, 0xFF000000},
      {"10.1.2.3/16", nullptr, 0x0A010203, 0xFFFF0000},
      {"10.1.2.3/0", nullptr, 0x0A010203, 0},
      {"192.168.1.2/16", "255.255.255.0", 0xC0A80102, 0xFFFFFF00},
      {"192.168.1.2", "/20", 0xC0A80102, 0xFFFFF000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    // Uses the long --ip in one branch and the short -i in the other, so both spellings are
    // covered.
    const Options o = c.subnet ? Parse({"-c", "x", "--ip", c.ip, "--subnet", c.subnet}) : Parse({"-c", "x", "-i", c.ip});
    EXPECT_EQ(o.ip.GetValue(), c.expectedIp);
    EXPECT_EQ(o.subnet.GetValue(), c.expectedMask);
  }
}

// When both forms of a pair are given, the positive one wins. Either reverse-path option turns the
// listing off without a camera, whereas --ip and --dhcp alone do not.
TEST(HandleOptions, TriStatesAndFlags) {
  EXPECT_EQ(Parse({"-p"}).persistent, 1);
  EXPECT_EQ(Parse({"--no-persistent"}).persistent, 0);
  EXPECT_EQ(Parse({"--persistent", "--no-persistent"}).persistent, 1);
  EXPECT_EQ(Parse({"--dhcp"}).dhcp, 1);
  EXPECT_EQ(Parse({"--no-dhcp"}).dhcp, 0);
  EXPECT_EQ(Parse({"--dhcp", "--no-dhcp"}).dhcp, 1);
  EXPECT_EQ(Parse({"--arp"}).arp, true);
  const Options restore = Parse({"--rp-filter", "--no-rp-filter"});
  EXPECT_EQ(restore.rpFilter, 1);
  EXPECT_FALSE(restore.show);
  const Options off = Parse({"--no-rp-filter"});
  EXPECT_EQ(off.rpFilter, 0);
  EXPECT_FALSE(off.show);
  EXPECT_EQ(Parse({"-t", "0"}).timeout, 0u);
  EXPECT_EQ(Parse({"--timeout", "4294967295"}).timeout, 4294967295u);
  EXPECT_TRUE(Parse({"-v"}).verbose);
  EXPECT_TRUE(Parse({"--ip", "10.0.0.1", "--dhcp"}).show);  // no camera: still a listing
}

// The address texts would throw if they were parsed, so this also shows that --all skips them. Of
// the persistent pair the positive form still counts: -a -p gives 1.
TEST(HandleOptions, AllIgnoresDeviceOptions) {
  const Options o = Parse({"--all", "--ip", "not an address", "--no-rp-filter", "-c", "cam", "--no-persistent",
                           "--dhcp", "--arp", "--subnet", "nonsense"});
  EXPECT_TRUE(o.all);
  EXPECT_FALSE(o.show);
  EXPECT_EQ(o.camera, "");
  EXPECT_EQ(o.ip.GetValue(), 0u);
  EXPECT_EQ(o.subnet.GetValue(), 0u);
  EXPECT_EQ(o.rpFilter, 2);
  EXPECT_EQ(o.persistent, 2);
  EXPECT_EQ(o.dhcp, 2);
  EXPECT_FALSE(o.arp);
  EXPECT_EQ(Parse({"-a", "-p"}).persistent, 1);
}

// The expected type is the common base class, as errors come from the option parser as well as
// from address parsing. Unsigned wrap-around would turn -4294967295 into 1, a valid time-out, so
// it must be refused by its sign.
TEST(HandleOptions, BadCommandLinesThrow) {
  const std::vector<std::vector<const char*>> cases = {
      {"--bogus"},
      {"-c", "a", "b"},
      {"a", "10.0.0.1", "255.0.0.0", "d"},
      {"-t", "x"},
      {"-t", "-1"},
      {"-t", "-4294967295"},
      {"-t", "4294967296"},
      {"-t", "99999999999999999999"},
      {"-i", "1.2.3"},
      {"-i", "1.2.3.4/33x"},
      {"-s", "255.255.255.256"},
      {"-c"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> storage{"kilnset"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(&s[0]);
    // No null pointer follows the last argument here, so handleOptions has to go by the count,
    // also for a lone -c whose value is missing.
    EXPECT_THROW(handleOptions(static_cast<int>(argv.size()), argv.data()), std::exception) << args[0];
  }
}

// What main prints after "Exception: " for a bad command line.
TEST(HandleOptions, ErrorTexts) {
  struct Case {
    std::vector<const char*> args;
    const char* text;
  };
  // The short -t is reported under its long name. By wrap-around -4294967291 would become 5, and a
  // repeated option is refused rather than the last one winning.
  const std::vector<Case> cases = {
      {{"--ip", "192.168.1.300"}, "Invalid IP format."},
      {{"-i", "10.0.0.1/4294967296"}, "stoul argument out of range"},
      {{"-i", "10.0.0.1/x"}, "invalid stoul argument"},
      {{"-i", "10.0.0.1", "-s", "/024"}, "Invalid bitmask."},
      // The time-out is refused by the parser, which names the option as a
      // 32-bit unsigned value of the table would be named; a negative text
      // does not wrap around to a wait of weeks.
      {{"-t", "abc"}, "the argument ('abc') for option '--timeout' is invalid"},
      {{"--timeout", "-5"}, "the argument ('-5') for option '--timeout' is invalid"},
      {{"-t", "-4294967291"}, "the argument ('-4294967291') for option '--timeout' is invalid"},
      {{"--timeout=4294967296"}, "the argument ('4294967296') for option '--timeout' is invalid"},
      {{"-t", "1", "-t", "2"}, "option '--timeout' cannot be specified more than once"},
      {{"-t"}, "the required argument for option '--timeout' is missing"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> storage{"kilnset"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(&s[0]);
    try {
      handleOptions(static_cast<int>(argv.size()), argv.data());
      // Reached when nothing was thrown; without it an accepted bad command line would pass
      // unnoticed.
      ADD_FAILURE() << c.text;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

// Leading zeros do not mean octal: "0200" is 200, not 128. A minus sign is accepted on zero alone,
// and 2147483648 lies just past the signed range.
TEST(HandleOptions, TimeoutTexts) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  // The whole unsigned 32-bit range.
  for (const Case& c : std::vector<Case>{{"0", 0},
                                         {"-0", 0},
                                         {"+5", 5},
                                         {"0200", 200},
                                         {"2147483647", 2147483647u},
                                         {"2147483648", 2147483648u},
                                         {"4294967295", 4294967295u}})
    EXPECT_EQ(Parse({"-t", c.text}).timeout, c.value) << c.text;
}

// EXPECT_EXIT runs the call in a child process, because handleOptions ends the process itself
// here; a plain call would end the whole test run.
TEST(HandleOptions, HelpEndsTheProcessWithZero) {
  EXPECT_EXIT(Parse({"--help"}), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(Parse({"--version", "-v"}), ::testing::ExitedWithCode(0), "");
  // An unknown option fails in parsing, before help is looked at.
  EXPECT_THROW(Parse({"--help", "--bogus"}), std::exception);
}

}  // namespace
