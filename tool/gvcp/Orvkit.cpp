// Start and stop of the control stack and the adapter scan.
#include "Orvkit.h"

#include "Connectors.h"
#include "OrvaneInterface.h"
#include "PacketDropper.h"
#include "os/Network.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cerrno>

namespace Orvkit {

// The context is built on the first call and lives until the process exits; what its pointers
// refer to is created by Init and freed by Shutdown.
OrvkitContext& Context() {
  static OrvkitContext context;
  return context;
}

// Each part is created only if it is not there yet, so a repeated call replaces nothing. A rule
// file that was absent the first time is looked for again, because packetDropper is still null
// then.
OrvaneStatus Init(const char* directory) {
  OrvkitContext& context = Context();
  const char* dir = directory ? directory : "";
  if (!context.interfaces) context.interfaces = new std::vector<OrvaneInterface*>();
  if (!context.rivermaxConnector) context.rivermaxConnector = new RivermaxConnector();
  if (!context.started) {
    context.filterPacketConnector = new FilterPacketConnector(dir);
    context.filterConnector = new FilterConnector(dir);
    // The sockets layer needs no start-up here.
    context.started = true;
  }
  // Any exception, such as one from a damaged rule file, is swallowed here: the stack then starts
  // without a dropper and Init still reports success.
  if (!context.packetDropper) {
    try {
      boost::filesystem::path path = boost::filesystem::path(dir) / "PacketDropper.json";
      boost::filesystem::file_status status = boost::filesystem::status(path);
      // A missing file is the ordinary case and creates nothing. Anything else at that path goes
      // to the constructor, which throws if it is not a regular file.
      if (status.type() != boost::filesystem::file_not_found)
        context.packetDropper = new OrvanePacketDropper(path.string());
    } catch (...) {
      delete context.packetDropper;
      context.packetDropper = nullptr;
    }
  }
  return StatusSuccess;
}

// Resetting each pointer and the started flag lets Init build everything again and makes a second
// Shutdown harmless. Adapter pointers obtained through UpdateInterfaces are dangling afterwards.
void Shutdown() {
  OrvkitContext& context = Context();
  if (context.interfaces) {
    for (OrvaneInterface* adapter : *context.interfaces) delete adapter;
    delete context.interfaces;
    context.interfaces = nullptr;
  }
  delete context.rivermaxConnector;
  context.rivermaxConnector = nullptr;
  delete context.filterPacketConnector;
  context.filterPacketConnector = nullptr;
  delete context.filterConnector;
  context.filterConnector = nullptr;
  context.started = false;
  delete context.packetDropper;
  context.packetDropper = nullptr;
}

bool ScanAdapters() {
  OrvkitContext& context = Context();
  if (!context.interfaces) return true;
  std::vector<OrvkitOs::AdapterInfo> adapters;
  // The query comes before any change to the list, so a failure leaves the known adapters
  // untouched.
  if (!OrvkitOs::QueryAdapters(adapters)) return false;

  std::vector<OrvaneInterface*> found;
  found.reserve(adapters.size());
  for (const OrvkitOs::AdapterInfo& adapter : adapters) {
    found.push_back(new OrvaneInterface(adapter.index, adapter.name.c_str(),
                                        adapter.description.c_str(),
                                        adapter.friendlyName.c_str(), adapter.mac));
    // The speed is scaled down by a million, so 1000000000 is stored as 1000; an adapter that is
    // down gets 0.
    found.back()->SetScannedLinkSpeed(adapter.up ? adapter.receiveLinkSpeed / 1000000ull : 0);
  }

  // This copies the pointers, not the adapters. From here on, whatever stays in old is owned by it
  // until the last loop deletes it.
  std::vector<OrvaneInterface*> old = *context.interfaces;
  context.interfaces->clear();
  for (OrvaneInterface* adapter : found) {
    auto same = std::find_if(old.begin(), old.end(), [&](OrvaneInterface* known) {
      return known->GetIndex() == adapter->GetIndex();
    });
    if (same != old.end()) {
      // A known adapter keeps its object and takes the link of this scan.
      (*same)->SetScannedLinkSpeed(adapter->GetScannedLinkSpeed());
      context.interfaces->push_back(*same);
      // Taking the match out of old protects it from the final deletion and keeps one known object
      // from being listed twice.
      old.erase(same);
      delete adapter;
    } else {
      context.interfaces->push_back(adapter);
    }
  }
  // What is left was not found by this scan, so pointers that callers kept to these adapters
  // become invalid.
  for (OrvaneInterface* gone : old) delete gone;
  return true;
}

OrvaneStatus UpdateInterfaces(std::vector<OrvaneInterface*>*& list) {
  OrvkitContext& context = Context();
  list = context.interfaces;
  context.queryError = 0;
  if (!context.interfaces) return StatusNoInterface;
  // errno has to be read straight after the failed call, before another library call can overwrite
  // it.
  if (!ScanAdapters()) context.queryError = errno;
  if (context.interfaces->empty()) return StatusNoInterface;
  // The first failure wins: an error already recorded by the scan is not replaced by one from the
  // address query. Neither changes the result, so callers must look at queryError.
  if (!AssignAddresses() && context.queryError == 0) context.queryError = errno;
  return StatusSuccess;
}

bool AssignAddresses() {
  OrvkitContext& context = Context();
  if (!context.interfaces) return true;
  std::vector<OrvkitOs::AddressRow> rows;
  if (!OrvkitOs::QueryAddressTable(rows)) return false;
  for (const OrvkitOs::AddressRow& row : rows) {
    auto owner = std::find_if(context.interfaces->begin(), context.interfaces->end(),
                              [&](OrvaneInterface* adapter) { return adapter->GetIndex() == row.index; });
    if (owner == context.interfaces->end()) continue;
    OrvaneInterface* adapter = *owner;
    bool known = false;
    // Address and mask must both match. The same address with a different mask counts as new and
    // is added as a further entry.
    for (uint32_t i = 0; i < adapter->GetAddressCount() && !known; ++i) {
      uint32_t ip = 0, mask = 0;
      if (adapter->GetAddress(i, ip, mask) == StatusSuccess && ip == row.ip && mask == row.mask)
        known = true;
    }
    if (!known) adapter->AddAddress(row.ip, row.mask);
  }
  return true;
}

OrvaneStatus RefreshAddresses() {
  OrvkitContext& context = Context();
  if (context.interfaces && !context.interfaces->empty()) AssignAddresses();
  return StatusSuccess;
}

}  // namespace Orvkit
