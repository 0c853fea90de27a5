/*
 * Receives UDP datagrams from two descriptors as if they were one socket: the base class's bound
 * handle and a second one bound to the limited broadcast address. A successful BindExact tries to
 * open the second on the same port and adapter. Without it, receives go straight to
 * BerkeleySocket; with it, ReceiveEither polls both and reads one datagram. A test hook, shared by
 * all sockets of the class, can make a receive fail before either path is taken.
 */
#include "os/AdapterSocket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {
std::atomic<AdapterSocket::ReceiveFault> receiveFault{nullptr};
}  // namespace

void AdapterSocket::SetReceiveFault(ReceiveFault fault) { receiveFault.store(fault); }

int AdapterSocket::Fault() const {
  const ReceiveFault fault = receiveFault.load(std::memory_order_relaxed);
  return fault != nullptr ? fault(handle) : 0;
}

AdapterSocket::AdapterSocket(const char* remoteAddress, uint16_t port, uint32_t receiveBufferSize,
                             OrvaneStatus& status, const std::string& deviceName)
    : BerkeleySocket(remoteAddress, port, receiveBufferSize, status), deviceName(deviceName) {}

AdapterSocket::~AdapterSocket() { CloseBroadcastListener(); }

OrvaneStatus AdapterSocket::BindExact(uint16_t localPort, uint32_t ip) {
  const OrvaneStatus status = BerkeleySocket::BindExact(localPort, ip);
  // The listener is optional: if it cannot be opened, the bind still succeeds and broadcastHandle
  // stays -1.
  if (status == StatusSuccess) OpenBroadcastListener(ntohs(local.sin_port));
  return status;
}

void AdapterSocket::Close() {
  CloseBroadcastListener();
  BerkeleySocket::Close();
}

void AdapterSocket::OpenBroadcastListener(uint16_t localPort) {
  CloseBroadcastListener();
  // IFNAMSIZ counts the terminating zero, so a name of that length would not fit. Port 0 would
  // make the system choose an unrelated port for the listener.
  if (deviceName.empty() || deviceName.size() >= IFNAMSIZ || localPort == 0) return;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (receiveBufferSize != 0) SetSocketReceiveBuffer(fd, receiveBufferSize);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(localPort);
  address.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  // The device is set before the bind, so the listener never takes in broadcasts from other
  // adapters.
  if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, deviceName.c_str(),
                   static_cast<socklen_t>(deviceName.size() + 1)) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return;
  }
  broadcastHandle = fd;
}

void AdapterSocket::CloseBroadcastListener() {
  if (broadcastHandle >= 0) {
    ::close(broadcastHandle);
    broadcastHandle = -1;
  }
}

OrvaneStatus AdapterSocket::ReceiveEither(void* buffer, int& length, sockaddr_in& from) {
  if (handle < 0) return StatusSocketError;
  // For example, 1 second and 500000 microseconds give 1500 ms. A remainder below 1000
  // microseconds is dropped, so a timeout of 900 microseconds only checks without waiting.
  long long ms = static_cast<long long>(timeout.seconds) * 1000 + timeout.microseconds / 1000;
  if (ms < 0) ms = 0;
  if (ms > INT_MAX) ms = INT_MAX;
  pollfd entries[2] = {{handle, POLLIN, 0}, {broadcastHandle, POLLIN, 0}};
  int ready;
  // A signal restarts the wait with the full timeout, so the total can exceed it.
  do {
    ready = ::poll(entries, 2, static_cast<int>(ms));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return StatusSocketError;
  if (ready == 0) return StatusTimeout;
  // When both have something, the one not read last time comes first, so
  // that a stream to one of them cannot keep the other from being read.
  const bool unicastReady = entries[0].revents & (POLLIN | POLLERR);
  // POLLERR counts as ready so that recvfrom picks up the pending error and reports it.
  const bool broadcastReady = entries[1].revents & (POLLIN | POLLERR);
  int fd = -1;
  if (unicastReady && (!broadcastReady || !broadcastFirst))
    fd = handle;
  else if (broadcastReady)
    fd = broadcastHandle;
  if (fd < 0 || length < 0) return StatusSocketError;
  // With both ready and the flag false, handle is read and the flag becomes true, so the next call
  // reads the broadcast side.
  broadcastFirst = fd == handle;
  socklen_t fromLength = sizeof from;
  // MSG_TRUNC makes recvfrom return the datagram's real length. With a 500-byte buffer, a 600-byte
  // datagram yields 600 and is refused below instead of passing as complete; it has still been
  // consumed.
  const ssize_t received = ::recvfrom(fd, buffer, static_cast<size_t>(length), MSG_TRUNC,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (received < 0 || received > length) return StatusSocketError;
  length = static_cast<int>(received);
  return StatusSuccess;
}

OrvaneStatus AdapterSocket::ReceiveFrom(void* buffer, int& length, char* text, uint32_t textSize,
                                        uint32_t& fromPort) {
  if (const int error = Fault()) {
    errno = error;
    return StatusSocketError;
  }
  if (broadcastHandle < 0) return BerkeleySocket::ReceiveFrom(buffer, length, text, textSize, fromPort);
  sockaddr_in from{};
  const OrvaneStatus status = ReceiveEither(buffer, length, from);
  // from starts zeroed, so its family shows whether a sender was filled in. After an oversized
  // datagram the caller thus gets the sender's address and port along with the error.
  if (status != StatusSuccess && from.sin_family != AF_INET) return status;
  if (text != nullptr && textSize > 0 && ::inet_ntop(AF_INET, &from.sin_addr, text, textSize) == nullptr)
    text[0] = '\0';
  fromPort = ntohs(from.sin_port);
  return status;
}

OrvaneStatus AdapterSocket::Receive(void* buffer, int& length) {
  if (const int error = Fault()) {
    errno = error;
    return StatusSocketError;
  }
  if (broadcastHandle < 0) return BerkeleySocket::Receive(buffer, length);
  sockaddr_in from{};
  return ReceiveEither(buffer, length, from);
}
