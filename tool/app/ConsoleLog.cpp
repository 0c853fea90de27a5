#include "ConsoleLog.h"

#include "LogLibrary.h"

#include <cstring>
#include <iostream>

void EnableConsoleLog() {
  const LogLibrary& log = LogLibrary::Instance();
  if (log.enableLogCallback != nullptr) log.enableLogCallback(0, ConsoleLogCallback);
  if (log.setSeverity != nullptr) log.setSeverity(LogInfo);
}

void DisableConsoleLog() {
  const LogLibrary& log = LogLibrary::Instance();
  if (log.disableLogCallback != nullptr) log.disableLogCallback();
}

void SetVerboseLog() {
  const LogLibrary& log = LogLibrary::Instance();
  if (log.setSeverity != nullptr) log.setSeverity(0);
}

const char* ConsoleTextOf(const char* line) {
  if (line == nullptr) return "";
  const char* separator = line - 1;
  for (int count = 0; count < 7; ++count) {
    separator = std::strchr(separator + 1, ';');
    if (separator == nullptr) return line;  // not a line of the expected form
  }
  if (separator[1] == '\0') return line;
  return separator + 2;
}

void ConsoleLogCallback(int, const char* line) {
  std::cout << ConsoleTextOf(line) << std::endl;
}
