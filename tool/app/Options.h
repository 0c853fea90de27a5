// The command line of kilnset and the settings it yields.
#pragma once

#include "IPv4Address.h"

#include <cstdint>
#include <string>

struct Options {
  bool show = true;
  bool verbose = false;
  bool all = false;
  bool arp = false;
  std::string camera;
  IPv4Address ip{0};
  IPv4Address subnet{0};
  int32_t persistent = 2;  // 2 leave alone, 1 on, 0 off
  int32_t dhcp = 2;        // 2 leave alone, 1 on, 0 off
  int32_t rpFilter = 2;    // 2 leave alone, 1 restore, 0 off
  uint32_t timeout = 200;  // discovery time-out, ms
};

// Version shown by --help, --version and --verbose.
extern const char* const KilnsetVersion;

// Parses the command line. Ends the process with 0 for --help and --version;
// any parse or conversion error is logged and thrown on.
Options handleOptions(int argc, char** argv);

// The option table as printed by --help (with its trailing line end).
std::string OptionTableText();
