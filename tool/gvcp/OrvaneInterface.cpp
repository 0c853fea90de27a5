// An Ethernet adapter of the control stack: address entries, discovery and FORCEIP.
#include "OrvaneInterface.h"

#include "Clock.h"
#include "Defaults.h"
#include "ForceIPCheck.h"
#include "OrvaneDevice.h"
#include "OrvanePacket.h"
#include "Orvkit.h"
#include "os/AdapterSocket.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int DiscoveryBufferSize = 576;
constexpr int SenderTextSize = 22;
constexpr int ForceIPCycles = 30;
constexpr int ForceIPListenMs = 200;
constexpr int ForceIPCheckMs = 200;
constexpr int ForceIPReceiveBuffer = 552;
constexpr int ForceIPReceiveOffer = 548;
constexpr uint32_t Broadcast = 0xFFFFFFFFu;
constexpr const char* ProducerTestDescription = "OskvelProducerTestIf";

uint16_t Advance(uint16_t& counter) {
  counter = static_cast<uint16_t>(counter + 1);
  if (counter == 0) counter = 1;
  return counter;
}

std::string IpText(uint32_t value) {
  std::string text;
  Orvkit::IpToString(value, text);
  return text;
}

}  // namespace

OrvaneInterface::OrvaneInterface(uint32_t ifIndex, const char* adapterName, const char* description,
                                 const char* friendlyName, const uint8_t mac[6])
    : ifIndex(ifIndex),
      adapterName(adapterName ? adapterName : ""),
      description(description ? description : ""),
      friendlyName(friendlyName ? friendlyName : "") {
  std::memcpy(this->mac, mac, 6);
}

OrvaneInterface::~OrvaneInterface() {
  for (OrvaneAddressEntry* entry : addresses) {
    delete entry->discoverySocket;
    delete entry->spareSocket;
    delete entry->pollSocket;
    delete entry;
  }
}

bool OrvaneInterface::GetAdaptersAddresses(std::vector<OrvkitOs::AdapterInfo>& adapters) {
  return OrvkitOs::QueryAdapters(adapters);
}

void OrvaneInterface::AddAddress(uint32_t ip, uint32_t mask) {
  const uint32_t bufferSize = Orvkit::Defaults().receiveBufferSize;
  std::unique_ptr<OrvaneAddressEntry> entry;
  std::unique_ptr<BerkeleySocket> sockets[3];
  try {
    entry.reset(new OrvaneAddressEntry());
    entry->ip = ip;
    entry->mask = mask;
    for (auto& socket : sockets) {
      OrvaneStatus status = StatusSuccess;
      socket.reset(new AdapterSocket("", GvcpPort, bufferSize, status, adapterName));
      socket->Bind(0, ip);
    }
    sockets[2]->SetTimeout(0);
    addresses.reserve(addresses.size() + 1);
  } catch (...) {
    return;
  }
  entry->discoverySocket = sockets[0].release();
  entry->spareSocket = sockets[1].release();
  entry->pollSocket = sockets[2].release();
  addresses.push_back(entry.release());
}

uint32_t OrvaneInterface::GetAddressCount() const { return static_cast<uint32_t>(addresses.size()); }

OrvaneStatus OrvaneInterface::GetAddress(uint32_t index, uint32_t& ip, uint32_t& mask) const {
  if (index >= addresses.size()) return StatusAddressIndex;
  ip = addresses[index]->ip;
  mask = addresses[index]->mask;
  return StatusSuccess;
}

uint64_t OrvaneInterface::GetMacAddress() const {
  uint64_t value = 0;
  for (int i = 0; i < 6; ++i) value = (value << 8) | mac[i];
  return value;
}

uint64_t OrvaneInterface::GetLinkSpeed() {
  uint64_t mbit = 0;
  return QueryLinkSpeed(mbit) ? mbit : 0;
}

