/*
 * Prints a report of the adapters, each followed by its cameras, as information lines of the log.
 * kilnset calls show after its actions on the cameras, and show returns nothing, so the report
 * cannot alter the exit code. Without verbose the report leaves out idle adapters and the settings
 * block of each camera.
 */
#include "Run.h"

#include "GEVDevice.h"
#include "LogLibrary.h"
#include "NetworkInterface.h"

#include <ios>
#include <string>

namespace {

template <class... Parts>
void Line(const Parts&... parts) {
  LogLine(LogInfo, "kilnset", "show", parts...);
}

std::string BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

void show(const std::vector<std::shared_ptr<NetworkInterface>>& interfaces, bool verbose) {
  for (const auto& adapter : interfaces) {
    // A link speed of 0 also makes kilnset pass over the adapter, so only a verbose report lists
    // it.
    if (!verbose && adapter->GetLinkSpeed() == 0) continue;
    const std::vector<std::shared_ptr<GEVDevice>> cameras = adapter->GetDevices(0);
    if (!verbose && cameras.empty()) continue;

    // Names and descriptions come from the adapter and the camera: they are
    // shown with their control bytes replaced.
    Line("Network Interface ", Printable(adapter->GetName()), ":");
    Line("  Description:  ", Printable(adapter->GetDescription()));
    Line("  Id:           ", Printable(adapter->GetId()));
    Line("  MAC:          ", adapter->GetMAC().GetText());
    Line("  Link Speed:   ", adapter->GetLinkSpeed(), " MBit/s");
    for (const IPv4AddressPair& pair : adapter->GetAddresses()) {
      Line("  IPv4 Address: ", IPv4ToString(pair.ip));
      Line("  Subnet Mask:  ", IPv4ToString(pair.mask));
    }

    for (const auto& camera : cameras) {
      // Decides which details are asked of the camera: outside the adapter's subnet, its link
      // speed and persistent addresses are printed as "unknown" and their getters are not called.
      const bool same = IsInSameSubnet(adapter, camera);
      Line("  GEV Camera:   ", Printable(camera->GetManufacturerName()), " - ",
           Printable(camera->GetModelName()), "(SN: ", Printable(camera->GetSerialNumber()), ")", ":");
      Line("    MAC:          ", camera->GetMAC().GetText());
      if (verbose) {
        if (same)
          Line("    Linkspeed:    ", camera->GetLinkSpeed(), " MBit/s");
        else
          Line("    Linkspeed:    ", "unknown", " MBit/s");
        // The subnet result is handed on to both queries, which are made even when it is false.
        Line("    DHCP:         ", BoolText(camera->IsDHCPEnabled(same)));
        Line("    PersistentIP: ", BoolText(camera->IsPersistentIPEnabled(same)));
        Line("      IPv4 Address: ", same ? IPv4ToString(camera->GetPersistentIPIPAddress()) : "unknown");
        Line("      Subnet Mask:  ", same ? IPv4ToString(camera->GetPersistentIPSubnet()) : "unknown");
      }
      Line("    IPv4 Address: ", IPv4ToString(camera->GetIPAddress()));
      Line("    Subnet Mask:  ", IPv4ToString(camera->GetSubnet()));
      Line("    Subnet Check: ", same ? "OK" : "Wrong subnet!");
    }
    // Ends each printed adapter with an empty line; skipped adapters never get here and leave no
    // gap.
    Line("");
  }
}
