// Reverse-path filter switching, on files below a private temporary root.
#include "LogCapture.h"
#include "RpFilter.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each test gets a tree of its own under /tmp, with conf standing for the kernel's settings and
// etc for the system configuration. The backup directory is only named here and not created, so
// that tests can see whether the code creates it. The filter file is missing too until a test
// writes it.
class RpFilterFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kilnset-rp-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    conf = root / "conf";
    etc = root / "etc";
    backupDir = etc / "kilnset";
    fs::create_directories(conf / "eth0");
    fs::create_directories(etc);
    filterFile = conf / "eth0" / "rp_filter";
    backupFile = backupDir / "eth0_rp_filter";
  }
  void TearDown() override {
    // With an error code remove_all reports failure instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the code under test opens it.
  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  // A missing file reads as an empty string, which is why the tests check existence separately.
  static std::string Read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  RpFilter Filter(const std::string& name = "eth0") { return RpFilter(name, conf.string(), backupDir.string()); }
  bool Set(int mode, const std::string& name = "eth0") {
    return SetRpFilter(mode, name, conf.string(), backupDir.string());
  }
  // Counts as true when the logging library is absent, so the checks on the files still run
  // without it.
  bool Logged(LogCapture& capture, const std::string& function, const std::string& text) {
    return !LogCapture::Available() || capture.Has("kilnset", function, text);
  }

  fs::path root, conf, etc, backupDir, filterFile, backupFile;
};

TEST(RpFilterPaths, DefaultLayout) {
  RpFilter filter("eth0");
  EXPECT_EQ(filter.GetFilterPath(), "/proc/sys/net/ipv4/conf/eth0/rp_filter");
  EXPECT_EQ(filter.GetBackupPath(), "/etc/kilnset/eth0_rp_filter");
}

// Mode 2 succeeds even for an interface without any files, so it cannot depend on reading or
// writing one.
TEST_F(RpFilterFiles, LeaveAloneTouchesNothing) {
  Write(filterFile, "1");
  EXPECT_TRUE(Set(2));
  EXPECT_TRUE(Set(2, "no-such-interface"));
  EXPECT_FALSE(fs::exists(backupDir));
  EXPECT_EQ(Read(filterFile), "1");
}

TEST_F(RpFilterFiles, DisableThenRestore) {
  LogCapture capture;
  Write(filterFile, "1");
  EXPECT_TRUE(Set(0));
  // The first disable looks for a saved value before anything else; the failed read is logged but
  // only means that nothing has been saved yet.
  EXPECT_TRUE(Logged(capture, "RpFilter::ReadValue", "Could not open '" + backupFile.string() + "' for reading."));
  EXPECT_EQ(Read(backupFile), "1");
  EXPECT_EQ(Read(filterFile), "0");

  // A second disable keeps the saved value and changes nothing.
  capture.Clear();
  // Refused because a backup exists. Saving again would store the current 0 over the original 1,
  // and a later restore could no longer turn the filter on.
  EXPECT_FALSE(Set(0));
  EXPECT_TRUE(Logged(capture, "SetRpFilter", "Could not change rp filter for 'eth0'."));
  EXPECT_EQ(Read(backupFile), "1");
  EXPECT_EQ(Read(filterFile), "0");

  EXPECT_TRUE(Set(1));
  EXPECT_EQ(Read(filterFile), "1");
  // The backup goes away after a restore, which lets the next disable save a fresh value.
  EXPECT_FALSE(fs::exists(backupFile));
}

// The filter ends at 2, the saved value, so restoring does not simply write 1 or the mode number.
TEST_F(RpFilterFiles, AnyOtherModeRestores) {
  Write(filterFile, "0");
  fs::create_directories(backupDir);
  Write(backupFile, "2");
  EXPECT_TRUE(Set(7));
  EXPECT_EQ(Read(filterFile), "2");
}

TEST_F(RpFilterFiles, BackupHoldsOneCharacterWithoutLineEnd) {
  Write(filterFile, "2\n");
  EXPECT_TRUE(Filter().Disable());
  EXPECT_EQ(Read(backupFile), "2");
}

// An empty backup holds nothing worth keeping, so it must not block the disable as a real one
// would; it is overwritten with the current 1.
TEST_F(RpFilterFiles, EmptyBackupCountsAsNone) {
  LogCapture capture;
  Write(filterFile, "1");
  fs::create_directories(backupDir);
  Write(backupFile, "");
  EXPECT_TRUE(Filter().Disable());
  EXPECT_TRUE(Logged(capture, "RpFilter::ReadValue", "Could not read rp filter value."));
  EXPECT_EQ(Read(backupFile), "1");
  EXPECT_EQ(Read(filterFile), "0");
}

