// One discovered GigE Vision camera as the control stack sees it: its
// announced addresses, a UDP control socket towards its GVCP port, and the
// register transactions (READREG, WRITEREG with resends and PENDING_ACK
// handling, the CCP write, PACKETRESEND).
#pragma once

#include "BerkeleySocket.h"
#include "OrvanePacket.h"
#include "OrvaneStatus.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

// Bootstrap registers used by the device channel.
constexpr uint32_t RegGvcpCapability = 0x0934;
constexpr uint32_t RegPrimaryApplicationPort = 0x0A04;
constexpr uint32_t RegStreamChannelCount = 0x0904;
constexpr uint32_t RegGvspCapability = 0x092C;
constexpr uint32_t RegMessageChannelCapability = 0x0930;
constexpr uint32_t RegLinkSpeed = 0x0670;
constexpr uint32_t RegControlChannelPrivilege = 0x0A00;
constexpr uint32_t RegStreamChannelPortBase = 0x0D00;
constexpr uint32_t RegStreamChannelStride = 0x40;

// Host-order bits of the GVCP capability word.
constexpr uint32_t GvcpCapabilityCcpApplicationPort = 1u << 27;
constexpr uint32_t GvcpCapabilityLinkSpeed = 1u << 28;

class OrvaneDevice {
public:
  // A stream channel record; nothing in the program opens one.
  struct StreamChannel {
    uint32_t channel = 0;
  };

  // The texts are dotted addresses as the creating interface gives them;
  // acknowledge is taken over (deleted with the device) and may be null.
  // status receives the control socket's construction status, or the result
  // of Open when the device lies in the local subnet. openLimitMs, when not
  // 0, is the GetTickMs time by which the register reads of that Open give
  // up (waits end there, no resend follows).
  OrvaneDevice(const std::string& deviceIp, const std::string& subnetMask,
               const std::string& gateway, const std::string& localIp, uint16_t port,
               const std::string& adapterName, OrvaneDiscoveryAcknowledge* acknowledge,
               OrvaneStatus& status, double openLimitMs = 0);
  virtual ~OrvaneDevice();
  OrvaneDevice(const OrvaneDevice&) = delete;
  OrvaneDevice& operator=(const OrvaneDevice&) = delete;

  // value: the register content exactly as carried (network byte order).
  OrvaneStatus ReadRegister(uint32_t address, uint32_t& value);
  // value goes on the wire byte for byte as given (network byte order);
  // index, when not null, receives the acknowledge's index field.
  OrvaneStatus WriteRegister(uint32_t address, uint32_t value, uint16_t* index);
  // Writes the CCP register; value in host order.
  OrvaneStatus WriteControlPrivilege(uint32_t value);
  // 2 to 60000 ms.
  OrvaneStatus SetTimeout(uint32_t milliseconds);
  virtual OrvaneStatus RequestPacketResend(uint16_t channel, uint64_t blockId,
                                           uint32_t firstPacketId, uint32_t lastPacketId,
                                           uint32_t deviceVersion);

  // Host order.
  OrvaneStatus GetIPAddress(uint32_t& ip) const;
  OrvaneStatus GetSubnetMask(uint32_t& mask) const;
  OrvaneStatus GetMacAddress(std::string& text) const;
  OrvaneStatus GetManufacturerName(std::string& text) const;
  OrvaneStatus GetModelName(std::string& text) const;
  OrvaneStatus GetSerialNumber(std::string& text) const;

  // Same address text and same MAC as the given acknowledge.
  bool Matches(const OrvaneDiscoveryAcknowledge& other, const char* senderIp) const;

  // 1, 2, ... 0xFFFF, 1, ...; never 0.
  uint16_t NextRequestId();
  // Reads the capability registers; run by the constructor.
  OrvaneStatus Open();
  OrvaneStatus CloseStreamChannel(uint32_t channel);

  // Most PENDING_ACKs that may lengthen the waits of one transaction; later
  // ones are ignored like any unrelated datagram, so that no device keeps a
  // transaction waiting without end.
  static constexpr int MaxPendingAcks = 16;

  std::string deviceIp;
  std::string subnetMask;
  std::string gateway;
  std::string localIp;
  uint16_t port = 0;
  std::string adapterName;
  std::unique_ptr<OrvaneDiscoveryAcknowledge> discoveryAcknowledge;
  std::unique_ptr<BerkeleySocket> controlSocket;  // null when its creation failed
  int socketError = 0;  // errno of that failure (EMFILE: out of descriptors); 0 when made
  uint8_t transmitArea[600] = {};
  bool connected = true;
  bool controlRequired = true;
  uint32_t retries = 3;
  uint32_t timeout = 500;  // ms
  uint32_t ccpValue = 0;   // host order
  uint16_t requestId = 0;
  uint32_t gvcpCapability = 0;  // as carried (network byte order)
  uint32_t streamChannelCount = 0;
  uint32_t gvspCapability = 0;
  uint32_t messageChannelCapability = 0;
  uint32_t linkSpeed = 0;  // Mbit/s
  std::list<std::unique_ptr<StreamChannel>> streamChannels;

private:
  enum class Kind { Read, Write, Privilege };
  // The shared register transaction. On success the acknowledge (length
  // bytes in buffer) is parsed again by the caller.
  OrvaneStatus Transact(Kind kind, const OrvaneCommand& command, uint8_t* buffer, int& length);
  bool FromDevice(const char* senderText, uint32_t senderPort) const;

  std::mutex transactionLock;
  std::mutex idLock;
  // GetTickMs time by which transactions give up; 0 for none.
  double giveUpAtMs = 0;
};
