// Reports where the logging binding found quillon. Copied by the tests into
// different directory layouts.
//   probe          -> "loaded <path>" or "none"
//   probe unload   -> loads through a local record, destroys it and tells
//                     whether the library is still mapped
//   probe relative <directory>
//                  -> "loaded <path>" or "none" for a local record that
//                     searches from the given program directory
#include "LogLibrary.h"

#include <fstream>
#include <iostream>
#include <string>

namespace {
bool Mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libquillon") != std::string::npos) return true;
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "unload") {
    {
      LogLibrary local(LogLibrary::ProgramDirectory());
      std::cout << "loaded " << (local.Active() ? "yes" : "no") << " mapped " << (Mapped() ? "yes" : "no")
                << std::endl;
    }
    std::cout << "after " << (Mapped() ? "mapped" : "unmapped") << std::endl;
    return 0;
  }
  if (mode == "relative" && argc > 2) {
    const LogLibrary local{boost::filesystem::path(argv[2])};
    if (local.Active())
      std::cout << "loaded " << local.loadedFrom.string() << std::endl;
    else
      std::cout << "none" << std::endl;
    return 0;
  }
  const LogLibrary& log = LogLibrary::Instance();
  for (int i = 0; i < 100; ++i) LogLine(LogInfo, "probe", "main", "line ", i);
  if (&LogLibrary::Instance() != &log) return 3;
  if (log.Active())
    std::cout << "loaded " << log.loadedFrom.string() << std::endl;
  else
    std::cout << "none" << std::endl;
  return 0;
}
