#include "os/ElfObject.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace OrvkitOs {
namespace {

// The ELF types of this process (link.h: ElfW).
using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);

#if defined(__x86_64__)
constexpr unsigned Machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned Machine = EM_AARCH64;
#elif defined(__i386__)
constexpr unsigned Machine = EM_386;
#elif defined(__arm__)
constexpr unsigned Machine = EM_ARM;
#else
#error "the machine type of this target is not known"
#endif

constexpr unsigned char Class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char ByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char ByteOrder = ELFDATA2MSB;
#endif

bool ReadAt(int fd, void* buffer, size_t length, uint64_t offset) {
  auto* out = static_cast<char*>(buffer);
  while (length > 0) {
    const ssize_t got = ::pread(fd, out, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    length -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// offset + length <= size, without overflow.
bool Within(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// EMFILE or ENFILE when the process cannot open one more file now, else 0.
// Asked right after a step that needed one: the loader opens one file at a
// time (the object, then each library that it needs), so a step that failed
// while no descriptor was free failed for want of one.
int DescriptorShortage(const std::string& file) {
  const int probe = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe >= 0) {
    ::close(probe);
    return 0;
  }
  return errno == EMFILE || errno == ENFILE ? errno : 0;
}

}  // namespace

int OpenSharedObject(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer, for good if none
  // comes; with it the open returns at once, and anything but a regular
  // file is refused below by what the descriptor itself is.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!IsCompleteSharedObject(fd)) {
    ::close(fd);
    errno = ENOEXEC;
    return -1;
  }
  return fd;
}

int LoadSharedObject(const std::string& path, const std::function<void*(const std::string&)>& load,
                     const std::function<void()>& unload, std::string* realPath) {
  errno = 0;
  const int fd = OpenSharedObject(path);
  if (fd < 0) return errno != 0 ? errno : ENOEXEC;
  // The checked file under a name of its own, which stays valid while fd is
  // open (and so does the file's inode, which no other file can take then).
  const std::string checked = "/proc/self/fd/" + std::to_string(fd);
  int result = 0;
  void* handle = load(path);
  if (handle == nullptr) {
    result = DescriptorShortage(checked);
    if (result == 0) result = ELIBACC;
  } else {
    // The loader opens the checked file anew under the descriptor's name,
    // finds that device and inode among the objects it holds and answers
    // that object, or null when it holds none of them: the check needs no
    // knowledge of how the file system numbers its files.
    void* same = ::dlopen(checked.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (same != nullptr) ::dlclose(same);
    if (same != handle) {
      if (same == nullptr) result = DescriptorShortage(checked);
      if (result == 0) result = ESTALE;
      unload();
    }
  }
  if (result == 0 && realPath != nullptr) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(checked.c_str(), target, sizeof target);
    realPath->assign(target, length > 0 ? static_cast<size_t>(length) : 0);
  }
  ::close(fd);
  return result;
}

bool IsCompleteSharedObject(const std::string& path) {
  const int fd = OpenSharedObject(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool IsCompleteSharedObject(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return false;
  const uint64_t size = static_cast<uint64_t>(info.st_size);

  Header header{};
  if (size < sizeof header || !ReadAt(fd, &header, sizeof header, 0)) return false;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != Class ||
      header.e_ident[EI_DATA] != ByteOrder || header.e_ident[EI_VERSION] != EV_CURRENT ||
      header.e_type != ET_DYN || header.e_machine != Machine || header.e_version != EV_CURRENT ||
      header.e_ehsize < sizeof header)
    return false;
  // PN_XNUM (0xFFFF) would keep the count in a section header: no shared
  // object that the loader takes has that many program headers.
  if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0 || header.e_phnum == PN_XNUM)
    return false;
  const uint64_t tableSize = static_cast<uint64_t>(header.e_phnum) * sizeof(ProgramHeader);
  if (!Within(header.e_phoff, tableSize, size)) return false;

  std::vector<ProgramHeader> table(header.e_phnum);
  if (!ReadAt(fd, table.data(), tableSize, header.e_phoff)) return false;
  bool loadable = false;
  for (const ProgramHeader& segment : table) {
    if (segment.p_type == PT_NULL) continue;
    if (!Within(segment.p_offset, segment.p_filesz, size)) return false;
    if (segment.p_type == PT_LOAD) {
      if (segment.p_filesz > segment.p_memsz) return false;
      loadable = true;
    }
  }
  return loadable;
}

}  // namespace OrvkitOs