bool OrvaneInterface::QueryLinkSpeed(uint64_t& mbit) {
  mbit = 0;
  std::vector<OrvkitOs::AdapterInfo> adapters;
  errno = 0;
  if (!GetAdaptersAddresses(adapters)) {
    if (errno == 0) errno = EIO;
    return false;
  }
  for (const OrvkitOs::AdapterInfo& adapter : adapters) {
    if (adapter.name != adapterName) continue;
    mbit = adapter.up ? adapter.receiveLinkSpeed / 1000000ull : 0;
    break;
  }
  return true;
}

uint16_t OrvaneInterface::NextRequestId() {
  std::lock_guard<std::mutex> guard(requestIdLock);
  return Advance(requestId);
}

int OrvaneInterface::AddressIndexForDevice(uint32_t deviceIp, uint32_t deviceMask) const {
  int best = -1;
  uint32_t bestMask = 0;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const OrvaneAddressEntry& entry = *addresses[i];
    const uint32_t m = std::max(deviceMask, entry.mask);
    const uint32_t network = entry.ip & m;
    const uint32_t last = network + ~m;
    if (deviceIp < network || deviceIp > last) continue;
    if (best < 0 || entry.mask > bestMask) {
      best = static_cast<int>(i);
      bestMask = entry.mask;
    }
  }
  return best < 0 ? 0 : best;
}

namespace {

// Serializes a discovery command into buffer (zeroed, 576 bytes) and puts
// the socket counter's next value into its request-id field, which id
// receives when given.
uint32_t BuildDiscovery(OrvaneInterface& adapter, uint16_t& counter, uint8_t* buffer,
                        uint16_t* id = nullptr) {
  std::memset(buffer, 0, DiscoveryBufferSize);
  OrvaneDiscoveryCommand command(adapter.NextRequestId(), true);
  command.Serialize(buffer);
  const uint16_t sent = Advance(counter);
  buffer[6] = static_cast<uint8_t>(sent >> 8);
  buffer[7] = static_cast<uint8_t>(sent & 0xFF);
  if (id) *id = sent;
  return command.GetSize();
}

uint32_t SenderIp(const char* sender) {
  uint32_t ip = 0;
  Orvkit::IpFromString(sender, ip);
  return ip;
}

// A receive that failed only because the datagram was larger than the
// buffer: the socket names its sender then (other receive errors name
// none), and the datagram has been taken from the queue.
bool Oversized(OrvaneStatus received, const char* sender) {
  return received == StatusSocketError && sender[0] != '\0';
}

}  // namespace

bool DrainSocket(BerkeleySocket& socket, double untilMs) {
  socket.SetTimeout(0);
  uint8_t buffer[DiscoveryBufferSize];
  while (GetTickMs() < untilMs) {
    int length = DiscoveryBufferSize;
    if (socket.Receive(buffer, length) != StatusSuccess) return true;
  }
  return false;
}

OrvaneDevice* OrvaneInterface::MakeDevice(const uint8_t* datagram, int length, const char* sender,
                                          uint32_t /*senderPort*/, const OrvaneAddressEntry& entry,
                                          uint16_t port, OrvaneStatus* status, double openLimitMs) {
  const std::string subnet = IpText(ReadU32(datagram + DiscoveryAckOffset::CurrentSubnet));
  const std::string gateway = IpText(ReadU32(datagram + DiscoveryAckOffset::DefaultGateway));
  std::unique_ptr<OrvaneDiscoveryAcknowledge> own(new OrvaneDiscoveryAcknowledge(datagram, length));
  OrvaneStatus constructed = StatusSuccess;
  // The device takes the acknowledge over as soon as it starts to exist.
  OrvaneDevice* device = new OrvaneDevice(sender, subnet, gateway, IpText(entry.ip), port,
                                          adapterName, own.release(), constructed, openLimitMs);
  if (status) *status = constructed;
  return device;
}

