// The capture-driver connectors with small driver libraries that the test
// compiles: present, incomplete and missing drivers, and no loading from
// the current directory.
#include "Connectors.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Builds small shared libraries in a temporary directory, creates the connectors against them and
// checks which driver entries they resolve. The fixture makes that directory before each test and
// removes it afterwards. The Rivermax connector is exercised in a copy of the test program under
// bin, so each run starts with its own environment and its own library singleton. That child
// prints one marked line, which the parent reads through a pipe and compares. Processes are
// started without a shell, and -1 stands for a run without a normal exit.
int RunArgv(const std::vector<std::string>& argv, std::string* out = nullptr,
            const std::vector<std::string>& env = {}) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    // putenv keeps the pointer and makes no copy. The strings in env live until exec, and the
    // parent's environment is untouched because this is the forked child.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers inherited
    // from the parent, which would otherwise be flushed twice.
    _exit(127);
  }
  // Without this the parent would hold a write end itself and read would never see the end of the
  // output.
  close(fds[1]);
  char buffer[4096];
  ssize_t got;
  // Drains the pipe even when out is null, so that a child with much output cannot block on a full
  // pipe while waitpid waits for it.
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
    if (out) out->append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Drivers : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kstdrvXXXXXX";
    dir = mkdtemp(tmpl);
    // bin holds the program copy and lib beside it holds libmirtacon.so, the layout the Mirtacon
    // tests rely on.
    mkdir((dir + "/bin").c_str(), 0755);
    mkdir((dir + "/lib").c_str(), 0755);
  }
  void TearDown() override { RunArgv({"rm", "-rf", dir}); }

  // Compiles a shared library that exports the given functions.
  void Build(const std::string& path, const std::string& soname, const std::vector<std::string>& symbols) {
    const std::string source = path + ".c";
    {
      // The block closes the stream, so the source is on disk before the compiler reads it.
      std::ofstream file(source);
      for (const std::string& s : symbols) file << "void " << s << "(void) {}\n";
    }
    // CC goes in as a single argument, so it has to name a program without options.
    const char* compiler = std::getenv("CC");
    ASSERT_EQ(RunArgv({compiler ? compiler : "cc", "-shared", "-fPIC", "-o", path, source,
                       "-Wl,-soname," + soname}),
              0)
        << "cannot build " << path;
  }

  std::string dir;
};

const std::vector<std::string> VarsodelSymbols = {"VARSODELAPI_isDriverInstalled", "VARSODELAPI_getDrvVersion",
                                                  "VARSODELAPI_closeStream", "VARSODELAPI_openStream",
                                                  "VARSODELAPI_getPacket"};
// The order matters: the incomplete driver takes the first five names, which leaves out FreeBuffer
// and GetImage.
const std::vector<std::string> QuenbarSymbols = {
    "ZQ_FiltertreiberIsDriverInstalled", "ZQ_FiltertreiberGetDrvVersion", "ZQ_FiltertreiberCloseStream",
    "ZQ_FiltertreiberOpenStream",        "ZQ_FiltertreiberPutBuffer",     "ZQ_FiltertreiberFreeBuffer",
    "ZQ_FiltertreiberGetImage"};
// The order matters here too: the first six names leave out only QvIsStreamAvailable.
const std::vector<std::string> MirtaconSymbols = {"QvOpenStream",     "QvCloseStream",      "QvAddMemoryBlock",
                                                  "QvGetNextImage",   "QvGetAPIVersion",    "QvGetDriverVersion",
                                                  "QvIsStreamAvailable"};

TEST_F(Drivers, FilterDriversFromTheGivenDirectory) {
  Build(dir + "/libvarsodel.so", "libvarsodel.so", VarsodelSymbols);
  // An incomplete driver: two entry points missing.
  Build(dir + "/libQuenbar.so", "libQuenbar.so",
        std::vector<std::string>(QuenbarSymbols.begin(), QuenbarSymbols.begin() + 5));
  FilterPacketConnector packet(dir.c_str());
  ASSERT_NE(packet.library, nullptr);
  for (DriverEntry entry : {packet.isDriverInstalled, packet.getDrvVersion, packet.closeStream, packet.openStream,
                            packet.getPacket})
    EXPECT_NE(entry, nullptr);
  FilterConnector filter(dir.c_str());
  ASSERT_NE(filter.library, nullptr);
  for (DriverEntry entry : {filter.isDriverInstalled, filter.getDrvVersion, filter.closeStream, filter.openStream,
                            filter.putBuffer})
    EXPECT_NE(entry, nullptr);
  // Missing entry points do not unload this driver: they stay null beside the five that were
  // found.
  EXPECT_EQ(filter.freeBuffer, nullptr);
  EXPECT_EQ(filter.getImage, nullptr);
}

