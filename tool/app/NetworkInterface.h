// One Ethernet adapter as the tool sees it: names, addresses, link speed,
// discovery of the cameras behind it, FORCEIP and the static ARP entry.
#pragma once

#include "IPv4Address.h"
#include "MacAddress.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class OrvaneInterface;
class GEVDevice;

class NetworkInterface {
public:
  // adapter: belongs to the control stack's adapter list.
  explicit NetworkInterface(OrvaneInterface* adapter);
  virtual ~NetworkInterface();
  NetworkInterface(const NetworkInterface&) = delete;
  NetworkInterface& operator=(const NetworkInterface&) = delete;

  // 0: the cameras of the last discovery; else a fresh discovery waiting
  // timeout ms.
  virtual std::vector<std::shared_ptr<GEVDevice>> GetDevices(uint32_t timeout);
  virtual std::vector<IPv4AddressPair> GetAddresses();
  virtual std::string GetDescription();
  virtual std::string GetId();
  virtual std::string GetName();
  virtual uint64_t GetLinkSpeed();
  virtual MacAddress GetMAC();
  // camera: the listed camera being changed, which gets the control channel
  // of its new address after a success. The list may hold its MAC more than
  // once (another host answering with it, a cloned device); without camera
  // the first listed camera with the MAC gets it.
  virtual bool ForceIP(MacAddress mac, IPv4Address ip, IPv4Address mask,
                       const std::shared_ptr<GEVDevice>& camera = nullptr);
  virtual bool ForceIPToFreeAddress(MacAddress mac, const std::shared_ptr<GEVDevice>& camera = nullptr);
  virtual bool SetArpEntry(MacAddress mac, IPv4Address ip);
  virtual bool ForceIPAt(uint32_t index, IPv4Address adapterIp, MacAddress mac, IPv4Address ip,
                         IPv4Address mask, const std::shared_ptr<GEVDevice>& camera = nullptr);
  virtual void ClearDevices();

  OrvaneInterface* adapter;
  std::vector<std::shared_ptr<GEVDevice>> devices;
  // FORCEIP exchanges that ForceIPAt has started (bounds ForceIPToFreeAddress).
  uint32_t forceIPExchanges = 0;
  // errno of the last ForceIPAt that the system could not carry out (its
  // ARP probe or its socket could not be made, as when the process is out
  // of descriptors); 0 when the last one could, also when its socket failed
  // later in the exchange. ForceIPToFreeAddress tries no further candidate
  // then.
  int forceIPError = 0;
};

// Upper bounds of ForceIPToFreeAddress: addresses probed in one call, and
// FORCEIP exchanges that may fail before it gives up.
constexpr uint32_t FreeAddressCandidateLimit = 1024;
constexpr uint32_t FreeAddressForceIPLimit = 3;

// True when no station answers an ARP request for candidate, asked from
// adapterIp's adapter and from the adapter whose network holds it (host
// order). buffer (6 bytes) receives the hardware address of an answer.
// A request that could not be made (no socket, or the system's tables
// could not be read) is no answer: false, and error, when given, receives
// the system's reason (0 when the requests were made).
bool IsAddressFree(uint32_t adapterIp, uint32_t candidate, uint8_t* buffer, int* error = nullptr);

// True when the camera's current network equals one of the adapter's.
bool IsInSameSubnet(const std::shared_ptr<NetworkInterface>& adapter,
                    const std::shared_ptr<GEVDevice>& camera);
