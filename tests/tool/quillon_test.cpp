// The stand-in logging library through the program's binding.
#include "LogCapture.h"
#include "LogLibrary.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The library reads QUILLON_LOGFILE at its first message: set it before main.
const std::string& EnvironmentLogFile() {
  // A static inside a function is built at the first call, so the globals that need the path can
  // use it whatever order they are initialised in. The process id keeps parallel runs apart.
  static const std::string path = "/tmp/kilnset-quillon-test-" + std::to_string(getpid()) + ".log";
  return path;
}
// The initialiser of a global runs before main, and so before a test can log. The last argument 1
// replaces a value inherited from the shell.
const bool environmentSet = [] {
  setenv("QUILLON_LOGFILE", EnvironmentLogFile().c_str(), 1);
  return true;
}();

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Quillon : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(environmentSet);
    // Skipping in SetUp also keeps the test body from running, so the entry points are not called
    // when the library was not found.
    if (!LogLibrary::Instance().Active()) GTEST_SKIP() << "logging library not found next to the test";
  }
  const LogLibrary& log = LogLibrary::Instance();
};

TEST_F(Quillon, ResolvesAllNineEntryPoints) {
  EXPECT_NE(log.getVersion, nullptr);
  EXPECT_NE(log.active, nullptr);
  EXPECT_NE(log.logMessage, nullptr);
  EXPECT_NE(log.enableLogfile, nullptr);
  EXPECT_NE(log.setupLogFile, nullptr);
  EXPECT_NE(log.disableLogfile, nullptr);
  EXPECT_NE(log.enableLogCallback, nullptr);
  EXPECT_NE(log.disableLogCallback, nullptr);
  EXPECT_NE(log.setSeverity, nullptr);
  EXPECT_STRNE(log.getVersion(), "");
}

TEST_F(Quillon, PutsFourFieldsAheadOfTheLine) {
  LogCapture capture(0);
  log.LogMessage(4, 0, "kilnset; ; main; text");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  // <time>;<pid>;<tid>;<severity>;<line>
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Only the first four separators are split off, because the message contains semicolons of its
  // own; what remains is compared whole.
  for (int i = 0; i < 4; ++i) {
    const std::size_t end = line.find(';', start);
    // Has to stop the test: with npos the next start would wrap round to 0 and the loop would read
    // the first field again.
    ASSERT_NE(end, std::string::npos);
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(line.substr(start), "kilnset; ; main; text");
  EXPECT_EQ(fields[1], std::to_string(getpid()));
  EXPECT_EQ(fields[3], "ERROR");
  EXPECT_FALSE(fields[0].empty());
}

// The threshold itself passes: with 3 set, severities 3, 4 and 5 arrive and 0 to 2 do not.
TEST_F(Quillon, FiltersByThreshold) {
  LogCapture capture(3);
  for (int severity = 0; severity <= 5; ++severity)
    log.LogMessage(severity, 0, ("m; ; f; " + std::to_string(severity)).c_str());
  EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"3", "4", "5"}));
  log.setSeverity(0);
  capture.Clear();
  log.LogMessage(0, 0, "m; ; f; zero");
  EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"zero"}));
}

// The callback is a plain function pointer and cannot capture anything, so it reports through
// globals. They are atomic because it might run on a thread other than the caller's, which is just
// what the test checks.
std::atomic<std::thread::id> callbackThread;
std::atomic<int> callbackCount{0};
void RecordingCallback(int context, const char*) {
  callbackThread = std::this_thread::get_id();
  // Adding the context instead of 1 lets one number prove two things: 5 means one call with the
  // right context, while two calls would give 10.
  callbackCount += context;
}

TEST_F(Quillon, CallsTheCallbackBeforeReturningOnTheCallersThread) {
  callbackCount = 0;
  log.enableLogCallback(5, RecordingCallback);
  log.setSeverity(0);
  log.LogMessage(2, 0, "m; ; f; x");
  EXPECT_EQ(callbackCount.load(), 5);  // the context comes back as first argument
  EXPECT_EQ(callbackThread.load(), std::this_thread::get_id());
  log.disableLogCallback();
  log.LogMessage(2, 0, "m; ; f; x");
  EXPECT_EQ(callbackCount.load(), 5);
}

TEST_F(Quillon, ManyThreadsLogWholeLines) {
  LogCapture capture(0);
  constexpr int Threads = 4, PerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < PerThread; ++i)
        log.LogMessage(2, 0, ("m; ; f; " + std::to_string(t) + "-" + std::to_string(i)).c_str());
    });
  // All writers must be finished before the lines are counted. The 4 * 500 texts are all
  // different, so a lost, doubled or mixed-up line shows in the total or in the size of the set.
  for (auto& thread : threads) thread.join();
  const auto texts = capture.Texts();
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(Threads * PerThread));
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size());
}

TEST_F(Quillon, WritesEveryLineToTheEnvironmentFile) {
  // The threshold holds back the callback only; the file still receives the message of severity 0.
  LogCapture capture(4);  // nothing of the below reaches the callback
  log.LogMessage(0, 0, "kilnset; ; main; quiet line");
  EXPECT_TRUE(capture.Lines().empty());
  const std::string text = ReadFile(EnvironmentLogFile());
  // Searches for a part of the text, since other tests log to the same file and the time and
  // thread id ahead of the severity are not known.
  EXPECT_NE(text.find(";TRACE;kilnset; ; main; quiet line\n"), std::string::npos);
}

TEST_F(Quillon, LogFileCanBeSwitched) {
  const std::string path = "/tmp/kilnset-quillon-file-" + std::to_string(getpid()) + ".log";
  std::remove(path.c_str());
  // Enabling fails until a path is set, so no earlier test in this process may call setupLogFile.
  EXPECT_NE(log.enableLogfile(), 0) << "no path set yet";
  EXPECT_EQ(log.setupLogFile(path.c_str()), 0);
  EXPECT_EQ(log.enableLogfile(), 0);
  log.LogMessage(2, 0, "m; ; f; into the file");
  EXPECT_EQ(log.disableLogfile(), 0);
  log.LogMessage(2, 0, "m; ; f; not into the file");
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("into the file"), std::string::npos);
  // The second message also contains "into the file", so the check above could not tell the two
  // apart; only this one shows that logging stopped.
  EXPECT_EQ(text.find("not into"), std::string::npos);
  std::remove(path.c_str());
}

// Runs after the last test, since the file is in use for as long as tests log.
struct RemoveEnvironmentFile : ::testing::Environment {
  void TearDown() override { std::remove(EnvironmentLogFile().c_str()); }
};
// The variable exists so that its initialiser registers the environment before main runs the
// tests. googletest takes ownership of the object and deletes it.
const auto* removal = ::testing::AddGlobalTestEnvironment(new RemoveEnvironmentFile);

}  // namespace
