#include "BerkeleySocket.h"

#include "Defaults.h"
#include "PortRegistry.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint16_t FirstSearchPort = 0xC000;
constexpr uint16_t FirstMulticastSearchPort = 0xE800;
constexpr uint16_t SearchPortEnd = 0xFFFF;  // not itself a candidate

// The ports that the process's own sockets hold, by address and by whether
// the holder allows sharing (SO_REUSEADDR). A bind to a port that one of
// them holds cannot succeed, so the free-port search passes over such ports
// without trying them: it finds the same port as a search that tried every
// candidate from the bottom of the range, without costing a try per port
// already taken (which, with one socket per camera, would cost the
// process's sockets together tries in the square of their number). Ports
// that other processes hold are still found by trying them.
class HeldPorts {
public:
  void Add(uint32_t ip, uint16_t port, bool shared) { Change(ip, port, shared, +1); }
  void Remove(uint32_t ip, uint16_t port, bool shared) { Change(ip, port, shared, -1); }

  // The lowest port from `from` up to (not including) `end` that no own
  // socket holds in a way that makes a bind to ip:port fail, or `end`. A
  // holder on the same address or on the wildcard address (and, for the
  // wildcard address, on any address) conflicts unless both sides share.
  uint32_t NextFree(uint32_t ip, bool shared, uint32_t from, uint32_t end) {
    std::lock_guard<std::mutex> lock(mutex);
    const Table* tables[4] = {nullptr, nullptr, nullptr, nullptr};
    int n = 0;
    if (ip == 0) {
      tables[n++] = &anyAddress[0];
      if (!shared) tables[n++] = &anyAddress[1];
    } else {
      tables[n++] = Find(ip, false);
      tables[n++] = Find(0, false);
      if (!shared) {
        tables[n++] = Find(ip, true);
        tables[n++] = Find(0, true);
      }
    }
    for (uint32_t port = from; port < end;) {
      const uint32_t word = port / 64;
      uint64_t taken = 0;
      for (int i = 0; i < n; ++i)
        if (tables[i] != nullptr) taken |= tables[i]->bits[word];
      const uint64_t freeFromHere = ~taken >> (port % 64);
      if (freeFromHere != 0) {
        const uint32_t found = port + static_cast<uint32_t>(__builtin_ctzll(freeFromHere));
        return found < end ? found : end;
      }
      port = (word + 1) * 64;
    }
    return end;
  }

private:
  // The holders of each port (several shared sockets may hold one), and a
  // bit per port that is held at all, scanned 64 ports at a time.
  struct Table {
    std::unordered_map<uint16_t, uint32_t> holders;
    std::vector<uint64_t> bits = std::vector<uint64_t>(65536 / 64, 0);
    void Change(uint16_t port, int delta) {
      uint32_t& count = holders[port];
      count += static_cast<uint32_t>(delta);
      const uint64_t bit = uint64_t{1} << (port % 64);
      if (count != 0) {
        bits[port / 64] |= bit;
      } else {
        bits[port / 64] &= ~bit;
        holders.erase(port);
      }
    }
  };

  static uint64_t Key(uint32_t ip, bool shared) { return (static_cast<uint64_t>(ip) << 1) | (shared ? 1 : 0); }
  const Table* Find(uint32_t ip, bool shared) const {
    const auto found = byAddress.find(Key(ip, shared));
    return found == byAddress.end() ? nullptr : &found->second;
  }
  void Change(uint32_t ip, uint16_t port, bool shared, int delta) {
    std::lock_guard<std::mutex> lock(mutex);
    byAddress[Key(ip, shared)].Change(port, delta);
    anyAddress[shared ? 1 : 0].Change(port, delta);
  }

  std::mutex mutex;
  std::unordered_map<uint64_t, Table> byAddress;
  Table anyAddress[2];  // [0] unshared holders, [1] shared ones, on any address
};

HeldPorts& Held() {
  static HeldPorts* held = new HeldPorts();  // used by sockets destroyed at exit
  return *held;
}

