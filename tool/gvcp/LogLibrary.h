// Binding to the trace-logging library quillon, loaded at run time, and the
// helper that forms every log line of the program.
#pragma once

#include <boost/dll/shared_library.hpp>
#include <boost/filesystem/path.hpp>

#include <sstream>
#include <string>

// Severities used by the program.
enum LogSeverity : int {
  LogInfo = 2,
  LogWarning = 3,
  LogError = 4,
};

class LogLibrary {
public:
  using ConsoleCallback = void (*)(int, const char*);
  using GetVersionFunction = const char* (*)();
  using ActiveFunction = bool (*)();
  using LogMessageFunction = void (*)(int, int, const char*);
  using EnableLogfileFunction = int (*)();
  using SetupLogFileFunction = int (*)(const char*);
  using DisableLogfileFunction = int (*)();
  using EnableLogCallbackFunction = void (*)(int, ConsoleCallback);
  using DisableLogCallbackFunction = void (*)();
  using SetSeverityFunction = void (*)(int);

  // The process-wide record; loads the library on first use and unloads it
  // at process exit.
  static LogLibrary& Instance();

  // Searches quillon next to the program (programDirectory) and then in the
  // sibling directory "lib". An empty or relative directory is not searched.
  explicit LogLibrary(const boost::filesystem::path& programDirectory);
  ~LogLibrary();
  LogLibrary(const LogLibrary&) = delete;
  LogLibrary& operator=(const LogLibrary&) = delete;

  // Result of QuillonActive when resolved, else false.
  bool Active() const;
  // QuillonLogMessage when resolved, else nothing.
  void LogMessage(int severity, int reserved, const char* line) const;

  // Directory of the running program, made canonical (empty when unknown).
  static boost::filesystem::path ProgramDirectory();

  boost::dll::shared_library library;
  GetVersionFunction getVersion = nullptr;
  ActiveFunction active = nullptr;
  LogMessageFunction logMessage = nullptr;
  EnableLogfileFunction enableLogfile = nullptr;
  SetupLogFileFunction setupLogFile = nullptr;
  DisableLogfileFunction disableLogfile = nullptr;
  EnableLogCallbackFunction enableLogCallback = nullptr;
  DisableLogCallbackFunction disableLogCallback = nullptr;
  SetSeverityFunction setSeverity = nullptr;

  // The path the library was loaded from (empty when none).
  boost::filesystem::path loadedFrom;
  // EMFILE or ENFILE when a library was there but could not be loaded for
  // want of descriptors (the search ends then); 0 otherwise.
  int loadError = 0;

private:
  void Load(const boost::filesystem::path& programDirectory);
  bool TryLoad(const boost::filesystem::path& directory);
  void Resolve();
};

// The text as it may be shown on a terminal or written into a log line:
// every control character becomes '?': the C0 controls (0x00-0x1F), DEL,
// the C1 controls (U+0080-U+009F) whether written in UTF-8 or as single
// bytes 0x80-0x9F outside a UTF-8 character, the line and paragraph
// separators U+2028 and U+2029, and the bidirectional formatting
// characters U+202A-U+202E and U+2066-U+2069. A UTF-8 sequence cut short
// (its lead byte and the bytes after it as far as they fit, ended by the
// end of the text or by a byte that cannot go on with it) becomes one '?'
// as a whole. Other UTF-8 characters, and the other bytes outside a UTF-8
// character (0xA0-0xC1, 0xF5-0xFF), stay as they are. Text that a camera,
// an adapter or the operator supplies goes through this before it is
// logged, so that it can neither carry escape sequences to the console,
// nor reorder what the console shows, nor break a line in two, nor leave
// a character open that would take in what follows it.
std::string Printable(const std::string& text);

// Forms one line "module; ; function; <text>" from the streamed text parts
// and hands it to the library at the given severity. Nothing is built when
// the library is not active.
template <class... Parts>
void LogLine(int severity, const char* module, const char* function, const Parts&... parts) {
  const LogLibrary& log = LogLibrary::Instance();
  if (!log.Active()) return;
  std::ostringstream line;
  line << module << "; " << "" << "; " << function << "; ";
  (line << ... << parts);
  const std::string text = line.str();
  log.LogMessage(severity, 0, text.c_str());
}
