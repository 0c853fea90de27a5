#include "Process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
  // An unlimited hard limit cannot be the soft one: the system's own
  // ceiling is the most a process may hold.
  std::ifstream ceilingFile("/proc/sys/fs/nr_open");
  rlim_t ceiling = 0;
  if (ceilingFile >> ceiling && ceiling > limit.rlim_cur && ceiling < limit.rlim_max) {
    raised.rlim_cur = ceiling;
    setrlimit(RLIMIT_NOFILE, &raised);
  }
}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void ReserveStandardDescriptors() {
  // In ascending order the lowest free number, which open() takes, is the
  // closed one.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int reserved = open("/dev/null", O_RDONLY);
    if (reserved > 2) close(reserved);
  }
}
