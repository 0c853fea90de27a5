// kilnset: lists GigE Vision cameras and sets their IP configuration.
#include "ConsoleLog.h"
#include "LogLibrary.h"
#include "Options.h"
#include "Run.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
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
    std::cout << "Could not load quillon!" << std::endl;
    std::exit(ExitException);
  }

  try {
    const Options options = handleOptions(argc, argv);
    exitCode = kilnset(options);
  } catch (const std::exception& e) {
    // The text may quote an argument (a bad option or value).
    std::cout << "Exception: " << Printable(e.what()) << std::endl;
  }

  DisableConsoleLog();
  LogLine(LogInfo, "kilnset", "main", "return ", exitCode);
  return exitCode;
}
