// Where the logging binding looks for quillon: the program's directory, then
// the sibling "lib"; never the current directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Layout : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/kilnset-loglib-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib");
    fs::create_directories(root / "cwd");
    fs::copy_file(KILNSET_LOGPROBE, root / "bin" / "probe");
    fs::permissions(root / "bin" / "probe", fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void PutLibrary(const fs::path& directory) {
    fs::copy_file(KILNSET_QUILLON_LIBRARY, directory / "libquillon.so", fs::copy_options::overwrite_existing);
  }
  // Runs the probe with the given working directory; its first output line.
  // A probe that has not ended after 60 s is ended and counts as failed.
  std::string Run(const fs::path& cwd, const std::string& args = "") {
    const std::string command =
        "cd '" + cwd.string() + "' && timeout 60 '" + (root / "bin" / "probe").string() + "' " + args;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "probe failed: " + out;
    return out;
  }
  std::string Loaded(const fs::path& directory) {
    return "loaded " + fs::canonical(directory / "libquillon.so").string() + "\n";
  }
  fs::path root;
};

TEST_F(Layout, NowhereMeansInactive) { EXPECT_EQ(Run(root / "cwd"), "none\n"); }

TEST_F(Layout, FoundInTheProgramDirectory) {
  PutLibrary(root / "bin");
  EXPECT_EQ(Run(root / "cwd"), Loaded(root / "bin"));
}

TEST_F(Layout, FoundInTheSiblingLib) {
  PutLibrary(root / "lib");
  EXPECT_EQ(Run(root / "cwd"), Loaded(root / "lib"));
}

TEST_F(Layout, ProgramDirectoryComesFirst) {
  PutLibrary(root / "bin");
  PutLibrary(root / "lib");
  PutLibrary(root / "cwd");
  EXPECT_EQ(Run(root / "cwd"), Loaded(root / "bin"));
}

TEST_F(Layout, CurrentDirectoryIsNeverSearched) {
  PutLibrary(root / "cwd");
  EXPECT_EQ(Run(root / "cwd"), "none\n");
  PutLibrary(root / "lib");
  EXPECT_EQ(Run(root / "cwd"), Loaded(root / "lib"));
}

TEST_F(Layout, RelativeStartStillFindsTheProgramDirectory) {
  PutLibrary(root / "bin");
  // Started through a relative path from the program's parent directory.
  FILE* pipe = popen(("cd '" + root.string() + "' && ./bin/probe").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512] = {};
  ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
  pclose(pipe);
  EXPECT_EQ(std::string(line), Loaded(root / "bin"));
}

// A library file cut short is refused before the loader maps it (which
// would end the program with SIGBUS); a whole one further on is still used.
TEST_F(Layout, CutLibraryIsNotLoaded) {
  for (const std::uintmax_t size : {1, 64, 1024, 4096, 6000, 8192}) {
    SCOPED_TRACE(size);
    PutLibrary(root / "bin");
    fs::resize_file(root / "bin" / "libquillon.so", size);
    EXPECT_EQ(Run(root / "cwd"), "none\n");
    PutLibrary(root / "lib");
    EXPECT_EQ(Run(root / "cwd"), Loaded(root / "lib"));
    fs::remove(root / "lib" / "libquillon.so");
  }
}

// What is no regular file is refused at once, and the search goes on as
// after any refused file: a FIFO, which an open for reading would wait on
// for good, a directory, a device.
TEST_F(Layout, NoRegularFileIsRefusedAtOnce) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
      {"directory", [](const fs::path& at) { fs::create_directory(at); }},
      {"device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
  };
  for (const Case& c : cases) {
    for (const char* name : {"libquillon.so", "quillon"}) {
      SCOPED_TRACE(std::string(c.name) + " " + name);
      c.make(root / "bin" / name);
      EXPECT_EQ(Run(root / "cwd"), "none\n");
      PutLibrary(root / "lib");
      EXPECT_EQ(Run(root / "cwd"), Loaded(root / "lib"));
      fs::remove(root / "lib" / "libquillon.so");
      c.make(root / "lib" / "libquillon.so");
      EXPECT_EQ(Run(root / "cwd"), "none\n");
      fs::remove_all(root / "bin" / name);
      fs::remove_all(root / "lib" / "libquillon.so");
    }
  }
}

TEST_F(Layout, DestroyingTheRecordUnloadsTheLibrary) {
  PutLibrary(root / "bin");
  EXPECT_EQ(Run(root / "cwd", "unload"), "loaded yes mapped yes\nafter unmapped\n");
}

}  // namespace
