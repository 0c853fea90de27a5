// The packet-dropper rule file: accepted and refused files, and the start of
// the stack with such a file in its directory.
#include "Orvkit.h"
#include "PacketDropper.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

class TempDir {
public:
  TempDir() {
    char tmpl[] = "/tmp/kstdropXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string command = "rm -rf '" + path + "'";
    (void)std::system(command.c_str());
  }
  std::string Write(const std::string& name, const std::string& text) const {
    std::string file = path + "/" + name;
    std::ofstream(file) << text;
    return file;
  }
  std::string path;
};

std::string ErrorOf(const std::string& path) {
  try {
    OrvanePacketDropper dropper(path);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(PacketDropperTest, ReadsRulesWithDefaultsCountsAndComments) {
  TempDir dir;
  const std::string file = dir.Write("rules.json", R"([
    {"Label": "drop five", "BlockID": 5, "BlockID_Count": 2, "comment": "any text",
     "Comment": 1, "myComment2": [1, 2], "COMMENTS": null},
    {},
    {"Description": "d", "BlockID_Mask": 255, "BlockID_Count": 1, "BlockID_Count_WrapEnable": true,
     "PacketID": -3, "PacketID_Mask": 18446744073709551615, "PacketID_Count": 0,
     "PacketID_Count_WrapEnable": false, "Label": "first", "Label": "last"},
    {"BlockID_Count": 9223372036854775807, "PacketID_Count": -1, "BlockID": 1, "BlockID": 2,
     "PacketID_Count": 4, "PacketID_Count": 0},
    {"comment": {"Label": 5, "note": [{"BlockID": "x"}], "BlockID": 9}, "Label": "outer"}
  ])");
  OrvanePacketDropper dropper(file);
  ASSERT_EQ(dropper.rules.size(), 5u);
  const PacketDropperRule& a = dropper.rules[0];
  EXPECT_EQ(a.label, "drop five");
  EXPECT_EQ(a.description, "Description");
  EXPECT_EQ(a.blockId, 5);
  EXPECT_EQ(a.blockIdCount, 3);
  EXPECT_EQ(a.blockIdCounter, 3);

  const PacketDropperRule& b = dropper.rules[1];  // no key at all
  EXPECT_EQ(b.label, "Label");
  EXPECT_EQ(b.description, "Description");
  EXPECT_EQ(b.blockIdMask, -1);
  EXPECT_EQ(b.packetIdMask, 0);
  EXPECT_EQ(b.blockId, 0);
  EXPECT_EQ(b.blockIdCount, 0);
  EXPECT_EQ(b.packetIdCount, 0);

  const PacketDropperRule& c = dropper.rules[2];
  EXPECT_EQ(c.label, "last");  // a key given twice takes its last value
  EXPECT_EQ(c.blockIdMask, 255);
  EXPECT_EQ(c.blockIdCount, 2);
  EXPECT_TRUE(c.blockIdCountWrapEnable);
  EXPECT_EQ(c.packetId, -3);
  EXPECT_EQ(c.packetIdMask, -1);  // above the signed range: modulo 2^64
  EXPECT_EQ(c.packetIdCount, 0);
  EXPECT_FALSE(c.packetIdCountWrapEnable);

  const PacketDropperRule& d = dropper.rules[3];
  EXPECT_EQ(d.blockIdCount, INT64_MIN);  // the largest count wraps, it does not overflow
  EXPECT_EQ(d.blockIdCounter, INT64_MIN);
  EXPECT_EQ(d.blockId, 2);
  EXPECT_EQ(d.packetIdCount, 0);  // the last of three values
  EXPECT_EQ(d.packetIdCounter, 0);

  const PacketDropperRule& e = dropper.rules[4];  // keys inside a comment's value are not the rule's
  EXPECT_EQ(e.label, "outer");
  EXPECT_EQ(e.blockId, 0);

  EXPECT_TRUE(OrvanePacketDropper(dir.Write("empty.json", "[]")).rules.empty());
}

TEST(PacketDropperTest, RefusesBadFiles) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // start of the message; "" for any message
  } cases[] = {
      {"note", R"([{"Label": "x"}, {"note": "y"}])", "json parse error in OrvanePacketDropper::readAddress()"},
      {"float", R"([{"BlockID": 1.5}])", ""},
      {"string", R"([{"BlockID": "5"}])", ""},
      {"boolean", R"([{"BlockID_Count_WrapEnable": 1}])", ""},
      {"label", R"([{"Label": 7}])", ""},
      {"object", R"({"Label": "x"})", ""},
      {"element", R"([[1]])", ""},
      {"syntax", R"([{"Label": "x"}, {"BlockID": )", ""},
      {"nothing", "", ""},
      {"newline comment", "[{\"com\\nment\": 1}]", "json parse error"},
      // A key given twice: each of its values is checked, not only the last.
      {"earlier duplicate of the wrong type", R"([{"BlockID": "5", "BlockID": 5}])", ""},
      {"earlier duplicate not a boolean", R"([{"PacketID_Count_WrapEnable": 0, "PacketID_Count_WrapEnable": true}])", ""},
      {"earlier duplicate an array", R"([{"Label": ["a"], "Label": "b"}])", ""},
      {"earlier duplicate in the second rule", R"([{}, {"Label": null, "comment": 1, "Label": "x"}])", ""},
  };
  for (const Case& c : cases) {
    const std::string message = ErrorOf(dir.Write(std::string(c.name) + ".json", c.text));
    EXPECT_FALSE(message.empty()) << c.name;
    EXPECT_EQ(message.rfind(c.error, 0), 0u) << c.name << ": " << message;
  }
  EXPECT_EQ(ErrorOf(dir.path), "Not exist File: " + dir.path);
  EXPECT_EQ(ErrorOf(dir.path + "/missing.json"), "Not exist File: " + dir.path + "/missing.json");
  // A very long comment key is just a comment.
  std::string longKey(200000, 'x');
  EXPECT_EQ(ErrorOf(dir.Write("long.json", "[{\"" + longKey + "comment\": 1}]")), "");
}

// Init reads PacketDropper.json from the directory it is given ("" is the
// current directory); a bad file leaves no rules and Init still succeeds.
TEST(PacketDropperTest, InitKeepsRulesOnlyFromAGoodFile) {
  TempDir dir;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  struct Case {
    const char* text;  // null: no file
    bool rules;
  } cases[] = {{nullptr, false}, {R"([{"Label": "a"}])", true}, {R"([{"Label": "a"}, {"note": 1}])", false},
               {"[{\"Label\": ", false}};
  for (const Case& c : cases) {
    std::remove((dir.path + "/PacketDropper.json").c_str());
    if (c.text) dir.Write("PacketDropper.json", c.text);
    EXPECT_EQ(Orvkit::Init(""), StatusSuccess);
    EXPECT_EQ(Orvkit::Context().packetDropper != nullptr, c.rules) << (c.text ? c.text : "no file");
    Orvkit::Shutdown();
    EXPECT_EQ(Orvkit::Context().packetDropper, nullptr);
  }
  // A directory of that name is refused too.
  std::remove((dir.path + "/PacketDropper.json").c_str());
  ASSERT_EQ(mkdir((dir.path + "/PacketDropper.json").c_str(), 0700), 0);
  EXPECT_EQ(Orvkit::Init(dir.path.c_str()), StatusSuccess);
  EXPECT_EQ(Orvkit::Context().packetDropper, nullptr);
  Orvkit::Shutdown();
  ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