sockaddr_in MakeAddress(uint32_t ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(ip);
  return address;
}

}  // namespace

BerkeleySocket::BerkeleySocket(const char* remoteAddress, uint16_t port_, uint32_t receiveBufferSize_,
                               OrvaneStatus& status)
    : receiveBufferSize(receiveBufferSize_), port(port_) {
  SetTimeout(static_cast<int>(Orvkit::Defaults().timeoutMs));
  handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  status = handle < 0 ? StatusSocketError : StatusSuccess;
  if (handle >= 0) {
    remote.sin_family = AF_INET;
    if (remoteAddress != nullptr && *remoteAddress != '\0') {
      remote.sin_port = htons(port);
      if (::inet_pton(AF_INET, remoteAddress, &remote.sin_addr) != 1) status = StatusSocketError;
    }
  }
  if (status == StatusSuccess && receiveBufferSize != 0)
    status = SetReceiveBufferSize(receiveBufferSize);
}

BerkeleySocket::~BerkeleySocket() { Close(); }

OrvaneStatus BerkeleySocket::Reserved1() { return StatusNotImplemented; }

OrvaneStatus BerkeleySocket::BindWithReuse(uint16_t bindPort, uint32_t ip, bool shared) {
  if (bindPort != 0) return BindExact(bindPort, ip);
  // The candidates run upward from the first port of the range. The first
  // one that is not registered only re-creates the socket (s starts as a
  // failure), so that on a free machine the first socket of an address gets
  // the port after the first candidate. From then on the socket is fresh
  // before every try, and a port that the process itself holds would only
  // fail and re-create it: such ports are passed over at once.
  OrvaneStatus s = StatusSocketError;
  const uint32_t first = multicast ? FirstMulticastSearchPort : FirstSearchPort;
  for (uint32_t candidate = first; candidate < SearchPortEnd; ++candidate) {
    if (s == StatusSuccess) {
      candidate = Held().NextFree(ip, shared, candidate, SearchPortEnd);
      if (candidate >= SearchPortEnd) break;
    }
    const uint16_t p = static_cast<uint16_t>(candidate);
    if (Orvkit::IsUsedPort(ip, p)) continue;
    if (s == StatusSuccess) {
      OrvaneStatus step = SetReuseAddress(shared);
      if (step == StatusSuccess) step = BindExact(p, ip);
      if (step == StatusSuccess && receiveBufferSize != 0) step = SetReceiveBufferSize(receiveBufferSize);
      if (step == StatusSuccess && (!shared || Orvkit::AddUsedPort(ip, p))) return StatusSuccess;
    }
    // Never keep a half-configured socket: start the next try afresh.
    Close();
    s = Recreate();
    if (s != StatusSuccess) return s;
  }
  return StatusSocketError;
}

OrvaneStatus BerkeleySocket::Bind(uint16_t bindPort, uint32_t ip) {
  return BindWithReuse(bindPort, ip, multicast);
}