bool OrvaneInterface::HandleDiscoveryAck(const uint8_t* datagram, int length, const char* sender,
                                         uint32_t senderPort, std::vector<OrvaneDevice*>& devices,
                                         bool fromDiscover, double openLimitMs) {
  OrvaneDiscoveryAcknowledge acknowledge(datagram, length);
  if (acknowledge.status != StatusSuccess) return false;
  for (OrvaneDevice* known : devices)
    if (known->Matches(acknowledge, sender)) return false;
  const uint32_t senderIp = SenderIp(sender);
  const uint32_t deviceMask = ReadU32(datagram + DiscoveryAckOffset::CurrentSubnet);
  const OrvaneAddressEntry& entry = *addresses[AddressIndexForDevice(senderIp, deviceMask)];
  uint16_t port = GvcpPort;
  if (fromDiscover && description == ProducerTestDescription)
    port = static_cast<uint16_t>(senderPort);
  std::unique_ptr<OrvaneDevice> device(
      MakeDevice(datagram, length, sender, senderPort, entry, port, nullptr, openLimitMs));
  if (fromDiscover) device->connected = true;
  devices.reserve(devices.size() + 1);
  devices.push_back(device.release());
  return true;
}

OrvaneStatus OrvaneInterface::Discover(uint32_t destination, std::vector<OrvaneDevice*>& devices,
                                       uint32_t timeoutMs, uint32_t addressIndex) {
  if (addressIndex >= addresses.size()) return StatusAddressIndex;
  OrvaneAddressEntry& entry = *addresses[addressIndex];
  if (entry.ip == 0) return StatusSuccess;
  if (!entry.discoverySocket) return StatusSocketError;
  BerkeleySocket& socket = *entry.discoverySocket;
  try {
    // The whole discovery, the emptying of the socket included, ends by
    // limit (below).
    const double waitMs = std::max<uint32_t>(timeoutMs, 20);
    const double start = GetTickMs();
    const double limit = start + waitMs + DiscoveryLimitMs;
    uint8_t packet[DiscoveryBufferSize];
    const uint32_t size = BuildDiscovery(*this, entry.discoveryCounter, packet);
    DrainSocket(socket, start + QueueReadLimitMs);
    if (socket.SendBroadcast(destination, packet, static_cast<int>(size)) != StatusSuccess)
      return StatusSuccess;
    // Receiving ends once the wait passes without an answer from a camera
    // not yet listed. Only such an answer starts the wait afresh: datagrams
    // that are no discovery acknowledge, and answers repeated by a camera
    // already listed, are dropped without lengthening it, so that a stream
    // of them cannot hold the discovery without end. A datagram too large
    // for the buffer is dropped the same way; receiving goes on. The wait
    // may be as long as the whole unsigned 32-bit range; each socket wait
    // takes a part of it that the system call accepts.
    //
    // New answers are bounded as well: the whole discovery, the register
    // reads of the cameras found included, ends DiscoveryLimitMs after the
    // wait at the latest, so that a peer inventing camera after camera
    // cannot hold it open. The cameras listed until then are kept, and
    // StatusTimeout tells the caller that the limit ended the discovery.
    double deadline = GetTickMs() + waitMs;
    for (;;) {
      const double now = GetTickMs();
      if (deadline <= now) break;
      if (limit <= now) return StatusTimeout;
      socket.SetTimeout(WaitSliceMs(std::min(deadline, limit) - now));
      uint8_t buffer[DiscoveryBufferSize];
      char sender[SenderTextSize] = {0};
      uint32_t senderPort = 0;
      int length = DiscoveryBufferSize;
      const OrvaneStatus received = socket.ReceiveFrom(buffer, length, sender, sizeof sender, senderPort);
      if (received == StatusTimeout) continue;  // the deadline decides
      if (Oversized(received, sender)) continue;
      if (received != StatusSuccess) break;
      if (HandleDiscoveryAck(buffer, length, sender, senderPort, devices, true, limit))
        deadline = GetTickMs() + waitMs;
    }
  } catch (...) {
    return StatusException;
  }
  return StatusSuccess;
}

