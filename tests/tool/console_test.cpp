// The console callback and the switches around it.
#include "ConsoleLog.h"
#include "LogCapture.h"
#include "LogLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how a formatted log line is cut down to its message, and what reaches stdout while
// console logging is switched on, made verbose and switched off. The callback is first called
// directly, then driven through LogLine with the real library. The switches outlast a single test,
// so the fixture turns the console off after each one.
TEST(ConsoleTextOf, CutsAfterTheSeventhSeparator) {
  struct Case {
    const char* line;
    const char* shown;
  };
  // The cut needs seven separators and at least one character after them: "show; " gives an empty
  // text, while a line ending at its seventh separator is shown whole.
  const std::vector<Case> cases = {
      {"t;1;2;INFO;kilnset; ; main; hello", "hello"},
      {"t;1;2;INFO;kilnset; ; show; ", ""},
      {"t;1;2;INFO;kilnset; ; show; a; b;c", "a; b;c"},
      {"t;1;2;INFO;kilnset; ; main;xhello", "hello"},  // the character after ';' is dropped whatever it is
      // Lines of another form are shown whole.
      {"", ""},
      {"no separator", "no separator"},
      {"a;b;c", "a;b;c"},
      {"1;2;3;4;5;6;7;", "1;2;3;4;5;6;7;"},
      {";;;;;;;", ";;;;;;;"},
  };
  for (const Case& c : cases) EXPECT_STREQ(ConsoleTextOf(c.line), c.shown) << c.line;
  EXPECT_STREQ(ConsoleTextOf(nullptr), "");
}

TEST(ConsoleLogCallback, PrintsOneLinePerMessage) {
  testing::internal::CaptureStdout();
  ConsoleLogCallback(7, "t;1;2;INFO;kilnset; ; main; first");
  // An empty text still prints its newline, as does the null line below. The first argument does
  // not change the output.
  ConsoleLogCallback(0, "t;1;2;INFO;kilnset; ; show; ");
  ConsoleLogCallback(0, "short;line");
  ConsoleLogCallback(0, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "first\n\nshort;line\n\n");
}

class ConsoleLog : public ::testing::Test {
protected:
  void SetUp() override {
    if (!LogLibrary::Instance().Active()) GTEST_SKIP() << "logging library not found next to the test";
  }
  // Runs after a skipped SetUp too, when the console was never enabled.
  void TearDown() override { DisableConsoleLog(); }
};

TEST_F(ConsoleLog, ThresholdAndSwitches) {
  testing::internal::CaptureStdout();
  EnableConsoleLog();
  LogLine(LogInfo, "kilnset", "main", "information");
  // Dropped at the default threshold, while the even lower level 0 gets through after
  // SetVerboseLog.
  LogLine(1, "kilnset", "main", "below the threshold");
  LogLine(LogError, "kilnset", "main", "error; with separator");
  SetVerboseLog();
  LogLine(0, "kilnset", "main", "verbose");
  DisableConsoleLog();
  LogLine(LogError, "kilnset", "main", "after disable");
  DisableConsoleLog();  // twice: harmless
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "information\nerror; with separator\nverbose\n");
}

TEST_F(ConsoleLog, LineConvention) {
  // Has to exist before the line is logged in order to receive it.
  LogCapture capture;
  LogLine(LogWarning, "kilnset", "GEVDevice::EnableWriteAccess", "value ", 42, " and ", -1, " and ", 3.5);
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(capture.Has("kilnset", "GEVDevice::EnableWriteAccess", "value 42 and -1 and 3.5"));
  // Four fields of the library's own ahead of the line, the severity among them.
  EXPECT_NE(lines[0].find(";WARN;kilnset; ; GEVDevice::EnableWriteAccess; "), std::string::npos);
  EXPECT_EQ(capture.Texts()[0], "value 42 and -1 and 3.5");
}

// Outside the fixture, so it also runs where the logging library is absent.
TEST(ConsoleLogWithoutLibrary, DisableBeforeEnableIsHarmless) {
  DisableConsoleLog();
  DisableConsoleLog();
  SUCCEED();
}

}  // namespace
