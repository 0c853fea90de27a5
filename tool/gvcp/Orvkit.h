// The control stack's process-wide context: start and stop, and the list of
// Ethernet adapters kept in step with the operating system.
#pragma once

#include "OrvaneStatus.h"

#include <vector>

class OrvaneInterface;
class RivermaxConnector;
class FilterPacketConnector;
class FilterConnector;
class OrvanePacketDropper;

struct OrvkitContext {
  std::vector<OrvaneInterface*>* interfaces = nullptr;
  RivermaxConnector* rivermaxConnector = nullptr;
  FilterPacketConnector* filterPacketConnector = nullptr;
  FilterConnector* filterConnector = nullptr;
  bool started = false;
  OrvanePacketDropper* packetDropper = nullptr;
  // errno of the adapter or address query that failed during the last
  // UpdateInterfaces; 0 when both answered.
  int queryError = 0;
};

namespace Orvkit {

OrvkitContext& Context();

// directory: where PacketDropper.json and the filter drivers are looked
// for; "" means the current directory for the rule file.
OrvaneStatus Init(const char* directory);
void Shutdown();

// Rescans the adapters and hands out the context's own list (the caller
// must not free it). StatusNoInterface when there is no Ethernet adapter.
// Before Init the list is null and the result StatusNoInterface. A query
// that the system could not answer leaves the list (or the addresses) as
// they were and is recorded in the context's queryError.
OrvaneStatus UpdateInterfaces(std::vector<OrvaneInterface*>*& list);
// Both false, with errno set, when the system could not be asked.
bool ScanAdapters();
bool AssignAddresses();
OrvaneStatus RefreshAddresses();

}  // namespace Orvkit
