#include "ConsoleLog.h"

#include "LogLibrary.h"

#include <cerrno>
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

namespace {

// errno of the first console line that could not be written; 0 while every
// line was.
int outputError = 0;

}  // namespace

bool WriteConsoleLine(const char* text) {
  // Once a line is lost, the console has gone (as a rule, the reader of a
  // pipe): the lines after it are not written either, so that the console
  // never shows a run with a gap in it.
  if (outputError != 0) return false;
  errno = 0;
  std::cout << text << std::endl;
  if (std::cout) return true;
  outputError = errno != 0 ? errno : EIO;
  return false;
}

int ConsoleOutputError() { return outputError; }

void ConsoleLogCallback(int, const char* line) { WriteConsoleLine(ConsoleTextOf(line)); }
