#include "NetworkInterface.h"

#include "ArpEntry.h"
#include "Clock.h"
#include "GEVDevice.h"
#include "LogLibrary.h"
#include "OrvaneDevice.h"
#include "OrvaneInterface.h"
#include "os/Network.h"

#include <cerrno>
#include <cstring>
#include <memory>

NetworkInterface::NetworkInterface(OrvaneInterface* adapter) : adapter(adapter) {}

NetworkInterface::~NetworkInterface() { devices.clear(); }

std::vector<std::shared_ptr<GEVDevice>> NetworkInterface::GetDevices(uint32_t timeout) {
  if (timeout == 0) return devices;
  ClearDevices();
  std::vector<OrvaneDevice*> found;
  const OrvaneStatus status = adapter->Discover(0xFFFFFFFFu, found, timeout, 0);
  if (status == StatusTimeout) {
    // Answers kept coming until the discovery's limit: what was found until
    // then is listed.
    LogLine(LogWarning, "kilnset", "NetworkInterface::GetDevices", "Discovery on ",
            Printable(adapter->GetAdapterName()), " ended after its limit of ",
            static_cast<uint64_t>(OrvaneInterface::DiscoveryLimitMs), " ms beyond the time-out; ",
            static_cast<uint64_t>(found.size()), found.size() == 1 ? " camera" : " cameras",
            " found until then.");
  }
  // Every channel is owned from here on, also if making a camera fails.
  std::vector<std::unique_ptr<OrvaneDevice>> channels;
  for (OrvaneDevice* channel : found) channels.emplace_back(channel);
  for (auto& channel : channels) {
    auto camera = std::make_shared<GEVDevice>();
    camera->SetDevice(channel.release());
    devices.push_back(camera);
  }
  return devices;
}

std::vector<IPv4AddressPair> NetworkInterface::GetAddresses() {
  std::vector<IPv4AddressPair> pairs;
  for (uint32_t i = 0; i < adapter->GetAddressCount(); ++i) {
    uint32_t ip = 0, mask = 0;
    adapter->GetAddress(i, ip, mask);
    pairs.push_back(IPv4AddressPair{IPv4Address(ip), IPv4Address(mask)});
  }
  return pairs;
}

std::string NetworkInterface::GetDescription() { return adapter->GetDescription(); }
std::string NetworkInterface::GetId() { return adapter->GetAdapterName(); }
std::string NetworkInterface::GetName() { return adapter->GetFriendlyName(); }
// The speed that the run's adapter scan read: asked for again, the system
// could fail to answer once the cameras found hold the descriptors that the
// run may open, and a report of those cameras would be lost.
uint64_t NetworkInterface::GetLinkSpeed() { return adapter->GetScannedLinkSpeed(); }
MacAddress NetworkInterface::GetMAC() { return MacAddress(adapter->GetMacAddress()); }

bool NetworkInterface::ForceIP(MacAddress mac, IPv4Address ip, IPv4Address mask,
                               const std::shared_ptr<GEVDevice>& camera) {
  try {
    const int index = adapter->AddressIndexForDevice(ip.GetValue(), mask.GetValue());
    uint32_t adapterIp = 0, adapterMask = 0;
    adapter->GetAddress(static_cast<uint32_t>(index), adapterIp, adapterMask);
    return ForceIPAt(static_cast<uint32_t>(index), IPv4Address(adapterIp), mac, ip, mask, camera);
  } catch (...) {
    return false;
  }
}

bool NetworkInterface::ForceIPToFreeAddress(MacAddress mac, const std::shared_ptr<GEVDevice>& camera) {
  // The candidates are the host addresses of each network in ascending
  // order. A network of 2^16 or more addresses must not keep the tool busy
  // for days: the candidates probed and the FORCEIP exchanges that the
  // camera does not confirm are both limited.
  uint32_t probed = 0;
  uint32_t failedExchanges = 0;
  try {
    for (uint32_t i = 0; i < adapter->GetAddressCount(); ++i) {
      uint32_t adapterIp = 0, mask = 0;
      adapter->GetAddress(i, adapterIp, mask);
      const uint32_t network = adapterIp & mask;
      for (uint32_t j = 1; j < static_cast<uint32_t>(~mask); ++j) {
        const uint32_t candidate = network + j;
        if (candidate == adapterIp) continue;
        if (probed++ >= FreeAddressCandidateLimit) return false;
        const uint32_t before = forceIPExchanges;
        if (ForceIPAt(i, IPv4Address(adapterIp), mac, IPv4Address(candidate), IPv4Address(mask), camera))
          return true;
        // The next candidate would meet the same refusal of the system.
        if (forceIPError != 0) return false;
        if (forceIPExchanges != before && ++failedExchanges >= FreeAddressForceIPLimit) return false;
      }
    }
  } catch (...) {
    return false;
  }
  return false;
}

