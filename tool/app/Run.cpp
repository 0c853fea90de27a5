#include "Run.h"

#include "GEVDevice.h"
#include "GevInterface.h"
#include "LogLibrary.h"
#include "MacAddress.h"
#include "NetworkInterface.h"
#include "RpFilter.h"

#include <cerrno>
#include <cstring>

namespace {

const char* const Module = "kilnset";

void Fail(const char* text) { LogLine(LogError, Module, "kilnset", text); }

// The length of a MAC text ("02:1a:2b:3c:4d:5e"). MacAddress makes a text
// of any other length the all-zero MAC, which would select a camera that
// reports MAC 00:00:00:00:00:00 by any serial number.
constexpr std::size_t MacTextLength = 17;

// The serial number decides first; the selection is compared as a MAC only
// when it is as long as a MAC text. The camera's own MAC text is six
// lower-case hex pairs joined by ':', so only a well-formed text matches.
bool Matches(const std::string& selection, const std::shared_ptr<GEVDevice>& camera) {
  if (selection == camera->GetSerialNumber()) return true;
  if (selection.size() != MacTextLength) return false;
  return MacAddress(selection).GetText() == camera->GetMAC().GetText();
}

void AllCamerasAction(const Options& options, const std::shared_ptr<NetworkInterface>& adapter,
                      const std::shared_ptr<GEVDevice>& camera, int& exitCode) {
  if (IsInSameSubnet(adapter, camera)) {
    if (!camera->SetPersistentIP(options.persistent == 1, camera->GetIPAddress(), camera->GetSubnet())) {
      Fail("Set Persistent IP was not possible.");
      exitCode = ExitPersistentIPFailed;
    }
  } else if (!adapter->ForceIPToFreeAddress(camera->GetMAC(), camera)) {
    exitCode = ExitForceIPFailed;
  }
}

void SelectedCameraActions(const Options& options, const std::shared_ptr<NetworkInterface>& adapter,
                           const std::shared_ptr<GEVDevice>& camera, int& exitCode) {
  const bool same = IsInSameSubnet(adapter, camera);
  const bool given = options.ip.GetValue() != 0;

  bool forced = true;
  if (same && options.persistent != 2) {
    // already reachable: the persistent step below does the change
  } else if (given) {
    forced = adapter->ForceIP(camera->GetMAC(), options.ip, options.subnet, camera);
  } else if (!same) {
    forced = adapter->ForceIPToFreeAddress(camera->GetMAC(), camera);
  }
  if (!forced) {
    Fail("Force IP was not possible.");
    exitCode = ExitForceIPFailed;
  }

  if (options.dhcp != 2 && !camera->SetDHCP(options.dhcp == 1)) {
    Fail("Set DHCP was not possible.");
    exitCode = ExitDhcpFailed;
  }

  if (options.persistent != 2) {
    const IPv4Address address = given ? options.ip : camera->GetIPAddress();
    const IPv4Address mask = given ? options.subnet : camera->GetSubnet();
    if (!camera->SetPersistentIP(options.persistent == 1, address, mask)) {
      Fail("Set Persistent IP was not possible.");
      exitCode = ExitPersistentIPFailed;
    }
  }

  if (options.arp && !adapter->SetArpEntry(camera->GetMAC(), camera->GetIPAddress())) {
    Fail("Set ARP Entry was not possible.");
    exitCode = ExitArpFailed;
  }
}

// Cameras that answered the discovery but whose control channel got no
// socket: the system refused one, as a rule because the process ran out of
// descriptors. They are listed and reported from their discovery answers,
// but nothing can be read from or changed on them, so the run says how many
// they are and why, and does not end as a success.
void ReportUnopenedCameras(const std::vector<std::shared_ptr<NetworkInterface>>& interfaces, int& exitCode) {
  uint64_t listed = 0;
  uint64_t unopened = 0;
  int reason = 0;
  for (const auto& adapter : interfaces) {
    for (const auto& camera : adapter->GetDevices(0)) {
      ++listed;
      if (const int error = camera->GetOpenError()) {
        ++unopened;
        if (reason == 0) reason = error;
      }
    }
  }
  if (unopened == 0) return;
  const bool outOfDescriptors = reason == EMFILE || reason == ENFILE;
  LogLine(LogError, Module, "kilnset", unopened, " of ", listed, listed == 1 ? " GEV device" : " GEV devices",
          " could not be opened: ", std::strerror(reason), "!",
          outOfDescriptors ? " Please raise the limit of open file descriptors." : "");
  if (exitCode == ExitSuccess) exitCode = ExitException;
}

}  // namespace

int kilnset(const Options& options) {
  GevInterface gev;
  const std::vector<std::shared_ptr<NetworkInterface>> interfaces = gev.GetNetworkInterfaces();

  int exitCode = SetRpFilter(options.rpFilter, "all") ? ExitSuccess : ExitRpFilterFailed;
  uint32_t count = 0;
  bool found = false;

  for (const auto& adapter : interfaces) {
    if (adapter->GetLinkSpeed() == 0) continue;
    if (!SetRpFilter(options.rpFilter, adapter->GetId())) exitCode = ExitRpFilterFailed;
    const std::vector<std::shared_ptr<GEVDevice>> cameras = adapter->GetDevices(options.timeout);
    for (const auto& camera : cameras) {
      ++count;
      if (options.all) {
        AllCamerasAction(options, adapter, camera, exitCode);
      } else if (!options.camera.empty() && Matches(options.camera, camera)) {
        found = true;
        SelectedCameraActions(options, adapter, camera, exitCode);
        break;
      }
    }
    if (found) break;
  }

  if (options.show) show(interfaces, options.verbose);
  ReportUnopenedCameras(interfaces, exitCode);

  if (interfaces.empty()) {
    Fail("No network interface found! Please check your hardware and driver setup.");
    exitCode = ExitNoInterface;
  } else if (count == 0) {
    Fail("No GEV device detected! Please check your connection and power supply.");
    exitCode = ExitNoDevice;
  }
  if (!options.camera.empty() && !found) {
    // The selection is the operator's text: shown like camera text, with
    // its control bytes replaced (it was compared as given).
    LogLine(LogError, Module, "kilnset", "No device '", Printable(options.camera),
            "' detected! Please check your connection and power supply.");
    exitCode = ExitDeviceNotFound;
  }
  return exitCode;
}
