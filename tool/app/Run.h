// The run of kilnset over the network and its report.
#pragma once

#include "Options.h"

#include <memory>
#include <vector>

class NetworkInterface;

// Exit codes of the run.
enum KilnsetExitCode : int {
  ExitSuccess = 0,
  // An exception ended the run; also a run that succeeded otherwise but
  // found cameras that it could not open, or whose output was lost.
  ExitException = 1,
  ExitNoInterface = 2,
  ExitNoDevice = 3,
  ExitDeviceNotFound = 4,
  ExitForceIPFailed = 5,
  ExitDhcpFailed = 7,
  ExitPersistentIPFailed = 8,
  ExitArpFailed = 9,
  ExitRpFilterFailed = 10,
};

// One pass: adapters, reverse-path filter, discovery, actions, report.
int kilnset(const Options& options);

// The report of adapters and their cameras.
void show(const std::vector<std::shared_ptr<NetworkInterface>>& interfaces, bool verbose);
