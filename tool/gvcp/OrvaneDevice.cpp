/*
 * Runs the register transactions with one camera over a single UDP control socket. ReadRegister,
 * WriteRegister and WriteControlPrivilege each build a command with a fresh request id and hand it
 * to Transact, which sends, waits, resends and leaves the raw acknowledge in the caller's buffer.
 * The connected flag ties them together: a transaction that runs out of time clears it, and while
 * controlRequired is set, register access and packet resends are then refused until a privilege
 * write succeeds. RequestPacketResend bypasses Transact and waits for nothing.
 */
#include "OrvaneDevice.h"

#include "Clock.h"
#include "Defaults.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Transact clears this many bytes and offers them all to the socket, so a buffer passed to it must
// be at least this large.
constexpr int ReceiveBufferSize = 4096;
constexpr int TransmitOffset = 32;
constexpr int SenderTextSize = 22;

using Clock = std::chrono::steady_clock;

// The time to completion of a PENDING_ACK (ms). A PENDING_ACK that ends
// before it (8 to 11 bytes) carries none: its field is not read and counts
// as 0, so the exchange waits the fixed 30 ms and then resends.
uint32_t TimeToCompletion(const uint8_t* datagram, int length) {
  return length >= AckOffset::TimeToCompletion + 2 ? ReadU16(datagram + AckOffset::TimeToCompletion) : 0;
}

// The parse status is dropped: a text that leaves the value unset counts as 0.
uint32_t HostIp(const std::string& text) {
  uint32_t value = 0;
  Orvkit::IpFromString(text.c_str(), value);
  return value;
}

}  // namespace

OrvaneDevice::OrvaneDevice(const std::string& deviceIp_, const std::string& subnetMask_,
                           const std::string& gateway_, const std::string& localIp_, uint16_t port_,
                           const std::string& adapterName_, OrvaneDiscoveryAcknowledge* acknowledge,
                           OrvaneStatus& status, double openLimitMs)
    : deviceIp(deviceIp_),
      subnetMask(subnetMask_),
      gateway(gateway_),
      localIp(localIp_),
      port(port_),
      adapterName(adapterName_),
      discoveryAcknowledge(acknowledge) {
  const OrvkitDefaults& defaults = Orvkit::Defaults();
  controlRequired = defaults.controlRequired;

  // Cleared first so that an errno left by an earlier call is not recorded as the reason for this
  // failure.
  errno = 0;
  controlSocket.reset(new BerkeleySocket(deviceIp.c_str(), port, defaults.receiveBufferSize, status));
  if (status != StatusSuccess) {
    socketError = errno != 0 ? errno : EIO;
    // The null pointer is what the other methods test to return StatusNoSocket.
    controlSocket.reset();
    return;
  }
  retries = defaults.retries;
  timeout = defaults.timeoutMs;

  const uint32_t local = HostIp(localIp);
  const uint32_t mask = HostIp(subnetMask);
  const uint32_t device = HostIp(deviceIp);
  controlSocket->Bind(0, local);

  if ((device & mask) == (local & mask)) {
    giveUpAtMs = openLimitMs;
    status = Open();
    // The limit is meant for the reads of Open alone; left in place, it would cut short every
    // later transaction.
    giveUpAtMs = 0;
  }
}

OrvaneDevice::~OrvaneDevice() {
  while (!streamChannels.empty()) CloseStreamChannel(streamChannels.front()->channel);
  // Comes after the stream channels so that they are closed while the privilege is still held. It
  // is skipped when no privilege is recorded.
  if (ccpValue != 0) WriteControlPrivilege(0);
}

// Has its own lock, so an id can be drawn while another thread holds transactionLock for a whole
// transaction.
uint16_t OrvaneDevice::NextRequestId() {
  std::lock_guard<std::mutex> guard(idLock);
  ++requestId;
  if (requestId == 0) requestId = 1;
  return requestId;
}