OrvaneStatus BerkeleySocket::JoinMulticast(uint16_t bindPort, uint32_t group, uint32_t interfaceIp) {
  if (group < 0xE0000001u || group > 0xEFFFFFFFu) return StatusInvalidParameter;
  multicast = true;
  const int one = 1;
  if (::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return StatusSocketOption;
  if (Bind(bindPort, 0) != StatusSuccess) {
    const OrvaneStatus status = Bind(0, 0);
    if (status != StatusSuccess) return status;
  }
  ip_mreq membership{};
  membership.imr_multiaddr.s_addr = htonl(group);
  membership.imr_interface.s_addr = htonl(interfaceIp);
  if (::setsockopt(handle, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
    return StatusSocketOption;
  local.sin_addr.s_addr = htonl(group);
  multicastInterface = htonl(interfaceIp);
  return StatusSuccess;
}

OrvaneStatus BerkeleySocket::SetRemoteAddress(const char* text) {
  if (text == nullptr || ::inet_pton(AF_INET, text, &remote.sin_addr) != 1) return StatusSocketError;
  return StatusSuccess;
}

uint16_t BerkeleySocket::SetRemotePort(uint16_t remotePort) {
  remote.sin_port = htons(remotePort);
  return remote.sin_port;
}

uint16_t BerkeleySocket::GetPort() const { return port; }

OrvaneStatus BerkeleySocket::Send(const void* bytes, int length) {
  if (handle < 0) return StatusNoSocket;
  if (length < 0) return StatusSendFailed;
  if (::sendto(handle, bytes, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr*>(&remote),
               sizeof remote) < 0)
    return StatusSendFailed;
  return StatusSuccess;
}

OrvaneStatus BerkeleySocket::SendTo(const void* bytes, int length, uint32_t ip, uint16_t toPort) {
  if (handle < 0) return StatusNoSocket;
  if (length < 0) return StatusSendFailed;
  const sockaddr_in destination = MakeAddress(ip, toPort);
  if (::sendto(handle, bytes, static_cast<size_t>(length), 0,
               reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0)
    return StatusSendFailed;
  return StatusSuccess;
}

OrvaneStatus BerkeleySocket::SendBroadcast(uint32_t ip, const void* bytes, int length) {
  const sockaddr_in destination = MakeAddress(ip, port);
  int on = 1;
  if (::setsockopt(handle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return StatusSocketOption;
  OrvaneStatus status = StatusSuccess;
  if (length < 0 || ::sendto(handle, bytes, static_cast<size_t>(length), 0,
                             reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0)
    status = (length >= 0 && errno == EMSGSIZE) ? StatusMessageTooLarge : StatusSendFailed;
  int off = 0;
  if (::setsockopt(handle, SOL_SOCKET, SO_BROADCAST, &off, sizeof off) != 0) return StatusSocketOption;
  return status;
}

OrvaneStatus BerkeleySocket::WaitReadable() {
  if (handle < 0) return StatusSocketError;
  long long ms = static_cast<long long>(timeout.seconds) * 1000 + timeout.microseconds / 1000;
  if (ms < 0) ms = 0;
  if (ms > INT_MAX) ms = INT_MAX;
  pollfd entry{handle, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(ms));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return StatusSocketError;
  if (ready == 0) return StatusTimeout;
  if ((entry.revents & (POLLIN | POLLERR)) == 0) return StatusSocketError;
  return StatusSuccess;
}

OrvaneStatus BerkeleySocket::ReceiveDatagram(void* buffer, int& length, sockaddr_in* from) {
  OrvaneStatus status = WaitReadable();
  if (status != StatusSuccess) return status;
  if (length < 0) return StatusSocketError;
  socklen_t fromLength = sizeof(sockaddr_in);
  // MSG_TRUNC makes the call report the datagram's full size, so that one
  // larger than the buffer is seen instead of cut silently.
  const ssize_t received = ::recvfrom(handle, buffer, static_cast<size_t>(length), MSG_TRUNC,
                                      reinterpret_cast<sockaddr*>(from), &fromLength);
  if (received < 0 || received > length) return StatusSocketError;
  length = static_cast<int>(received);
  return StatusSuccess;
}

OrvaneStatus BerkeleySocket::ReceiveFrom(void* buffer, int& length, char* text, uint32_t textSize,
                                         uint32_t& fromPort) {
  sockaddr_in from{};
  const OrvaneStatus status = ReceiveDatagram(buffer, length, &from);
  // The sender is also given for a datagram too large for the buffer (an
  // error all the same), so that the caller can tell whose it was.
  if (status != StatusSuccess && from.sin_family != AF_INET) return status;
  if (text != nullptr && textSize > 0 && ::inet_ntop(AF_INET, &from.sin_addr, text, textSize) == nullptr)
    text[0] = '\0';
  fromPort = ntohs(from.sin_port);
  return status;
}

OrvaneStatus BerkeleySocket::Receive(void* buffer, int& length) {
  sockaddr_in from{};
  return ReceiveDatagram(buffer, length, &from);
}

uint16_t BerkeleySocket::GetLocalPort(OrvaneStatus& status) {
  auto boundPort = [this]() -> int {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (handle < 0 || ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
    // An unbound socket reports port 0 here: count that as not bound.
    return address.sin_port == 0 ? -1 : ntohs(address.sin_port);
  };
  int result = boundPort();
  if (result >= 0) {
    status = StatusSuccess;
    return static_cast<uint16_t>(result);
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    Bind(0, 0);
    result = boundPort();
    if (result >= 0) {
      status = StatusSuccess;
      return static_cast<uint16_t>(result);
    }
    status = StatusSocketError;
  }
  status = StatusSocketError;
  return 0;
}

OrvaneStatus BerkeleySocket::SetTimeout(int milliseconds) {
  timeout.seconds = milliseconds / 1000;
  timeout.microseconds = (milliseconds % 1000) * 1000;
  return StatusSuccess;
}

OrvaneStatus BerkeleySocket::GetTimeout(int& milliseconds) const {
  milliseconds = timeout.microseconds / 1000 + timeout.seconds * 1000;
  return StatusSuccess;
}

void BerkeleySocket::Close() {
  if (handle < 0) return;
  if (local.sin_port != 0) Orvkit::RemoveUsedPort(ntohl(local.sin_addr.s_addr), ntohs(local.sin_port));
  if (held.port != 0) {
    Held().Remove(held.ip, held.port, held.shared);
    held = HeldPort{};
  }
  ::close(handle);
  handle = -1;
}

OrvaneStatus BerkeleySocket::Reserved2() { return StatusNotSupported; }
void BerkeleySocket::Reserved3() {}
OrvaneStatus BerkeleySocket::Reserved4() { return StatusNotSupported; }
OrvaneStatus BerkeleySocket::Reserved5() { return StatusSocketError; }
OrvaneStatus BerkeleySocket::Reserved6() { return StatusNotSupported; }
int BerkeleySocket::Reserved7() { return 0; }
void BerkeleySocket::Reserved8() {}
void BerkeleySocket::Reserved9() {}

OrvaneStatus BerkeleySocket::Recreate() {
  handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return handle < 0 ? StatusSocketError : StatusSuccess;
}

OrvaneStatus BerkeleySocket::SetReuseAddress(bool shared) {
  // Linux has no SO_EXCLUSIVEADDRUSE: a UDP socket without SO_REUSEADDR
  // already holds its port alone against sockets of this and other processes.
  const int value = shared ? 1 : 0;
  if (::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) != 0) return StatusSocketOption;
  return StatusSuccess;
}

bool BerkeleySocket::SetSocketReceiveBuffer(int descriptor, uint32_t bytes) {
  if (bytes > static_cast<uint32_t>(INT_MAX)) return false;
  const int value = static_cast<int>(bytes);
  // SO_RCVBUF is silently capped at net.core.rmem_max (about 200 KiB by
  // default); a privileged process (the tool normally runs as root) gets the
  // size it asks for with SO_RCVBUFFORCE. Without the privilege the capped
  // size is what the system grants.
  if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &value, sizeof value) == 0) return true;
  return ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &value, sizeof value) == 0;
}

OrvaneStatus BerkeleySocket::SetReceiveBufferSize(uint32_t bytes) {
  return SetSocketReceiveBuffer(handle, bytes) ? StatusSuccess : StatusBufferOrIndex;
}

OrvaneStatus BerkeleySocket::BindExact(uint16_t bindPort, uint32_t ip) {
  const sockaddr_in address = MakeAddress(ip, bindPort);
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return StatusSocketError;
  local = address;
  if (bindPort != 0 && held.port == 0) {
    int reuse = 0;
    socklen_t size = sizeof reuse;
    if (::getsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &reuse, &size) != 0) reuse = 1;
    held = HeldPort{ip, bindPort, reuse != 0};
    Held().Add(held.ip, held.port, held.shared);
  }
  return StatusSuccess;
}