TEST_F(Drivers, MissingDriversAndNoneFromTheCurrentDirectory) {
  // Has to come before the Build calls below, while the directory still holds no driver.
  FilterPacketConnector none(dir.c_str());
  EXPECT_EQ(none.library, nullptr);
  EXPECT_EQ(none.isDriverInstalled, nullptr);
  FilterConnector nullDirectory(nullptr);
  EXPECT_EQ(nullDirectory.library, nullptr);

  // Libraries planted in the working directory are not loaded.
  Build(dir + "/libvarsodel.so", "libvarsodel.so", VarsodelSymbols);
  Build(dir + "/libQuenbar.so", "libQuenbar.so", QuenbarSymbols);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  {
    // Both drivers now lie in the working directory, so a load from there would show as a non-null
    // library.
    FilterPacketConnector packet("");
    FilterConnector filter("");
    EXPECT_EQ(packet.library, nullptr);
    EXPECT_EQ(filter.library, nullptr);
  }
  // Goes back before TearDown deletes the directory, and so that later tests keep their working
  // directory.
  ASSERT_EQ(chdir(previous), 0);
}

// Runs in a copy of this program (see below): builds the Rivermax connector
// and reports what it found.
TEST(MirtaconChild, Report) {
  const char* mode = std::getenv("KST_MIRTACON_CHILD");
  if (!mode) GTEST_SKIP() << "runs only as a child of MirtaconLibraryTest";
  const char* rivermax = std::getenv("KST_RIVERMAX");
  // Rivermax has to be in the process before the connector is built. An empty value means a run
  // without it. If the load fails, the test ends before printing and the parent gets "no report".
  if (rivermax && *rivermax) ASSERT_NE(dlopen(rivermax, RTLD_NOW | RTLD_GLOBAL), nullptr);
  std::string line = "MIRTACON ";
  try {
    RivermaxConnector connector;
    const MirtaconLibrary& library = MirtaconLibrary::Instance();
    int entries = 0;
    for (DriverEntry e : {library.openStream, library.closeStream, library.addMemoryBlock, library.getNextImage,
                          library.getApiVersion, library.getDriverVersion, library.isStreamAvailable})
      entries += e != nullptr;
    line += std::string("loaded=") + (library.library.is_loaded() ? "1" : "0") + " entries=" +
            std::to_string(entries);
  } catch (const boost::system::system_error& e) {
    line += std::string("error=") + e.what();
  }
  // Read after the connector was built: the parent expects 6 here if the variable was unset at the
  // start, and a preset value unchanged.
  const char* level = std::getenv("RIVERMAX_LOG_LEVEL");
  line += std::string(" level=") + (level ? level : "unset");
  std::cout << line << std::endl;
}

class MirtaconLibraryTest : public Drivers {
protected:
  // Copies this program to <dir>/bin and runs MirtaconChild.Report there.
  std::string Child(bool rivermax, const std::string& presetLevel = "") {
    const std::string program = dir + "/bin/child";
    // The copy is made once per test and reused by later calls.
    if (access(program.c_str(), X_OK) != 0) {
      char self[4096];
      // readlink adds no terminator, hence the byte kept free for it.
      ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      if (n <= 0) return "";
      self[n] = '\0';
      if (RunArgv({"cp", self, program}) != 0) return "";
    }
    std::vector<std::string> env = {"KST_MIRTACON_CHILD=1",
                                    "KST_RIVERMAX=" + (rivermax ? dir + "/librivermax.so" : std::string())};
    std::string out;
    std::vector<std::string> argv = {program, "--gtest_filter=MirtaconChild.Report"};
    if (presetLevel.empty()) {
      // Removes a level inherited from the caller's environment, which would otherwise pass for a
      // preset one.
      argv.insert(argv.begin(), {"env", "-u", "RIVERMAX_LOG_LEVEL"});
    } else {
      env.push_back("RIVERMAX_LOG_LEVEL=" + presetLevel);
    }
    RunArgv(argv, &out, env);
    size_t at = out.find("MIRTACON ");
    if (at == std::string::npos) return "no report: " + out;
    // 9 is the length of the marker. With the marker at 100 and the newline at 135, the 26
    // characters from 109 are returned, as in "loaded=0 entries=0 level=6".
    return out.substr(at + 9, out.find('\n', at) - at - 9);
  }
};

TEST_F(MirtaconLibraryTest, LoadedOnlyWithRivermaxAndFromTheProgramsLibDirectory) {
  Build(dir + "/librivermax.so", "librivermax.so", {"rmx_probe"});
  Build(dir + "/lib/libmirtacon.so", "libmirtacon.so", MirtaconSymbols);
  // libmirtacon.so is already in lib, so only the absence of Rivermax keeps it from loading.
  EXPECT_EQ(Child(false), "loaded=0 entries=0 level=6");
  EXPECT_EQ(Child(true), "loaded=1 entries=7 level=6");
  EXPECT_EQ(Child(true, "2"), "loaded=1 entries=7 level=2");
}

TEST_F(MirtaconLibraryTest, IncompleteMirtaconStopsTheStart) {
  Build(dir + "/librivermax.so", "librivermax.so", {"rmx_probe"});
  Build(dir + "/lib/libmirtacon.so", "libmirtacon.so",
        std::vector<std::string>(MirtaconSymbols.begin(), MirtaconSymbols.begin() + 6));
  const std::string report = Child(true);
  // rfind from position 0 matches only at the start, so the rest of the error text may vary.
  EXPECT_EQ(report.rfind("error=boost::dll::shared_library::get() failed", 0), 0u) << report;
}

}  // namespace