bool NetworkInterface::SetArpEntry(MacAddress mac, IPv4Address ip) {
  return AddStaticArpEntry(adapter->GetIndex(), mac, ip);
}

bool NetworkInterface::ForceIPAt(uint32_t index, IPv4Address adapterIp, MacAddress mac, IPv4Address ip,
                                 IPv4Address mask, const std::shared_ptr<GEVDevice>& camera) {
  uint8_t hardware[6] = {0, 0, 0, 0, 0, 0};
  forceIPError = 0;
  if (!IsAddressFree(adapterIp.GetValue(), ip.GetValue(), hardware, &forceIPError)) {
    if (forceIPError != 0)
      LogLine(LogError, "kilnset", "NetworkInterface::ForceIPAt", "Probing the address ", IPv4ToString(ip),
              " failed: ", std::strerror(forceIPError));
    return false;
  }
  ++forceIPExchanges;
  std::vector<uint8_t> confirmation;
  ForceIPSocketFailure failure;
  const OrvaneStatus forced =
      adapter->ForceIP(mac.GetBytes(), ip.GetValue(), mask.GetValue(), 0, &confirmation, &failure);
  // Only a socket that the system did not make stops ForceIPToFreeAddress:
  // the next candidate would meet the same refusal. A send or receive that
  // failed on the socket ends this exchange as one that the camera did not
  // confirm.
  const char* step = nullptr;
  switch (failure.step) {
    case ForceIPSocketFailure::Opening:
      forceIPError = failure.error;
      step = "Opening the Force IP socket failed: ";
      break;
    case ForceIPSocketFailure::Sending: step = "Sending on the Force IP socket failed: "; break;
    case ForceIPSocketFailure::Receiving: step = "Receiving on the Force IP socket failed: "; break;
    case ForceIPSocketFailure::None: break;
  }
  if (step != nullptr)
    LogLine(LogError, "kilnset", "NetworkInterface::ForceIPAt", step, std::strerror(failure.error));
  if (forced != StatusSuccess) return false;

  OrvaneDevice* found = nullptr;
  // Only the camera's own answer from its new address counts.
  adapter->DiscoverAddress(ip.GetValue(), found, 1000, index, mac.GetBytes());
  if (!found) {
    // The camera did not answer this discovery in time, but it did answer
    // a check of the FORCEIP from its new address: the channel is made of
    // that answer, so that no later step works with the old address.
    adapter->DeviceFromAnswer(confirmation, ip.GetValue(), index, found,
                              GetTickMs() + OrvaneInterface::DiscoveryLimitMs);
  }
  std::unique_ptr<OrvaneDevice> channel(found);
  if (channel) {
    std::string text;
    channel->GetMacAddress(text);
    const MacAddress channelMac(text);
    std::shared_ptr<GEVDevice> target = camera;
    if (!target) {
      for (auto& listed : devices) {
        if (listed->GetMAC() == channelMac) {
          target = listed;
          break;
        }
      }
    }
    if (target && target->GetMAC() == channelMac) target->SetDevice(channel.release());
  }
  return true;
}

void NetworkInterface::ClearDevices() { devices.clear(); }

bool IsAddressFree(uint32_t adapterIp, uint32_t candidate, uint8_t* buffer, int* error) {
  uint8_t scratch[6];
  uint8_t* target = buffer ? buffer : scratch;
  if (error) *error = 0;
  // A request that the system did not let the process make tells nothing
  // about the address; its reason is handed on.
  const auto answered = [&](uint32_t result) {
    if (result != OrvkitOs::ArpNoResources && result != OrvkitOs::ArpAccessDenied) return true;
    if (error) *error = errno != 0 ? errno : EIO;
    return false;
  };
  uint32_t length = 6;
  errno = 0;
  uint32_t result = OrvkitOs::SendArp(candidate, adapterIp, target, length);
  if (!answered(result) || (result != OrvkitOs::ArpGenFailure && result != OrvkitOs::ArpBadNetName))
    return false;
  length = 6;
  errno = 0;
  result = OrvkitOs::SendArp(candidate, 0, target, length);
  if (!answered(result)) return false;
  return result == OrvkitOs::ArpGenFailure || result == OrvkitOs::ArpBadNetName;
}

bool IsInSameSubnet(const std::shared_ptr<NetworkInterface>& adapter, const std::shared_ptr<GEVDevice>& camera) {
  const uint32_t cameraIp = camera->GetIPAddress().GetValue();
  const uint32_t cameraMask = camera->GetSubnet().GetValue();
  for (const IPv4AddressPair& pair : adapter->GetAddresses()) {
    if ((cameraIp & cameraMask) == (pair.ip.GetValue() & pair.mask.GetValue())) return true;
  }
  return false;
}
