// The check of a shared object before it is loaded: whole objects of this
// machine pass, anything cut short or made for another machine does not.
#include "os/ElfObject.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    std::remove(Path().c_str());
    rmdir(directory.c_str());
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

}  // namespace
