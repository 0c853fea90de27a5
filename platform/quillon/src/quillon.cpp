// quillon: a small thread-safe trace-logging library with a C interface.
#include "quillon.h"

#include <unistd.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace {

// State shared by all entry points. The mutex also serialises writes, so lines from different
// threads do not mix in a file; the threshold is atomic because QuillonSetSeverity stores it
// without taking the mutex.
struct State {
  std::mutex mutex;  // guards the file fields and the callback pair
  QuillonLogCallback callback = nullptr;
  int context = 0;
  std::atomic<int> threshold{2};
  // Set by the first message, even when the variable is absent or the file cannot be opened, so
  // the environment is consulted once and a failed open is not retried.
  bool environmentRead = false;
  std::FILE* environmentFile = nullptr;
  std::string logFilePath;
  std::FILE* logFile = nullptr;

  ~State() {
    if (environmentFile != nullptr) std::fclose(environmentFile);
    if (logFile != nullptr) std::fclose(logFile);
  }
};

State& GetState() {
  static State state;  // lives until the library is unloaded
  return state;
}

const char* SeverityName(int severity) {
  switch (severity) {
    case 0: return "TRACE";
    case 1: return "DEBUG";
    case 2: return "INFO";
    case 3: return "WARN";
    case 4: return "ERROR";
    case 5: return "FATAL";
    default: return "LOG";
  }
}

// "2026-01-02T03:04:05.678Z;<pid>;<tid>;<severity>;" followed by the line.
std::string Decorate(int severity, const char* line) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const long millis = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // The longest prefix fits: 25 characters of time stamp, 21 each for two 64-bit ids and 6 for the
  // severity make 73, plus the terminator.
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ;%ld;%ld;%s;",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                millis, static_cast<long>(getpid()), static_cast<long>(syscall(SYS_gettid)),
                SeverityName(severity));
  std::string decorated(prefix);
  // Appended outside the format call, so a line may have any length and a percent sign in it stays
  // literal.
  decorated += line;
  return decorated;
}

// Runs with the state mutex held. A null file means that this output is off; the flush after each
// line hands it to the system at once, so it survives a later crash of the process.
void WriteTo(std::FILE* file, const std::string& text) {
  if (file == nullptr) return;
  std::fputs(text.c_str(), file);
  std::fputc('\n', file);
  std::fflush(file);
}

}  // namespace

extern "C" {

QUILLON_API const char* QuillonGetVersion(void) { return "1.0.0"; }

QUILLON_API bool QuillonActive(void) { return true; }

QUILLON_API void QuillonLogMessage(int severity, int reserved, const char* line) {
  (void)reserved;
  if (line == nullptr) line = "";
  State& state = GetState();
  const std::string decorated = Decorate(severity, line);
  QuillonLogCallback callback = nullptr;
  int context = 0;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.environmentRead) {
      state.environmentRead = true;
      const char* path = std::getenv("QUILLON_LOGFILE");
      if (path != nullptr && *path != '\0') state.environmentFile = std::fopen(path, "a");
    }
    WriteTo(state.environmentFile, decorated);
    WriteTo(state.logFile, decorated);
    // The threshold filters the callback alone: with threshold 2, a line of severity 1 is in the
    // files by now but goes no further. Function and context are copied under one lock, so they
    // belong to the same registration.
    if (severity >= state.threshold.load()) {
      callback = state.callback;
      context = state.context;
    }
  }
  // Called on the caller's thread before returning, outside the lock so that
  // a callback may log in turn.
  if (callback != nullptr) callback(context, decorated.c_str());
}

QUILLON_API int QuillonSetupLogFile(const char* path) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // A null path is stored as empty, which makes QuillonEnableLogfile return -1. A file already
  // open stays in use until it is disabled and enabled again.
  state.logFilePath = path != nullptr ? path : "";
  return 0;
}

QUILLON_API int QuillonEnableLogfile(void) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.logFile != nullptr) return 0;
  if (state.logFilePath.empty()) return -1;
  state.logFile = std::fopen(state.logFilePath.c_str(), "a");
  return state.logFile != nullptr ? 0 : -1;
}

QUILLON_API int QuillonDisableLogfile(void) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.logFile != nullptr) std::fclose(state.logFile);
  // Null makes WriteTo skip this file and lets a later enable reopen it, as the path is kept. The
  // file named by the environment is not affected.
  state.logFile = nullptr;
  return 0;
}

QUILLON_API void QuillonEnableLogCallback(int context, QuillonLogCallback callback) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.callback = callback;
  state.context = context;
}

// A message that copied the callback before this took the lock may still call it after this
// returns, so what the context stands for must outlive such calls.
QUILLON_API void QuillonDisableLogCallback(void) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.callback = nullptr;
}

QUILLON_API void QuillonSetSeverity(int threshold) { GetState().threshold.store(threshold); }

}  // extern "C"