// Only the GVCP capability and the stream channel count are required; a failed read of either ends
// Open with that status and a count of 0. Failures of the later reads do not change the result.
OrvaneStatus OrvaneDevice::Open() {
  uint32_t value = 0;
  OrvaneStatus status = ReadRegister(RegGvcpCapability, value);
  if (status != StatusSuccess) {
    streamChannelCount = 0;
    return status;
  }
  gvcpCapability = value;
  const uint32_t capability = ntohl(gvcpCapability);

  if (capability & GvcpCapabilityCcpApplicationPort) {
    uint32_t applicationPort = 0;
    if (ReadRegister(RegPrimaryApplicationPort, applicationPort) != StatusSuccess) applicationPort = 0;
    // A register content of 0x0000C350 gives port 50000. Zero, a failed read or the port already
    // in use leaves the binding alone, and a refused bind falls back to a port the system picks.
    const uint16_t wanted = static_cast<uint16_t>(ntohl(applicationPort));
    OrvaneStatus portStatus = StatusSuccess;
    if (wanted != 0 && wanted != controlSocket->GetLocalPort(portStatus)) {
      const uint32_t local = HostIp(localIp);
      if (controlSocket->Bind(wanted, local) != StatusSuccess) controlSocket->Bind(0, local);
    }
  }

  status = ReadRegister(RegStreamChannelCount, value);
  if (status != StatusSuccess) {
    streamChannelCount = 0;
    return status;
  }
  streamChannelCount = ntohl(value);

  if (ReadRegister(RegGvspCapability, value) == StatusSuccess) gvspCapability = ntohl(value);
  if (ReadRegister(RegMessageChannelCapability, value) == StatusSuccess)
    messageChannelCapability = ntohl(value);
  if (capability & GvcpCapabilityLinkSpeed) {
    linkSpeed = ReadRegister(RegLinkSpeed, value) == StatusSuccess ? ntohl(value) : 0;
  }
  return StatusSuccess;
}

bool OrvaneDevice::FromDevice(const char* senderText, uint32_t senderPort) const {
  // Acknowledges count only when they come from the device's own address
  // and GVCP port; anything else on the control socket is ignored.
  return senderPort == port && HostIp(senderText) == HostIp(deviceIp);
}

