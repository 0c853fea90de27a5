// The check of a shared object before it is loaded: whole objects of this
// machine pass, anything cut short or made for another machine does not.
// Loading a checked object by its path: its own directory is its $ORIGIN,
// and only the file checked stays loaded.
#include "os/ElfObject.h"

#include "FreeDescriptors.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<char>;

Bytes Library() {
  std::ifstream in(KILNSET_QUILLON_LIBRARY, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ElfObjectTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/kilnset-elf-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    library = Library();
    ASSERT_GT(library.size(), sizeof(ElfW(Ehdr)));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
  }
  std::string Path() const { return directory + "/object.so"; }
  bool Check(const Bytes& bytes) {
    std::ofstream(Path(), std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return OrvkitOs::IsCompleteSharedObject(Path());
  }
  ElfW(Ehdr) Header() const {
    ElfW(Ehdr) header;
    std::memcpy(&header, library.data(), sizeof header);
    return header;
  }
  // The library with its header changed by edit.
  Bytes WithHeader(const std::function<void(ElfW(Ehdr)&)>& edit) const {
    ElfW(Ehdr) header = Header();
    edit(header);
    Bytes bytes = library;
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
  }

  std::string directory;
  Bytes library;
};

TEST_F(ElfObjectTest, WholeLibraryPasses) {
  EXPECT_TRUE(Check(library));
  Bytes longer = library;
  longer.resize(longer.size() + 100, '\0');
  EXPECT_TRUE(Check(longer));  // bytes after the last segment do no harm
}

// Cut anywhere before the end of its last segment: refused.
TEST_F(ElfObjectTest, CutLibraryIsRefused) {
  const ElfW(Ehdr) header = Header();
  const std::size_t table = header.e_phoff + header.e_phnum * sizeof(ElfW(Phdr));
  std::size_t segmentsEnd = 0;
  for (int i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment;
    std::memcpy(&segment, library.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type != PT_NULL && segment.p_offset + segment.p_filesz > segmentsEnd)
      segmentsEnd = segment.p_offset + segment.p_filesz;
  }
  ASSERT_LE(segmentsEnd, library.size());
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4}, sizeof(ElfW(Ehdr)) - 1,
                                 sizeof(ElfW(Ehdr)), table - 1, table, std::size_t{1024}, std::size_t{4096},
                                 std::size_t{8192}, segmentsEnd - 1}) {
    if (size >= segmentsEnd) continue;
    EXPECT_FALSE(Check(Bytes(library.begin(), library.begin() + static_cast<std::ptrdiff_t>(size)))) << size;
  }
}

