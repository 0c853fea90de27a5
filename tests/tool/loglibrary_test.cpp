// Where the logging binding looks for quillon: the program's directory, then
// the sibling "lib"; never the current directory. What it refuses to load.
#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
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
  // Runs the probe with the given working directory (under the command
  // prefix, when given); its output. A probe that has not ended after 60 s
  // is ended and counts as failed.
  std::string Run(const fs::path& cwd, const std::string& args = "", const std::string& prefix = "") {
    const std::string command = "cd '" + cwd.string() + "' && " + prefix + " timeout 60 '" +
                                (root / "bin" / "probe").string() + "' " + args;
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
// for good, a socket, a directory, a device.
TEST_F(Layout, NoRegularFileIsRefusedAtOnce) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  std::vector<int> sockets;
  const std::vector<Case> cases = {
      {"fifo", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
      {"socket",
       [&](const fs::path& at) {
         const int bound = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         ASSERT_GE(bound, 0);
         sockets.push_back(bound);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(at.string().size(), sizeof address.sun_path);
         std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
       }},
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
  for (const int bound : sockets) close(bound);
}

// A library that needs a library of its own beside it, as vendors ship
// them, is loaded with its own directory as its $ORIGIN; what it needs is
// looked for there and nowhere else.
TEST_F(Layout, LibraryFindsWhatItNeedsBesideIt) {
  for (const char* place : {"bin", "lib"}) {
    SCOPED_TRACE(place);
    const fs::path directory = root / place;
    fs::copy_file(KILNSET_QUILLON_NEEDING, directory / "libquillon.so");
    // Beside the program or in the current directory is not beside it.
    const fs::path other = root / (std::string(place) == "bin" ? "lib" : "bin");
    fs::copy_file(KILNSET_QUILLON_SIBLING, other / "libquillonsibling.so");
    fs::copy_file(KILNSET_QUILLON_SIBLING, root / "cwd" / "libquillonsibling.so");
    EXPECT_EQ(Run(root / "cwd"), "none\n");
    fs::copy_file(KILNSET_QUILLON_SIBLING, directory / "libquillonsibling.so");
    EXPECT_EQ(Run(root / "cwd"), Loaded(directory));
    for (const fs::path& at : {directory, other, root / "cwd"}) {
      fs::remove(at / "libquillonsibling.so");
      fs::remove(at / "libquillon.so");
    }
  }
}

// The other names and forms that the search takes or passes over: a file
// named plainly "quillon", a link to a library elsewhere (loaded under the
// link's name: the file linked to is what counts), an object of another
// machine, a file that the process may not read.
TEST_F(Layout, NamesLinksAndObjectsOfAnotherKind) {
  PutLibrary(root / "cwd");
  fs::rename(root / "cwd" / "libquillon.so", root / "bin" / "quillon");
  EXPECT_EQ(Run(root / "cwd"), "loaded " + fs::canonical(root / "bin" / "quillon").string() + "\n");
  fs::remove(root / "bin" / "quillon");

  PutLibrary(root / "cwd");
  fs::create_symlink(root / "cwd" / "libquillon.so", root / "lib" / "libquillon.so");
  EXPECT_EQ(Run(root / "cwd"), "loaded " + fs::canonical(root / "cwd" / "libquillon.so").string() + "\n");
  fs::remove(root / "lib" / "libquillon.so");

  std::ifstream in(KILNSET_QUILLON_LIBRARY, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ElfW(Ehdr) header;
  std::memcpy(&header, bytes.data(), sizeof header);
  header.e_machine = static_cast<ElfW(Half)>(header.e_machine == EM_RISCV ? EM_SPARC : EM_RISCV);
  std::memcpy(&bytes[0], &header, sizeof header);
  std::ofstream(root / "bin" / "libquillon.so", std::ios::binary) << bytes;
  EXPECT_EQ(Run(root / "cwd"), "none\n");
  PutLibrary(root / "lib");
  EXPECT_EQ(Run(root / "cwd"), Loaded(root / "lib"));

  // Without the right to override file permissions (which root has), a
  // library of mode 000 cannot be opened and the search goes on.
  PutLibrary(root / "bin");
  fs::permissions(root / "bin" / "libquillon.so", fs::perms::none);
  const std::string unprivileged =
      geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search --inh-caps=-all" : "";
  EXPECT_EQ(Run(root / "cwd", "", unprivileged), Loaded(root / "lib"));
  fs::remove(root / "lib" / "libquillon.so");
  EXPECT_EQ(Run(root / "cwd", "", unprivileged), "none\n");
  EXPECT_EQ(Run(root / "cwd"), Loaded(root / "bin"));  // the same file, readable
}

// A program directory that is not absolute is not searched: it would be
// taken relative to the current directory.
TEST_F(Layout, RelativeProgramDirectoryIsNotSearched) {
  PutLibrary(root / "bin");
  EXPECT_EQ(Run(root, "relative bin"), "none\n");
  EXPECT_EQ(Run(root, "relative " + (root / "bin").string()), Loaded(root / "bin"));
}

TEST_F(Layout, DestroyingTheRecordUnloadsTheLibrary) {
  PutLibrary(root / "bin");
  EXPECT_EQ(Run(root / "cwd", "unload"), "loaded yes mapped yes\nafter unmapped\n");
}

}  // namespace