// Runs one transaction at a time, since transmitArea, the socket's timeout and the matching of
// answers are shared. A wait that times out leads to a resend, up to retries times: with 3 retries
// and a 500 ms timeout, a silent camera costs four sends and about 2000 ms. Any other outcome ends
// the transaction at once.
OrvaneStatus OrvaneDevice::Transact(Kind kind, const OrvaneCommand& command, uint8_t* buffer,
                                    int& length) {
  std::lock_guard<std::mutex> guard(transactionLock);

  const uint32_t size = command.GetSize();
  uint8_t* const bytes = transmitArea + TransmitOffset;
  // Serialized once, so each resend carries the same id and a late answer to an earlier send still
  // counts.
  command.Serialize(bytes);
  std::memset(buffer, 0, ReceiveBufferSize);

  int normalMs = 0;
  // The waits below overwrite the socket's timeout with the time left, so the normal value is kept
  // here and put back after each wait.
  controlSocket->GetTimeout(normalMs);
  int pendingAcks = 0;
  uint32_t resends = 0;

  for (;;) {
    OrvaneStatus status = controlSocket->Send(bytes, static_cast<int>(size));
    if (status != StatusSuccess) return status;

    // One wait: it ends at a fixed deadline; only a PENDING_ACK (up to
    // MaxPendingAcks per transaction) moves the deadline. Unrelated
    // datagrams are dropped without lengthening the wait.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(normalMs);
    // A limit set for the transactions ends every wait there, PENDING_ACKs
    // or not.
    const bool limited = giveUpAtMs > 0;
    // Carries the GetTickMs limit over to the steady clock by way of the time left: a limit of
    // 5000 at tick 4800 lies 200 ms ahead and shortens a 500 ms wait to that.
    const Clock::time_point giveUpAt =
        limited ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double, std::milli>(giveUpAtMs - GetTickMs()))
                : Clock::time_point::max();
    if (deadline > giveUpAt) deadline = giveUpAt;
    OrvaneStatus received = StatusTimeout;
    // The first pass receives even with no time left, so an answer already queued is still taken.
    for (bool first = true;; first = false) {
      // Rounded up, because 0.4 ms cut down to 0 would end the wait early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (!first && left.count() <= 0) {
        received = StatusTimeout;
        break;
      }
      controlSocket->SetTimeout(static_cast<int>(std::max<long long>(0, left.count())));
      // Holds the datagram's size after a receive, so the capacity must be set again each time.
      length = ReceiveBufferSize;
      char sender[SenderTextSize + 1] = {};
      uint32_t senderPort = 0;
      received = controlSocket->ReceiveFrom(buffer, length, sender, SenderTextSize, senderPort);
      if (received != StatusSuccess) {
        // A datagram too large for the buffer is a receive error when the
        // device sent it; from any other peer it is dropped like the rest.
        if (received == StatusSocketError && sender[0] != '\0' && !FromDevice(sender, senderPort)) continue;
        break;
      }
      if (length < 8 || !FromDevice(sender, senderPort)) continue;

      const uint16_t ackId = ReadU16(buffer + AckOffset::AckId);
      const uint16_t answer = ReadU16(buffer + AckOffset::Answer);
      if (ackId == command.id) {
        const OrvaneStatus parsed = kind == Kind::Read
                                        ? OrvaneReadregAcknowledge(buffer, length).status
                                        : OrvaneWriteregAcknowledge(buffer, length).status;
        if (parsed == StatusPendingAck) {
          if (pendingAcks >= MaxPendingAcks) continue;
          ++pendingAcks;
          const uint32_t t = TimeToCompletion(buffer, length);
          // Counted from now and replacing the old deadline, not added to it. For t = 800 a write
          // waits 800 + 100 + 30 = 930 ms, a read or privilege write 830 ms.
          const uint32_t wait = kind == Kind::Write ? t + t / 8 + 30 : t + 30;
          deadline = std::min(giveUpAt, Clock::now() + std::chrono::milliseconds(wait));
          continue;
        }
        if (parsed == StatusBadAnswer) {
          // This return leaves from inside the wait, so it has to restore the timeout itself.
          controlSocket->SetTimeout(normalMs);
          return StatusBadAnswer;
        }
        received = parsed;
        break;
      }
      if (answer == GvcpPendingAck && pendingAcks < MaxPendingAcks) {
        // A PENDING_ACK of another request: wait long enough for it too.
        ++pendingAcks;
        const uint32_t t = TimeToCompletion(buffer, length);
        deadline = std::min(giveUpAt, Clock::now() + std::chrono::milliseconds(t + t / 8 + 30));
      }
    }
    controlSocket->SetTimeout(normalMs);

    if (received == StatusTimeout) {
      if (resends == retries || (limited && Clock::now() >= giveUpAt)) {
        // From here on, register access is refused with StatusNoControlAccess when controlRequired
        // is set, instead of each call waiting out its resends again.
        connected = false;
        return StatusTimeout;
      }
      ++resends;
      continue;
    }
    return received;
  }
}

// The value is left untouched when the access is refused or the transaction fails.
OrvaneStatus OrvaneDevice::ReadRegister(uint32_t address, uint32_t& value) {
  OrvaneReadregCommand command(NextRequestId(), address, true);
  if (!controlSocket) return StatusNoSocket;
  if (controlRequired && !connected) return StatusNoControlAccess;
  uint8_t buffer[ReceiveBufferSize];
  int length = 0;
  const OrvaneStatus status = Transact(Kind::Read, command, buffer, length);
  if (status != StatusSuccess) return status;
  return OrvaneReadregAcknowledge(buffer, length).GetValue(0, value);
}

OrvaneStatus OrvaneDevice::WriteRegister(uint32_t address, uint32_t value, uint16_t* index) {
  OrvaneWriteregCommand command(NextRequestId(), address, value);
  if (!controlSocket) return StatusNoSocket;
  if (controlRequired && !connected) return StatusNoControlAccess;
  uint8_t buffer[ReceiveBufferSize];
  int length = 0;
  const OrvaneStatus status = Transact(Kind::Write, command, buffer, length);
  if (status != StatusSuccess) return status;
  if (index != nullptr) *index = OrvaneWriteregAcknowledge(buffer, length).index;
  return StatusSuccess;
}

// Does not test connected, because it is the way back after a timeout. The value is remembered
// only on success, and the destructor uses it to decide whether there is a privilege to give up.
OrvaneStatus OrvaneDevice::WriteControlPrivilege(uint32_t value) {
  OrvaneWriteregCommand command(NextRequestId(), RegControlChannelPrivilege, htonl(value));
  if (!controlSocket) return StatusNoSocket;
  uint8_t buffer[ReceiveBufferSize];
  int length = 0;
  const OrvaneStatus status = Transact(Kind::Privilege, command, buffer, length);
  if (status != StatusSuccess) return status;
  connected = true;
  ccpValue = value;
  return StatusSuccess;
}