TEST_F(ElfObjectTest, HeaderOfAnotherKindIsRefused) {
  const std::vector<std::function<void(ElfW(Ehdr)&)>> edits = {
      [](ElfW(Ehdr)& h) { h.e_ident[EI_MAG0] = 0; },
      [](ElfW(Ehdr)& h) { h.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64; },
      [](ElfW(Ehdr)& h) { h.e_ident[EI_DATA] = h.e_ident[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB; },
      [](ElfW(Ehdr)& h) { h.e_machine = static_cast<ElfW(Half)>(h.e_machine == EM_RISCV ? EM_SPARC : EM_RISCV); },
      [](ElfW(Ehdr)& h) { h.e_type = ET_EXEC; },
      [](ElfW(Ehdr)& h) { h.e_phentsize = static_cast<ElfW(Half)>(h.e_phentsize - 1); },
      [](ElfW(Ehdr)& h) { h.e_phnum = 0; },
      [](ElfW(Ehdr)& h) { h.e_phnum = PN_XNUM; },
      [](ElfW(Ehdr)& h) { h.e_phoff = static_cast<ElfW(Off)>(-1) - 8; },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) EXPECT_FALSE(Check(WithHeader(edits[i]))) << "edit " << i;
}

// A segment whose contents the header places beyond the end of the file.
TEST_F(ElfObjectTest, SegmentBeyondTheFileIsRefused) {
  const ElfW(Ehdr) header = Header();
  for (int i = 0; i < header.e_phnum; ++i) {
    Bytes bytes = library;
    ElfW(Phdr) segment;
    char* at = bytes.data() + header.e_phoff + i * sizeof segment;
    std::memcpy(&segment, at, sizeof segment);
    if (segment.p_type == PT_NULL) continue;
    segment.p_filesz = bytes.size() - segment.p_offset + 1;
    if (segment.p_memsz < segment.p_filesz) segment.p_memsz = segment.p_filesz;
    std::memcpy(at, &segment, sizeof segment);
    EXPECT_FALSE(Check(bytes)) << "segment " << i;
  }
}

// Anything but a regular file is refused at once: a FIFO without a writer
// too, which a plain open for reading would wait on for good. A check still
// waiting after 10 s fails the test (a writer then lets it end).
TEST_F(ElfObjectTest, NoRegularFileIsRefusedAtOnce) {
  const std::string fifo = directory + "/fifo.so";
  const std::string toFifo = directory + "/to-fifo.so";
  const std::string loop = directory + "/loop.so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(fifo.c_str(), toFifo.c_str()), 0);
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  const std::vector<std::string> paths = {directory + "/missing.so", directory, "/dev/zero", fifo, toFifo, loop};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto checked = std::async(std::launch::async, [&] { return OrvkitOs::IsCompleteSharedObject(path); });
    if (checked.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "still waiting";
      close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_FALSE(checked.get());
    EXPECT_EQ(OrvkitOs::OpenSharedObject(path), -1);
  }
  std::remove(fifo.c_str());
  std::remove(toFifo.c_str());
  std::remove(loop.c_str());
}

// A descriptor that passes refers to the file checked: what is put at the
// path afterwards does not change what it reads.
TEST_F(ElfObjectTest, OpenedObjectIsTheFileChecked) {
  ASSERT_TRUE(Check(library));
  const int fd = OrvkitOs::OpenSharedObject(Path());
  ASSERT_GE(fd, 0);
  std::remove(Path().c_str());
  std::ofstream(Path(), std::ios::binary | std::ios::trunc).write(library.data(), 16);
  EXPECT_FALSE(OrvkitOs::IsCompleteSharedObject(Path()));
  EXPECT_TRUE(OrvkitOs::IsCompleteSharedObject(fd));
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  close(fd);
}

// Hands a path to the dynamic loader as the binding does, and counts what
// LoadSharedObject asked of it. beforeLoad runs between the check and the
// loader, afterLoad right after the loader.
class Loader {
public:
  ~Loader() {
    if (handle != nullptr) dlclose(handle);
  }
  int Load(const std::string& path, std::string* real = nullptr) {
    return OrvkitOs::LoadSharedObject(
        path,
        [this](const std::string& name) {
          ++loads;
          if (beforeLoad) beforeLoad();
          handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
          if (afterLoad) afterLoad();
          return handle;
        },
        [this] {
          ++unloads;
          if (handle != nullptr) dlclose(handle);
          handle = nullptr;
        },
        real);
  }
  void* handle = nullptr;
  int loads = 0;
  int unloads = 0;
  std::function<void()> beforeLoad;
  std::function<void()> afterLoad;
};

std::string Origin(void* handle) {
  char origin[PATH_MAX] = {0};
  return dlinfo(handle, RTLD_DI_ORIGIN, origin) == 0 ? origin : "";
}

// A library that needs another one beside it is loaded by its own path: its
// $ORIGIN is its own directory, where the loader finds what it needs. A
// link to a library elsewhere loads the file linked to.
TEST_F(ElfObjectTest, ObjectIsLoadedByItsPath) {
  namespace fs = std::filesystem;
  const fs::path lib = fs::path(directory) / "lib";
  fs::create_directory(lib);
  const fs::path file = lib / "libquillon.so";
  fs::copy_file(KILNSET_QUILLON_NEEDING, file);
  {
    Loader loader;
    EXPECT_EQ(loader.Load(file), ELIBACC);  // what it needs is not there yet
    EXPECT_EQ(loader.handle, nullptr);
  }
  fs::copy_file(KILNSET_QUILLON_SIBLING, lib / "libquillonsibling.so");
  {
    Loader loader;
    std::string real;
    ASSERT_EQ(loader.Load(file, &real), 0);
    ASSERT_NE(loader.handle, nullptr);
    EXPECT_EQ(Origin(loader.handle), fs::canonical(lib).string());
    EXPECT_NE(dlsym(loader.handle, "QuillonActive"), nullptr);
    EXPECT_EQ(real, fs::canonical(file).string());
    EXPECT_EQ(loader.unloads, 0);
  }
  const fs::path elsewhere = fs::path(directory) / "elsewhere.so";
  fs::copy_file(KILNSET_QUILLON_LIBRARY, elsewhere);
  fs::create_symlink(elsewhere, lib / "linked.so");
  {
    Loader loader;
    std::string real;
    ASSERT_EQ(loader.Load(lib / "linked.so", &real), 0);
    EXPECT_EQ(real, fs::canonical(elsewhere).string());
  }
}

// What the check refuses never reaches the loader, and a FIFO is refused
// without waiting for a writer (a load still waiting after 10 s fails the
// test; a writer then lets it end).
TEST_F(ElfObjectTest, RefusedFilesNeverReachTheLoader) {
  const std::string path = directory + "/case.so";
  int bound = -1;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    int error;
  };
  const std::vector<Case> cases = {
      {"missing", [](const std::string&) {}, ENOENT},
      {"fifo", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, ENOEXEC},
      {"socket",
       [&](const std::string& at) {
         bound = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
       },
       ENXIO},
      {"directory", [](const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0700), 0); }, ENOEXEC},
      {"device", [](const std::string& at) { ASSERT_EQ(symlink("/dev/zero", at.c_str()), 0); }, ENOEXEC},
      {"cut",
       [&](const std::string& at) {
         std::ofstream(at, std::ios::binary).write(library.data(), 4096);
       },
       ENOEXEC},
      {"another machine",
       [&](const std::string& at) {
         const Bytes bytes = WithHeader([](ElfW(Ehdr)& h) {
           h.e_machine = static_cast<ElfW(Half)>(h.e_machine == EM_RISCV ? EM_SPARC : EM_RISCV);
         });
         std::ofstream(at, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
       },
       ENOEXEC},
      {"link loop", [](const std::string& at) { ASSERT_EQ(symlink(at.c_str(), at.c_str()), 0); }, ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(path);
    Loader loader;
    auto loaded = std::async(std::launch::async, [&] { return loader.Load(path); });
    if (loaded.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "still waiting";
      close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_EQ(loaded.get(), c.error);
    EXPECT_EQ(loader.loads, 0);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (bound >= 0) close(bound);
    bound = -1;
  }
}

// A file put at the path between the check and the loader is not kept: the
// loader loaded another object than the file checked, which is unloaded.
TEST_F(ElfObjectTest, FileChangedBeforeTheLoaderIsRefused) {
  const std::string other = directory + "/other.so";
  std::ofstream(Path(), std::ios::binary).write(library.data(), static_cast<std::streamsize>(library.size()));
  std::ofstream(other, std::ios::binary).write(library.data(), static_cast<std::streamsize>(library.size()));
  Loader loader;
  loader.beforeLoad = [&] { ASSERT_EQ(std::rename(other.c_str(), Path().c_str()), 0); };
  EXPECT_EQ(loader.Load(Path()), ESTALE);
  EXPECT_EQ(loader.loads, 1);
  EXPECT_EQ(loader.unloads, 1);
  // Nothing of it stays loaded.
  void* kept = dlopen(Path().c_str(), RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_EQ(kept, nullptr);
  if (kept != nullptr) dlclose(kept);
  // The file that is there now passes on its own.
  Loader again;
  EXPECT_EQ(again.Load(Path()), 0);
}

// The check, the loader and the confirmation each need a descriptor: when
// one of them cannot have it the load says so, and keeps nothing loaded.
TEST_F(ElfObjectTest, DescriptorShortageIsTold) {
  std::ofstream(Path(), std::ios::binary).write(library.data(), static_cast<std::streamsize>(library.size()));
  struct Case {
    const char* name;
    int free;
    bool holdOneAfterLoading;  // as a library whose constructor keeps a file open
    int error, loads, unloads;
  };
  const Case cases[] = {
      {"none for the check", 0, false, EMFILE, 0, 0},
      {"none for the loader", 1, false, EMFILE, 1, 0},
      {"none for the confirmation", 2, true, EMFILE, 1, 1},
      {"enough", 2, false, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loader loader;
    int held = -1;
    if (c.holdOneAfterLoading) loader.afterLoad = [&] { held = open("/dev/null", O_RDONLY | O_CLOEXEC); };
    int error = -1;
    {
      FreeDescriptors limit(c.free);
      error = loader.Load(Path());
      if (held >= 0) close(held);
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(loader.loads, c.loads);
    EXPECT_EQ(loader.unloads, c.unloads);
    EXPECT_EQ(loader.handle != nullptr, c.error == 0);
  }
}

}  // namespace
