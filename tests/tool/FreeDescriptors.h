// Leaves a test process exactly the given number of descriptors to open, for
// as long as the object lives: the soft limit lowered to at most 256 and the
// rest taken (by descriptors of /dev/null). The destructor gives them back.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

class FreeDescriptors {
public:
  explicit FreeDescriptors(int count) {
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    for (int i = 0; i < count && !taken.empty(); ++i) {
      close(taken.back());
      taken.pop_back();
    }
  }
  ~FreeDescriptors() {
    for (int fd : taken) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
  }
  FreeDescriptors(const FreeDescriptors&) = delete;
  FreeDescriptors& operator=(const FreeDescriptors&) = delete;

private:
  rlimit saved{};
  std::vector<int> taken;
};
