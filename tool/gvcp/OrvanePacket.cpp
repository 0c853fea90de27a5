/*
 * Turns GVCP commands into wire bytes and received datagrams back into checked acknowledge
 * objects; no socket is touched here. A command takes its request id in the constructor, the
 * caller provides a buffer of GetSize() bytes, and Serialize fills it, in most commands through
 * WriteHeader. An acknowledge does its parsing in the constructor and reports the outcome in
 * status, so status has to be looked at before the parsed fields are used. Register values pass
 * through in network byte order in both directions, while addresses, ids and lengths are
 * converted.
 */
#include "OrvanePacket.h"

#include "Defaults.h"

#include <algorithm>
#include <cstring>

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Both codes count as success; with any other, the parsers hand the camera's own code on as their
// status.
bool IsSuccess(uint16_t status) { return status == 0x0000 || status == 0x8000; }

// Header fields of an acknowledge; callers check the length first.
struct AckHeader {
  uint16_t status;
  uint16_t answer;
  uint16_t length;
  uint16_t ackId;
};

AckHeader ReadAckHeader(const uint8_t* d) {
  return AckHeader{ReadU16(d + AckOffset::Status), ReadU16(d + AckOffset::Answer), ReadU16(d + AckOffset::Length),
                   ReadU16(d + AckOffset::AckId)};
}

}  // namespace

uint16_t ReadU16(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }

// The casts come before the shifts because a byte of 0x80 or more, promoted to int, would not fit
// when shifted by 24. Bytes C0 A8 01 0A give 0xC0A8010A.
uint32_t ReadU32(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

// Compares in opposite directions: datagram byte 18 with mac[5], byte 23 with mac[0]. No length is
// checked, so the caller must hold at least 24 bytes.
bool CarriesMac(const uint8_t* datagram, const uint8_t mac[6]) {
  for (int i = 0; i < 6; ++i)
    if (datagram[DiscoveryAckOffset::MacHigh + i] != mac[5 - i]) return false;
  return true;
}

// ---- commands ----

void OrvaneCommand::WriteHeader(uint8_t* destination, uint8_t flags, uint16_t command) const {
  destination[0] = GvcpKey;
  destination[1] = flags;
  Put16(destination + 2, command);
  // The length field counts only what follows the 8-byte header. GetSize() is virtual, so a
  // READREG of one address (12 bytes) writes 4 here.
  Put16(destination + 4, static_cast<uint16_t>(GetSize() - 8));
  Put16(destination + 6, id);
}

// The header is built here once and Serialize only copies it, so changing id afterwards does not
// reach the wire.
OrvaneDiscoveryCommand::OrvaneDiscoveryCommand(uint16_t requestId, bool allowBroadcastAck) {
  id = requestId;
  header[0] = GvcpKey;
  header[1] = allowBroadcastAck ? 0x11 : 0x01;
  Put16(header + 2, GvcpDiscoveryCmd);
  Put16(header + 4, 0);
  Put16(header + 6, requestId);
}

uint32_t OrvaneDiscoveryCommand::GetSize() const { return 8; }

void OrvaneDiscoveryCommand::Serialize(uint8_t* destination) const {
  std::memcpy(destination, header, sizeof header);
}

OrvaneForceIPCommand::OrvaneForceIPCommand(uint16_t requestId, const uint8_t macBytes[6], uint32_t ip_,
                                           uint32_t subnetMask_, uint32_t gateway_)
    : ip(ip_), subnetMask(subnetMask_), gateway(gateway_) {
  id = requestId;
  std::memcpy(mac, macBytes, 6);
}

uint32_t OrvaneForceIPCommand::GetSize() const { return 64; }

void OrvaneForceIPCommand::Serialize(uint8_t* destination) const {
  // Clears the gaps between the fields, which nothing below writes; it must precede WriteHeader or
  // it would wipe the header.
  std::memset(destination, 0, GetSize());
  WriteHeader(destination, 0x01, GvcpForceIPCmd);
  // Reverses the stored order so that mac[5] goes out first, at offset 10.
  for (int i = 0; i < 6; ++i) destination[10 + i] = mac[5 - i];
  Put32(destination + 28, ip);
  Put32(destination + 44, subnetMask);
  Put32(destination + 60, gateway);
}

OrvaneReadregCommand::OrvaneReadregCommand(uint16_t requestId, uint32_t address, bool acknowledge_)
    : addresses{address}, acknowledge(acknowledge_) {
  id = requestId;
}

// Follows the current number of addresses: two give 16 bytes. A buffer must therefore be sized
// after the list is complete.
uint32_t OrvaneReadregCommand::GetSize() const {
  return 8 + 4 * static_cast<uint32_t>(addresses.size());
}

void OrvaneReadregCommand::Serialize(uint8_t* destination) const {
  WriteHeader(destination, acknowledge ? 0x01 : 0x00, GvcpReadregCmd);
  for (std::size_t i = 0; i < addresses.size(); ++i) Put32(destination + 8 + 4 * i, addresses[i]);
}

OrvaneWriteregCommand::OrvaneWriteregCommand(uint16_t requestId, uint32_t address, uint32_t value) {
  id = requestId;
  entries.push_back(std::unique_ptr<Entry>(new Entry{address, value}));
}

uint32_t OrvaneWriteregCommand::GetSize() const {
  return 8 + 8 * static_cast<uint32_t>(entries.size());
}

void OrvaneWriteregCommand::Serialize(uint8_t* destination) const {
  WriteHeader(destination, 0x01, GvcpWriteregCmd);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Put32(destination + 8 + 8 * i, entries[i]->address);
    // Copied rather than passed to Put32, which would swap the bytes on a little-endian host.
    // Entry 1 has its address at offset 16 and its value at 20.
    std::memcpy(destination + 12 + 8 * i, &entries[i]->value, 4);  // already wire order
  }
}

