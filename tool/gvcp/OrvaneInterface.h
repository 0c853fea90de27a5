// One Ethernet adapter of the PC in the control stack: its IPv4 address
// entries with their sockets, discovery (broadcast and unicast), the
// collection of late discovery acknowledges, and FORCEIP.
#pragma once

#include "OrvaneStatus.h"
#include "os/Network.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class BerkeleySocket;
class ForceIPCheck;
class OrvaneDevice;

// One IPv4 address of an adapter with its three sockets.
struct OrvaneAddressEntry {
  uint32_t ip = 0;    // host order
  uint32_t mask = 0;  // host order
  BerkeleySocket* discoverySocket = nullptr;
  uint16_t discoveryCounter = 0;
  BerkeleySocket* spareSocket = nullptr;
  uint16_t spareCounter = 0;
  BerkeleySocket* pollSocket = nullptr;
  uint16_t pollCounter = 0;
};

// How the socket of a FORCEIP exchange failed (OrvaneInterface::ForceIP).
struct ForceIPSocketFailure {
  enum Step {
    None,       // the socket did not fail, or its failure decided nothing
    Opening,    // the system did not make it: nothing was sent
    Sending,    // sending the command failed, which ended the exchange
    Receiving,  // a receive ended the last cycle and so decided the result
  };
  Step step = None;
  // errno of that step, taken when it failed (EIO when the system gave none).
  int error = 0;
};

// Receives and drops what socket holds (time-out 0) until nothing is
// queued or the GetTickMs time untilMs has come; true when it found the
// queue empty.
bool DrainSocket(BerkeleySocket& socket, double untilMs);

class OrvaneInterface {
public:
  OrvaneInterface(uint32_t ifIndex, const char* adapterName, const char* description,
                  const char* friendlyName, const uint8_t mac[6]);
  virtual ~OrvaneInterface();
  OrvaneInterface(const OrvaneInterface&) = delete;
  OrvaneInterface& operator=(const OrvaneInterface&) = delete;

  // The adapter query that GetLinkSpeed goes through.
  virtual bool GetAdaptersAddresses(std::vector<OrvkitOs::AdapterInfo>& adapters);

  void AddAddress(uint32_t ip, uint32_t mask);
  uint32_t GetAddressCount() const;
  OrvaneStatus GetAddress(uint32_t index, uint32_t& ip, uint32_t& mask) const;
  uint32_t GetIndex() const { return ifIndex; }
  const std::string& GetAdapterName() const { return adapterName; }
  const std::string& GetDescription() const { return description; }
  const std::string& GetFriendlyName() const { return friendlyName; }
  // The 48-bit MAC, first wire byte most significant.
  uint64_t GetMacAddress() const;
  // Mbit/s; 0 when the adapter is not up or not found.
  uint64_t GetLinkSpeed();
  // The same, but false (errno set) when the adapters could not be asked:
  // a speed of 0 then means no link, never a failed query.
  bool QueryLinkSpeed(uint64_t& mbit);
  // The link speed that the last adapter scan read (Mbit/s; 0 when the
  // adapter was not up). A run asks the system once, at its scan: later
  // queries could fail once its cameras hold the descriptors it may open.
  uint64_t GetScannedLinkSpeed() const { return scannedLinkSpeed; }
  void SetScannedLinkSpeed(uint64_t mbit) { scannedLinkSpeed = mbit; }
  uint16_t NextRequestId();

  // The index of the address entry through which a device at deviceIp/
  // deviceMask is reached (0 when no entry's network holds it).
  int AddressIndexForDevice(uint32_t deviceIp, uint32_t deviceMask) const;