OrvaneStatus OrvaneInterface::DiscoverAddress(uint32_t destination, OrvaneDevice*& device,
                                              uint32_t timeoutMs, uint32_t addressIndex,
                                              const uint8_t* mac) {
  if (addressIndex >= addresses.size()) return StatusAddressIndex;
  OrvaneAddressEntry& entry = *addresses[addressIndex];
  if (entry.ip == 0) return StatusAddressIndex;
  if (!entry.discoverySocket) return StatusSocketError;
  BerkeleySocket& socket = *entry.discoverySocket;
  try {
    DrainSocket(socket, GetTickMs() + QueueReadLimitMs);
    uint8_t packet[DiscoveryBufferSize];
    uint16_t id = 0;
    const uint32_t size = BuildDiscovery(*this, entry.discoveryCounter, packet, &id);
    if (socket.SendBroadcast(destination, packet, static_cast<int>(size)) != StatusSuccess)
      return StatusSendFailed;
    // Only the answer to this discovery counts, and only from the address
    // asked (unless it was the broadcast address) and, when mac is given,
    // from that camera: the channel made of it talks to its sender. Other
    // datagrams are skipped until it arrives or the wait ends. The register
    // reads of the channel made of it end by the discovery's limit.
    const double deadline = GetTickMs() + std::max<uint32_t>(timeoutMs, 20);
    const double limit = deadline + DiscoveryLimitMs;
    for (;;) {
      const int slice = WaitSliceMs(deadline - GetTickMs());
      if (slice == 0) return StatusSuccess;
      socket.SetTimeout(slice);
      uint8_t buffer[DiscoveryBufferSize];
      char sender[SenderTextSize] = {0};
      uint32_t senderPort = 0;
      int length = DiscoveryBufferSize;
      const OrvaneStatus received = socket.ReceiveFrom(buffer, length, sender, sizeof sender, senderPort);
      if (received == StatusTimeout || Oversized(received, sender)) continue;
      if (received != StatusSuccess) return StatusSuccess;
      OrvaneDiscoveryAcknowledge acknowledge(buffer, length);
      if (acknowledge.status != StatusSuccess || acknowledge.id != id) continue;
      if (destination != Broadcast && SenderIp(sender) != destination) continue;
      if (mac && !CarriesMac(acknowledge.data.get(), mac)) continue;
      OrvaneStatus status = StatusSuccess;
      device = MakeDevice(buffer, length, sender, senderPort, entry, GvcpPort, &status, limit);
      return status;
    }
  } catch (...) {
    return StatusException;
  }
}

OrvaneStatus OrvaneInterface::DeviceFromAnswer(const std::vector<uint8_t>& answer, uint32_t senderIp,
                                               uint32_t addressIndex, OrvaneDevice*& device,
                                               double openLimitMs) {
  device = nullptr;
  if (addressIndex >= addresses.size()) return StatusAddressIndex;
  const OrvaneAddressEntry& entry = *addresses[addressIndex];
  if (entry.ip == 0) return StatusAddressIndex;
  const int length = static_cast<int>(std::min<size_t>(answer.size(), DiscoveryBufferSize));
  if (OrvaneDiscoveryAcknowledge(answer.data(), length).status != StatusSuccess) return StatusBadAnswer;
  try {
    OrvaneStatus status = StatusSuccess;
    device = MakeDevice(answer.data(), length, IpText(senderIp).c_str(), GvcpPort, entry, GvcpPort,
                        &status, openLimitMs);
    return status;
  } catch (...) {
    return StatusException;
  }
}

OrvaneStatus OrvaneInterface::PollEntry(uint32_t addressIndex, OrvaneAddressEntry*& entry) {
  entry = nullptr;
  if (addresses.empty() || addressIndex >= addresses.size()) return StatusAddressIndex;
  entry = addresses[addressIndex];
  if (entry->ip == 0) return StatusSuccess;
  if (!entry->pollSocket) {
    Orvkit::RefreshAddresses();
    if (addressIndex >= addresses.size()) return StatusAddressIndex;
    entry = addresses[addressIndex];
    if (!entry->pollSocket) return StatusSocketError;
  }
  return StatusSuccess;
}