OrvanePacketresendCommand::OrvanePacketresendCommand(uint16_t requestId, uint16_t channel_,
                                                     uint16_t blockId_, uint32_t firstPacketId_,
                                                     uint32_t lastPacketId_)
    : channel(channel_),
      blockId(blockId_),
      firstPacketId(firstPacketId_ & 0xFFFFFFu),
      lastPacketId(lastPacketId_ & 0xFFFFFFu) {
  id = requestId;
}

uint32_t OrvanePacketresendCommand::GetSize() const { return 20; }

void OrvanePacketresendCommand::Serialize(uint8_t* destination) const {
  WriteHeader(destination, 0x00, GvcpPacketresendCmd);
  Put16(destination + 8, channel);
  Put16(destination + 10, blockId);
  Put32(destination + 12, firstPacketId);
  // Keeps the range from running backwards: first 10 with last 7 asks for packet 10 alone.
  Put32(destination + 16, std::max(firstPacketId, lastPacketId));
}

OrvanePacketresendCommand20::OrvanePacketresendCommand20(uint16_t requestId, uint16_t channel_,
                                                         uint64_t blockId_, uint32_t firstPacketId_,
                                                         uint32_t lastPacketId_)
    : channel(channel_), blockId(blockId_), firstPacketId(firstPacketId_), lastPacketId(lastPacketId_) {
  id = requestId;
}

uint32_t OrvanePacketresendCommand20::GetSize() const { return 28; }

void OrvanePacketresendCommand20::Serialize(uint8_t* destination) const {
  WriteHeader(destination, 0x10, GvcpPacketresendCmd);
  Put16(destination + 8, channel);
  // The 16-bit block id place stays zero in this form; the 64-bit id follows the packet range,
  // high half first. Packet ids keep all 32 bits.
  Put16(destination + 10, 0);
  Put32(destination + 12, firstPacketId);
  Put32(destination + 16, std::max(firstPacketId, lastPacketId));
  Put32(destination + 20, static_cast<uint32_t>(blockId >> 32));
  Put32(destination + 24, static_cast<uint32_t>(blockId));
}

// ---- acknowledges ----

OrvaneDiscoveryAcknowledge::OrvaneDiscoveryAcknowledge(const uint8_t* datagram, int length) {
  if (datagram == nullptr || length < DiscoveryAckMinSize) {
    status = StatusBadAnswer;
    return;
  }
  // The block starts zeroed, so fields beyond a short datagram read as empty: with 212 bytes the
  // serial number at 224 is blank. Anything past 256 bytes is dropped.
  std::unique_ptr<uint8_t[]> block(new uint8_t[DiscoveryAckBlockSize]());
  std::memcpy(block.get(), datagram, std::min(length, DiscoveryAckBlockSize));
  const AckHeader header = ReadAckHeader(block.get());
  if (header.answer != GvcpDiscoveryAck) {
    status = StatusBadAnswer;
    return;
  }
  if (!IsSuccess(header.status)) {
    status = header.status;
    return;
  }
  status = StatusSuccess;
  id = header.ackId;
  // Handed over only on success, so a failed parse leaves data null and the getters answer
  // StatusNotParsed.
  data = std::move(block);
}

OrvaneStatus OrvaneDiscoveryAcknowledge::GetMacAddress(std::string& text) const {
  if (status != StatusSuccess || !data) return StatusNotParsed;
  text = Orvkit::MacToString(data.get() + DiscoveryAckOffset::MacHigh);
  return StatusSuccess;
}

