// GVCP commands (serialised big-endian into a caller's buffer) and
// acknowledges (parsed from one received datagram).
#pragma once

#include "OrvaneStatus.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// GVCP command and answer codes.
constexpr uint16_t GvcpDiscoveryCmd = 0x0002;
constexpr uint16_t GvcpDiscoveryAck = 0x0003;
constexpr uint16_t GvcpForceIPCmd = 0x0004;
constexpr uint16_t GvcpForceIPAck = 0x0005;
constexpr uint16_t GvcpPacketresendCmd = 0x0040;
constexpr uint16_t GvcpReadregCmd = 0x0080;
constexpr uint16_t GvcpReadregAck = 0x0081;
constexpr uint16_t GvcpWriteregCmd = 0x0082;
constexpr uint16_t GvcpWriteregAck = 0x0083;
constexpr uint16_t GvcpPendingAck = 0x0089;
constexpr uint8_t GvcpKey = 0x42;
constexpr uint16_t GvcpPort = 3956;

// Size of the block kept by a discovery acknowledge, and the least datagram
// size that parses as one.
constexpr int DiscoveryAckBlockSize = 256;
constexpr int DiscoveryAckMinSize = 212;

// Byte offsets of the discovery acknowledge fields (from the datagram start).
namespace DiscoveryAckOffset {
constexpr int MacHigh = 18;
constexpr int MacLow = 20;
constexpr int IpConfigOptions = 24;
constexpr int IpConfigCurrent = 28;
constexpr int CurrentIp = 44;
constexpr int CurrentSubnet = 60;
constexpr int DefaultGateway = 76;
constexpr int ManufacturerName = 80;
constexpr int ModelName = 112;
constexpr int DeviceVersion = 144;
constexpr int ManufacturerInfo = 176;
constexpr int SerialNumber = 224;
constexpr int UserDefinedName = 240;
}  // namespace DiscoveryAckOffset

// Byte offsets of the acknowledge header's fields, and of the 16-bit field
// after the header of a PENDING_ACK (time to completion, ms) and of a
// WRITEREG_ACK (index).
namespace AckOffset {
constexpr int Status = 0, Answer = 2, Length = 4, AckId = 6;
constexpr int TimeToCompletion = 10, WriteregIndex = 10;
}  // namespace AckOffset

// Big-endian 16-bit and 32-bit fields.
uint16_t ReadU16(const uint8_t* bytes);
uint32_t ReadU32(const uint8_t* bytes);

// True when a discovery acknowledge (datagram, header included) carries mac,
// given last wire byte first as FORCEIP takes it.
bool CarriesMac(const uint8_t* datagram, const uint8_t mac[6]);

class OrvanePacket {
public:
  virtual ~OrvanePacket() = default;
  uint16_t id = 0;
};

class OrvaneCommand : public OrvanePacket {
public:
  ~OrvaneCommand() override = default;
  virtual uint32_t GetSize() const = 0;
  // Writes exactly GetSize() bytes to destination.
  virtual void Serialize(uint8_t* destination) const = 0;

protected:
  void WriteHeader(uint8_t* destination, uint8_t flags, uint16_t command) const;
};

class OrvaneDiscoveryCommand : public OrvaneCommand {
public:
  OrvaneDiscoveryCommand(uint16_t requestId, bool allowBroadcastAck);
  uint32_t GetSize() const override;
  void Serialize(uint8_t* destination) const override;
  uint8_t header[8];
};

class OrvaneForceIPCommand : public OrvaneCommand {
public:
  // mac: six bytes, last byte first (as MacAddress keeps them).
  OrvaneForceIPCommand(uint16_t requestId, const uint8_t mac[6], uint32_t ip, uint32_t subnetMask,
                       uint32_t gateway);
  uint32_t GetSize() const override;
  void Serialize(uint8_t* destination) const override;
  uint8_t mac[6];
  uint32_t ip;
  uint32_t subnetMask;
  uint32_t gateway;
};

class OrvaneReadregCommand : public OrvaneCommand {
public:
  OrvaneReadregCommand(uint16_t requestId, uint32_t address, bool acknowledge);
  uint32_t GetSize() const override;
  void Serialize(uint8_t* destination) const override;
  std::vector<uint32_t> addresses;
  bool acknowledge;
};

class OrvaneWriteregCommand : public OrvaneCommand {
public:
  struct Entry {
    uint32_t address;
    uint32_t value;  // as it goes on the wire (network byte order)
  };
  OrvaneWriteregCommand(uint16_t requestId, uint32_t address, uint32_t value);
  uint32_t GetSize() const override;
  void Serialize(uint8_t* destination) const override;
  std::vector<std::unique_ptr<Entry>> entries;
};

class OrvanePacketresendCommand : public OrvaneCommand {
public:
  OrvanePacketresendCommand(uint16_t requestId, uint16_t channel, uint16_t blockId,
                            uint32_t firstPacketId, uint32_t lastPacketId);
  uint32_t GetSize() const override;
  void Serialize(uint8_t* destination) const override;
  uint16_t channel;
  uint16_t blockId;
  uint32_t firstPacketId;
  uint32_t lastPacketId;
};

class OrvanePacketresendCommand20 : public OrvaneCommand {
public:
  OrvanePacketresendCommand20(uint16_t requestId, uint16_t channel, uint64_t blockId,
                              uint32_t firstPacketId, uint32_t lastPacketId);
  uint32_t GetSize() const override;
  void Serialize(uint8_t* destination) const override;
  uint16_t channel;
  uint64_t blockId;
  uint32_t firstPacketId;
  uint32_t lastPacketId;
};

class OrvaneAcknowledge : public OrvanePacket {
public:
  ~OrvaneAcknowledge() override = default;
};

class OrvaneDiscoveryAcknowledge : public OrvaneAcknowledge {
public:
  OrvaneDiscoveryAcknowledge(const uint8_t* datagram, int length);
  OrvaneStatus GetStatus() const { return status; }
  OrvaneStatus GetMacAddress(std::string& text) const;
  OrvaneStatus GetManufacturerName(std::string& text) const;
  OrvaneStatus GetModelName(std::string& text) const;
  OrvaneStatus GetSerialNumber(std::string& text) const;
  bool HasSameMac(const OrvaneDiscoveryAcknowledge& other) const;

  // The received acknowledge, header included, zero-filled to 256 bytes;
  // present only after a successful parse.
  std::unique_ptr<uint8_t[]> data;
  OrvaneStatus status = StatusNotParsed;

private:
  OrvaneStatus GetText(int offset, int size, std::string& text) const;
};

class OrvaneForceIPAcknowledge : public OrvaneAcknowledge {
public:
  OrvaneForceIPAcknowledge(const uint8_t* datagram, int length);
  OrvaneStatus status = StatusNotParsed;
};

class OrvaneReadregAcknowledge : public OrvaneAcknowledge {
public:
  OrvaneReadregAcknowledge(const uint8_t* datagram, int length);
  // The value as carried (network byte order).
  OrvaneStatus GetValue(uint32_t index, uint32_t& value) const;
  OrvaneStatus status = StatusNotParsed;
  std::vector<uint32_t> values;
};

class OrvaneWriteregAcknowledge : public OrvaneAcknowledge {
public:
  OrvaneWriteregAcknowledge(const uint8_t* datagram, int length);
  OrvaneStatus status = StatusNotParsed;
  uint16_t index = 0;
};