// Mode 1 means restore, not "write 1": without a saved value the filter keeps its 2 and the call
// still succeeds.
TEST_F(RpFilterFiles, RestoreWithoutBackupLeavesTheFilterAlone) {
  LogCapture capture;
  Write(filterFile, "2");
  EXPECT_TRUE(Set(1));
  EXPECT_TRUE(Logged(capture, "RpFilter::ReadValue", "Could not open '" + backupFile.string() + "' for reading."));
  EXPECT_EQ(Read(filterFile), "2");
}

TEST_F(RpFilterFiles, RestoreWithoutBackupOrFilterFails) {
  LogCapture capture;
  EXPECT_FALSE(Set(1, "missing0"));
  EXPECT_TRUE(Logged(capture, "RpFilter::WriteValue",
                     "Could not open '" + (conf / "missing0" / "rp_filter").string() + "' for writing."));
  // The failed write must not create a directory for an interface that does not exist.
  EXPECT_FALSE(fs::exists(conf / "missing0"));
}

TEST_F(RpFilterFiles, UnwritableBackupKeepsTheFilterOn) {
  LogCapture capture;
  Write(filterFile, "1");
  // A directory cannot be opened for writing even by root, whom permission bits would not stop.
  fs::create_directories(backupFile);  // a directory where the backup file should go
  EXPECT_FALSE(Set(0));
  EXPECT_TRUE(Logged(capture, "RpFilter::WriteValue", "Could not open '" + backupFile.string() + "' for writing."));
  // The value is saved before the filter is changed, so a failed save leaves the filter as it was
  // and no original value is lost.
  EXPECT_EQ(Read(filterFile), "1");
  // What stood at the backup path before is left where it was.
  EXPECT_TRUE(fs::is_directory(backupFile));
}

TEST_F(RpFilterFiles, MissingBackupDirectoryParentKeepsTheFilterOn) {
  Write(filterFile, "1");
  const fs::path deep = root / "none" / "kilnset";  // only the last level would be created
  EXPECT_FALSE(SetRpFilter(0, "eth0", conf.string(), deep.string()));
  EXPECT_EQ(Read(filterFile), "1");
  EXPECT_FALSE(fs::exists(deep));
}

TEST_F(RpFilterFiles, UnreadableFilterSavesNothingAndWritesNothing) {
  LogCapture capture;
  // Without a value to save there must be neither a backup file nor a write to the filter. The
  // empty filter file below is treated the same way.
  EXPECT_FALSE(Set(0, "missing0"));
  EXPECT_TRUE(Logged(capture, "RpFilter::ReadValue",
                     "Could not open '" + (conf / "missing0" / "rp_filter").string() + "' for reading."));
  EXPECT_FALSE(fs::exists(backupDir / "missing0_rp_filter"));

  Write(filterFile, "");  // empty filter file: nothing to save
  EXPECT_FALSE(Set(0));
  EXPECT_FALSE(fs::exists(backupFile));
  EXPECT_EQ(Read(filterFile), "");
}

TEST_F(RpFilterFiles, AdapterNameIsLoggedWithoutControlBytes) {
  if (!LogCapture::Available()) GTEST_SKIP() << "logging library not found next to the test";
  LogCapture capture;
  const std::string name = "e\x1b[2J\nx";  // no such adapter: every step fails
  const std::string shown = "e?[2J?x";
  // Disabling fails while reading and restoring fails while writing, so both modes are needed to
  // produce all the messages that contain the name.
  EXPECT_FALSE(Set(0, name));
  EXPECT_FALSE(Set(1, name));
  EXPECT_TRUE(capture.Has("kilnset", "RpFilter::ReadValue",
                          "Could not open '" + (backupDir / (shown + "_rp_filter")).string() + "' for reading."));
  EXPECT_TRUE(capture.Has("kilnset", "RpFilter::ReadValue",
                          "Could not open '" + (conf / shown / "rp_filter").string() + "' for reading."));
  EXPECT_TRUE(capture.Has("kilnset", "RpFilter::WriteValue",
                          "Could not open '" + (conf / shown / "rp_filter").string() + "' for writing."));
  EXPECT_TRUE(capture.Has("kilnset", "SetRpFilter", "Could not change rp filter for '" + shown + "'."));
  // Looks at whole lines, so a control byte in any field would be found. The cast keeps bytes from
  // 0x80 up from turning negative and passing for control bytes.
  for (const std::string& line : capture.Lines())
    for (const char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << line;
}

TEST_F(RpFilterFiles, FailedRestoreKeepsTheBackup) {
  fs::create_directories(backupDir);
  Write(backupFile, "1");
  fs::remove(filterFile);
  fs::create_directories(filterFile);  // cannot be opened for writing
  EXPECT_FALSE(Set(1));
  // The backup may be deleted only once the filter has been written; otherwise a failed restore
  // would lose the only copy of the original value.
  EXPECT_EQ(Read(backupFile), "1");
}

}  // namespace