OrvaneStatus OrvaneDevice::SetTimeout(uint32_t milliseconds) {
  if (!controlSocket) return StatusNoSocket;
  if (milliseconds < 2 || milliseconds > 60000) return StatusInvalidParameter;
  timeout = milliseconds;
  // Transact asks the socket for its timeout, not the field, so this call is what makes the new
  // value count.
  controlSocket->SetTimeout(static_cast<int>(milliseconds));
  return StatusSuccess;
}

// Reports only whether the send worked. It uses a local buffer and takes no transactionLock, so it
// need not wait for a register transaction in progress.
OrvaneStatus OrvaneDevice::RequestPacketResend(uint16_t channel, uint64_t blockId,
                                               uint32_t firstPacketId, uint32_t lastPacketId,
                                               uint32_t deviceVersion) {
  if (!controlSocket) return StatusNoSocket;
  if (controlRequired && !connected) return StatusNoControlAccess;
  const uint16_t id = NextRequestId();
  std::unique_ptr<OrvaneCommand> command;
  // From 0x20000 on the block id is passed whole; below that only its low 16 bits are, so 0x10005
  // becomes 5.
  if (deviceVersion >= 0x20000)
    command.reset(new OrvanePacketresendCommand20(id, channel, blockId, firstPacketId, lastPacketId));
  else
    command.reset(new OrvanePacketresendCommand(id, channel, static_cast<uint16_t>(blockId),
                                                firstPacketId, lastPacketId));
  uint8_t bytes[64] = {};
  command->Serialize(bytes);
  return controlSocket->Send(bytes, static_cast<int>(command->GetSize()));
}

OrvaneStatus OrvaneDevice::GetIPAddress(uint32_t& ip) const {
  ip = HostIp(deviceIp);
  return StatusSuccess;
}

OrvaneStatus OrvaneDevice::GetSubnetMask(uint32_t& mask) const {
  mask = HostIp(subnetMask);
  return StatusSuccess;
}

// This and the three getters below answer from the discovery acknowledge given at construction,
// without asking the camera.
OrvaneStatus OrvaneDevice::GetMacAddress(std::string& text) const {
  return discoveryAcknowledge ? discoveryAcknowledge->GetMacAddress(text) : StatusNotParsed;
}

OrvaneStatus OrvaneDevice::GetManufacturerName(std::string& text) const {
  return discoveryAcknowledge ? discoveryAcknowledge->GetManufacturerName(text) : StatusNotParsed;
}

OrvaneStatus OrvaneDevice::GetModelName(std::string& text) const {
  return discoveryAcknowledge ? discoveryAcknowledge->GetModelName(text) : StatusNotParsed;
}

OrvaneStatus OrvaneDevice::GetSerialNumber(std::string& text) const {
  return discoveryAcknowledge ? discoveryAcknowledge->GetSerialNumber(text) : StatusNotParsed;
}

// The address is compared as text, so both sides must spell it alike. A device without an
// acknowledge matches nothing.
bool OrvaneDevice::Matches(const OrvaneDiscoveryAcknowledge& other, const char* senderIp) const {
  if (senderIp == nullptr || deviceIp != senderIp) return false;
  return discoveryAcknowledge && discoveryAcknowledge->HasSameMac(other);
}

OrvaneStatus OrvaneDevice::CloseStreamChannel(uint32_t channel) {
  uint16_t index = 0;
  // Channel 2 gives 0x0D00 + 2 * 0x40 = 0x0D80. The write's result is ignored so that the record
  // goes even when the camera no longer answers; the destructor's loop relies on that to end.
  WriteRegister(RegStreamChannelPortBase + RegStreamChannelStride * channel, 0, &index);
  auto found = std::find_if(streamChannels.begin(), streamChannels.end(),
                            [channel](const std::unique_ptr<StreamChannel>& record) {
                              return record->channel == channel;
                            });
  if (found == streamChannels.end()) return StatusChannelNotFound;
  streamChannels.erase(found);
  return StatusSuccess;
}