OrvaneStatus OrvaneInterface::SendDiscovery(uint32_t addressIndex, uint32_t destination, uint16_t* id) {
  OrvaneAddressEntry* entry = nullptr;
  const OrvaneStatus status = PollEntry(addressIndex, entry);
  if (status != StatusSuccess || entry->ip == 0) return status;
  try {
    uint8_t packet[DiscoveryBufferSize];
    const uint32_t size = BuildDiscovery(*this, entry->pollCounter, packet, id);
    return entry->pollSocket->SendBroadcast(destination, packet, static_cast<int>(size));
  } catch (...) {
    return StatusException;
  }
}

OrvaneStatus OrvaneInterface::CollectLateAcks(uint32_t addressIndex, std::vector<OrvaneDevice*>& devices) {
  OrvaneAddressEntry* entry = nullptr;
  const OrvaneStatus status = PollEntry(addressIndex, entry);
  if (status != StatusSuccess || entry->ip == 0) return status;
  try {
    // What is queued is taken until the queue is empty, at most until
    // QueueReadLimitMs have passed: a stream of datagrams cannot hold it.
    // The register reads of new devices end by the discovery's limit.
    const double start = GetTickMs();
    const double limit = start + QueueReadLimitMs + DiscoveryLimitMs;
    while (GetTickMs() < start + QueueReadLimitMs) {
      uint8_t buffer[DiscoveryBufferSize];
      char sender[SenderTextSize] = {0};
      uint32_t senderPort = 0;
      int length = DiscoveryBufferSize;
      if (entry->pollSocket->ReceiveFrom(buffer, length, sender, sizeof sender, senderPort) != StatusSuccess)
        break;
      HandleDiscoveryAck(buffer, length, sender, senderPort, devices, false, limit);
    }
  } catch (...) {
    return StatusException;
  }
  return StatusSuccess;
}

void OrvaneInterface::CheckConfiguration(ForceIPCheck& check) {
  check.StartWindow();
  uint16_t id = 0;
  SendDiscovery(0, Broadcast, &id);
  if (id != 0) check.Sent(id);
  OrvaneAddressEntry* entry = nullptr;
  if (PollEntry(0, entry) != StatusSuccess || entry->ip == 0) return;
  BerkeleySocket& socket = *entry->pollSocket;
  // The answers are read as they come, without making control channels of
  // them (whose register reads could outlast the check by far). The check
  // ends at the camera's confirming answer, to this or an earlier check of
  // the exchange, or at its deadline whatever arrives: an answer that does
  // not confirm decides nothing while the window is open (ForceIPCheck).
  const double deadline = GetTickMs() + ForceIPCheckMs;
  for (;;) {
    const int slice = WaitSliceMs(deadline - GetTickMs());
    if (slice == 0) break;
    socket.SetTimeout(slice);
    uint8_t buffer[DiscoveryBufferSize];
    char sender[SenderTextSize] = {0};
    uint32_t senderPort = 0;
    int length = DiscoveryBufferSize;
    const OrvaneStatus received = socket.ReceiveFrom(buffer, length, sender, sizeof sender, senderPort);
    if (received == StatusTimeout || Oversized(received, sender)) continue;
    if (received != StatusSuccess) break;
    if (check.Offer(buffer, length, SenderIp(sender))) break;
  }
  socket.SetTimeout(0);
}