OrvaneStatus OrvaneDiscoveryAcknowledge::GetText(int offset, int size, std::string& text) const {
  if (status != StatusSuccess || !data) return StatusNotParsed;
  const char* field = reinterpret_cast<const char*>(data.get() + offset);
  // A name may fill its field without a terminator, so the search stops at size and never runs
  // into the next field.
  text.assign(field, strnlen(field, static_cast<std::size_t>(size)));
  return StatusSuccess;
}

OrvaneStatus OrvaneDiscoveryAcknowledge::GetManufacturerName(std::string& text) const {
  return GetText(DiscoveryAckOffset::ManufacturerName, 32, text);
}

OrvaneStatus OrvaneDiscoveryAcknowledge::GetModelName(std::string& text) const {
  return GetText(DiscoveryAckOffset::ModelName, 32, text);
}

OrvaneStatus OrvaneDiscoveryAcknowledge::GetSerialNumber(std::string& text) const {
  return GetText(DiscoveryAckOffset::SerialNumber, 16, text);
}

bool OrvaneDiscoveryAcknowledge::HasSameMac(const OrvaneDiscoveryAcknowledge& other) const {
  // Two acknowledges that failed to parse do not count as the same device.
  if (!data || !other.data) return false;
  return std::memcmp(data.get() + DiscoveryAckOffset::MacHigh,
                     other.data.get() + DiscoveryAckOffset::MacHigh, 6) == 0;
}

OrvaneForceIPAcknowledge::OrvaneForceIPAcknowledge(const uint8_t* datagram, int length) {
  if (datagram == nullptr || length < 8) {
    status = StatusBadAnswer;
    return;
  }
  const AckHeader header = ReadAckHeader(datagram);
  OrvaneStatus result = StatusSuccess;
  // Held back until the answer code and length have been checked: a pending answer gives
  // StatusPendingAck even if its header carries an error. A well-formed refusal still gets its id.
  if (!IsSuccess(header.status)) result = header.status;
  if (header.answer != GvcpForceIPAck) {
    status = header.answer == GvcpPendingAck ? StatusPendingAck : StatusBadAnswer;
    return;
  }
  if (static_cast<int>(header.length) + 8 != length) {
    status = StatusBadAnswer;
    return;
  }
  id = header.ackId;
  status = result;
}

OrvaneReadregAcknowledge::OrvaneReadregAcknowledge(const uint8_t* datagram, int length) {
  if (datagram == nullptr || length < 8) {
    status = StatusBadAnswer;
    return;
  }
  const AckHeader header = ReadAckHeader(datagram);
  // Here the camera's error is taken before the answer code and length, so it is reported whatever
  // the rest looks like.
  if (!IsSuccess(header.status)) {
    status = header.status;
    return;
  }
  if (header.answer != GvcpReadregAck) {
    status = header.answer == GvcpPendingAck ? StatusPendingAck : StatusBadAnswer;
    return;
  }
  // The payload must be whole 32-bit values and match the datagram exactly: two values mean a
  // length of 8 and 16 bytes received.
  if (header.length % 4 != 0 || static_cast<int>(header.length) + 8 != length) {
    status = StatusBadAnswer;
    return;
  }
  for (int offset = 8; offset + 4 <= length; offset += 4) {
    uint32_t value;
    std::memcpy(&value, datagram + offset, 4);  // kept as carried
    values.push_back(value);
  }
  status = StatusSuccess;
}

OrvaneStatus OrvaneReadregAcknowledge::GetValue(uint32_t valueIndex, uint32_t& value) const {
  // Also covers a failed parse, which leaves values empty; value is then untouched.
  if (valueIndex >= values.size()) return StatusBufferOrIndex;
  value = values[valueIndex];
  return StatusSuccess;
}

OrvaneWriteregAcknowledge::OrvaneWriteregAcknowledge(const uint8_t* datagram, int length) {
  if (datagram == nullptr || length < 8) {
    status = StatusBadAnswer;
    return;
  }
  const AckHeader header = ReadAckHeader(datagram);
  // The size is judged before the status: 12 bytes, or 16 for a pending answer. An error in a
  // datagram of another size comes out as StatusBadAnswer.
  if (!(length == 12 || (length == 16 && header.answer == GvcpPendingAck))) {
    status = StatusBadAnswer;
    return;
  }
  if (!IsSuccess(header.status)) {
    status = header.status;
    return;
  }
  if (header.answer != GvcpWriteregAck) {
    status = header.answer == GvcpPendingAck ? StatusPendingAck : StatusBadAnswer;
    return;
  }
  if (header.length != 4 || length != 12) {
    status = StatusBadAnswer;
    return;
  }
  index = ReadU16(datagram + AckOffset::WriteregIndex);
  status = StatusSuccess;
}
