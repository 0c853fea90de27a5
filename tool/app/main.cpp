// kilnset: lists GigE Vision cameras and sets their IP configuration.
#include "ConsoleLog.h"
#include "LogLibrary.h"
#include "Options.h"
#include "Process.h"
#include "Run.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  ReserveStandardDescriptors();
  IgnoreBrokenPipe();
  RaiseDescriptorLimit();

  std::string commandLine;
  for (int i = 0; i < argc; ++i) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += argv[i];
  }
  // The arguments are logged with their control bytes replaced, as every
  // text from outside is; options are parsed from the arguments themselves.
  if (LogLibrary::Instance().Active()) LogLine(LogInfo, "kilnset", "main", Printable(commandLine));
  EnableConsoleLog();

  int exitCode = ExitException;
  if (!LogLibrary::Instance().Active()) {
    // The library is there but the process could not open what loading it
    // takes: the reason comes first, as for every step that runs out of
    // descriptors.
    if (const int error = LogLibrary::Instance().loadError) {
      const std::string why = std::string("Loading quillon failed: ") + std::strerror(error) +
                              "! Please raise the limit of open file descriptors.";
      WriteConsoleLine(why.c_str());
    }
    WriteConsoleLine("Could not load quillon!");
    std::exit(ExitException);
  }

  try {
    const Options options = handleOptions(argc, argv);
    exitCode = kilnset(options);
  } catch (const std::exception& e) {
    // The text may quote an argument (a bad option or value).
    WriteConsoleLine(("Exception: " + Printable(e.what())).c_str());
  }

  DisableConsoleLog();
  if (const int error = ConsoleOutputError()) {
    // The run went on to its end (a camera's change made or rolled back and
    // its control given back) while what it printed was lost. A run that
    // failed keeps the code of its failure; one that succeeded ends with 1,
    // as its report or messages did not reach the operator. The trace log
    // has every line.
    const std::string text = std::string("The console output could not be written: ") + std::strerror(error);
    std::cerr << "kilnset: " << text << std::endl;
    LogLine(LogError, "kilnset", "main", text);
    if (exitCode == ExitSuccess) exitCode = ExitException;
  }
  LogLine(LogInfo, "kilnset", "main", "return ", exitCode);
  return exitCode;
}