OrvaneStatus OrvaneInterface::ForceIP(const uint8_t mac[6], uint32_t ip, uint32_t mask, uint32_t gateway,
                                      std::vector<uint8_t>* confirmation, ForceIPSocketFailure* failure) {
  if (confirmation) confirmation->clear();
  if (failure) *failure = ForceIPSocketFailure{};
  // The errno of a failed step is taken at once: the exchange goes on for
  // seconds after a failed receive, and every call in between may set it.
  const auto failed = [failure](ForceIPSocketFailure::Step step, int error) {
    if (failure) *failure = ForceIPSocketFailure{step, error != 0 ? error : EIO};
  };
  OrvaneStatus result = StatusSuccess;
  std::unique_ptr<AdapterSocket> socket;
  try {
    errno = 0;
    socket.reset(new AdapterSocket("", GvcpPort, Orvkit::Defaults().receiveBufferSize, result, adapterName));
  } catch (const std::bad_alloc&) {
    return StatusException;
  }
  // A socket that the system refused sends nothing.
  if (result != StatusSuccess) {
    failed(ForceIPSocketFailure::Opening, errno);
    return result;
  }
  OrvaneForceIPCommand command(NextRequestId(), mac, ip, mask, gateway);
  const uint32_t size = command.GetSize();
  const uint32_t bufferSize = (size / 4 + 1) * 4;
  std::unique_ptr<uint8_t[]> packet(new uint8_t[bufferSize]());
  command.Serialize(packet.get());
  const uint16_t requestId = command.id;

  if (addresses.empty()) return result;
  socket->Bind(0, addresses[0]->ip);

  ForceIPCheck check(mac, ip, mask, gateway);
  bool seen = true;
  bool confirmed = false;
  bool checked = false;  // whether the last cycle ended with a check
  int receiveError = 0;  // errno of the receive that ended the last cycle (0: none did)
  for (int cycle = 0; cycle < ForceIPCycles; ++cycle) {
    if (seen && !confirmed) {
      errno = 0;
      const OrvaneStatus sent = socket->SendBroadcast(Broadcast, packet.get(), static_cast<int>(size));
      if (sent != StatusSuccess) {
        failed(ForceIPSocketFailure::Sending, errno);
        return sent;
      }
    }

    // Listen for the acknowledge of this request until the window ends.
    // Any other datagram, of whatever size, is ignored and the listening
    // goes on; none stretches the window.
    OrvaneStatus listened = StatusTimeout;
    receiveError = 0;
    const double listenEnd = GetTickMs() + ForceIPListenMs;
    for (;;) {
      const int slice = WaitSliceMs(listenEnd - GetTickMs());
      if (slice == 0) break;
      socket->SetTimeout(slice);
      std::unique_ptr<uint8_t[]> buffer(new uint8_t[ForceIPReceiveBuffer]());
      char sender[SenderTextSize] = {0};
      uint32_t senderPort = 0;
      int length = ForceIPReceiveOffer;
      errno = 0;
      const OrvaneStatus received = socket->ReceiveFrom(buffer.get(), length, sender, sizeof sender, senderPort);
      if (received == StatusTimeout || Oversized(received, sender)) continue;
      if (received != StatusSuccess) {
        listened = received;
        receiveError = errno != 0 ? errno : EIO;
        break;
      }
      OrvaneForceIPAcknowledge acknowledge(buffer.get(), length);
      if (acknowledge.id == requestId) {
        listened = acknowledge.status;
        break;
      }
    }

    seen = false;
    confirmed = false;
    checked = listened == StatusTimeout;
    if (!checked) {
      result = listened;
      continue;
    }
    // Check by discovery whether the camera shows the new configuration.
    CheckConfiguration(check);
    seen = check.Seen();
    confirmed = check.Confirmed();
    result = seen && confirmed ? StatusSuccess : StatusTimeout;
  }

  // An acknowledge alone does not tell that the camera took the
  // configuration: any host can send one. When the last cycle ended with
  // one (or with a receive error) instead of a check, one more check
  // decides: the camera showing the new configuration is a success,
  // anything else is not.
  if (!checked) {
    CheckConfiguration(check);
    if (check.Confirmed())
      result = StatusSuccess;
    else if (result == StatusSuccess)
      result = StatusTimeout;
  }
  // The result is that of a failed receive only when the last cycle ended
  // with it and the camera was not seen with its new configuration.
  if (result != StatusSuccess && !checked && receiveError != 0) failed(ForceIPSocketFailure::Receiving, receiveError);
  // A success always ends with a confirming answer: the camera's own, from
  // its new address.
  if (result == StatusSuccess && confirmation) *confirmation = check.Confirmation();
  return result;
}
