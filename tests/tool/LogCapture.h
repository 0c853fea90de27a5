// Collects the lines that the logging library hands to a callback, for the
// duration of one test.
#pragma once

#include "ConsoleLog.h"
#include "LogLibrary.h"

#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
  explicit LogCapture(int threshold = 0) {
    const LogLibrary& log = LogLibrary::Instance();
    Current() = this;
    if (log.enableLogCallback != nullptr) log.enableLogCallback(0, &LogCapture::Callback);
    if (log.setSeverity != nullptr) log.setSeverity(threshold);
  }
  ~LogCapture() {
    const LogLibrary& log = LogLibrary::Instance();
    if (log.disableLogCallback != nullptr) log.disableLogCallback();
    Current() = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  static bool Available() { return LogLibrary::Instance().Active(); }

  // Raw lines as the library handed them.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  // The message texts, as the console shows them.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const std::string& line : Lines()) texts.push_back(ConsoleTextOf(line.c_str()));
    return texts;
  }
  // Lines that carry the given severity name and the given text after the
  // module and function fields "module; ; function; ".
  bool Has(const std::string& module, const std::string& function, const std::string& text) {
    const std::string tail = module + "; ; " + function + "; " + text;
    for (const std::string& line : Lines())
      if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
  }

private:
  static LogCapture*& Current() {
    static LogCapture* current = nullptr;
    return current;
  }
  static void Callback(int, const char* line) {
    LogCapture* capture = Current();
    if (capture == nullptr) return;
    std::lock_guard<std::mutex> lock(capture->mutex);
    capture->lines.emplace_back(line);
  }

  std::mutex mutex;
  std::vector<std::string> lines;
};