  // Broadcast (or directed) discovery from entry addressIndex; new devices
  // are appended to devices, which the caller owns. StatusTimeout when
  // DiscoveryLimitMs ended it (the devices found until then are appended).
  OrvaneStatus Discover(uint32_t destination, std::vector<OrvaneDevice*>& devices,
                        uint32_t timeoutMs, uint32_t addressIndex);
  // One discovery to destination; device is set only when a camera answered
  // (from destination, unless that is the broadcast address, and carrying
  // mac when given: six bytes, last wire byte first).
  OrvaneStatus DiscoverAddress(uint32_t destination, OrvaneDevice*& device, uint32_t timeoutMs,
                               uint32_t addressIndex, const uint8_t* mac = nullptr);
  // id, when given, receives the request id of the discovery sent.
  OrvaneStatus SendDiscovery(uint32_t addressIndex, uint32_t destination, uint16_t* id = nullptr);
  // Takes what pollSocket holds, for at most QueueReadLimitMs.
  OrvaneStatus CollectLateAcks(uint32_t addressIndex, std::vector<OrvaneDevice*>& devices);
  // mac: six bytes, last wire byte first (as MacAddress keeps them). When
  // its socket cannot be made, nothing is sent and the creation's status
  // (StatusSocketError) comes back at once.
  // confirmation, when given, receives on success the camera's confirming
  // answer (a discovery acknowledge from ip, as received), else nothing.
  // failure, when given, tells which step of the socket's failed, if one
  // decided the result, with its errno.
  OrvaneStatus ForceIP(const uint8_t mac[6], uint32_t ip, uint32_t mask, uint32_t gateway,
                       std::vector<uint8_t>* confirmation = nullptr, ForceIPSocketFailure* failure = nullptr);
  // A device made of a discovery answer that came from senderIp (host
  // order), reached through entry addressIndex at port 3956, as
  // DiscoverAddress makes one; device stays null when the answer does not
  // parse. openLimitMs: as OrvaneDevice's.
  OrvaneStatus DeviceFromAnswer(const std::vector<uint8_t>& answer, uint32_t senderIp,
                                uint32_t addressIndex, OrvaneDevice*& device, double openLimitMs = 0);

  // How long a discovery may go on after its time-out at most, the register
  // reads of the cameras found included. 2,000 cameras that answer at once
  // take about 2 s in all; a network never comes near this.
  static constexpr double DiscoveryLimitMs = 20000;
  // How long emptying a socket before a discovery, or taking what it holds,
  // may go on at most: a stream of datagrams cannot hold it.
  static constexpr double QueueReadLimitMs = 100;

  // Read-only view for tests and the address assignment.
  const std::vector<OrvaneAddressEntry*>& GetEntries() const { return addresses; }

private:
  OrvaneDevice* MakeDevice(const uint8_t* datagram, int length, const char* sender,
                           uint32_t senderPort, const OrvaneAddressEntry& entry, uint16_t port,
                           OrvaneStatus* status, double openLimitMs);
  // True when the datagram is a discovery acknowledge of a device that the
  // list does not hold yet, which is then appended; false for anything else,
  // a repeated answer of a listed device included. openLimitMs: GetTickMs
  // time by which the new device's register reads give up (0: none).
  bool HandleDiscoveryAck(const uint8_t* datagram, int length, const char* sender,
                          uint32_t senderPort, std::vector<OrvaneDevice*>& devices,
                          bool fromDiscover, double openLimitMs);
  // FORCEIP's check: one discovery from entry 0, then the answers to the
  // exchange's check discoveries until the camera confirms or
  // ForceIPCheckMs pass (check tells seen and confirmed).
  void CheckConfiguration(ForceIPCheck& check);
  OrvaneStatus PollEntry(uint32_t addressIndex, OrvaneAddressEntry*& entry);

  uint32_t ifIndex;
  std::string adapterName;
  std::string description;
  std::string friendlyName;
  uint8_t mac[6];
  uint64_t scannedLinkSpeed = 0;  // Mbit/s
  uint16_t requestId = 0;
  std::mutex requestIdLock;
  std::vector<OrvaneAddressEntry*> addresses;
};
