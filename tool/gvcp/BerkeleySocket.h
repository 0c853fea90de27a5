// One IPv4 UDP socket with a free-port search, broadcast, receive time-out
// and multicast membership. Every operation reports a status code.
#pragma once

#include "OrvaneStatus.h"

#include <netinet/in.h>

#include <cstdint>

class BerkeleySocket {
public:
  // remoteAddress: dotted text or null/empty; port: remote port and the
  // destination port of SendBroadcast; receiveBufferSize 0 keeps the system's.
  BerkeleySocket(const char* remoteAddress, uint16_t port, uint32_t receiveBufferSize,
                 OrvaneStatus& status);
  virtual ~BerkeleySocket();
  BerkeleySocket(const BerkeleySocket&) = delete;
  BerkeleySocket& operator=(const BerkeleySocket&) = delete;

  virtual OrvaneStatus Reserved1();
  virtual OrvaneStatus BindWithReuse(uint16_t port, uint32_t ip, bool shared);
  virtual OrvaneStatus Bind(uint16_t port, uint32_t ip);
  virtual OrvaneStatus JoinMulticast(uint16_t port, uint32_t group, uint32_t interfaceIp);
  virtual OrvaneStatus SetRemoteAddress(const char* text);
  virtual uint16_t SetRemotePort(uint16_t port);
  virtual uint16_t GetPort() const;
  virtual OrvaneStatus Send(const void* bytes, int length);
  virtual OrvaneStatus SendTo(const void* bytes, int length, uint32_t ip, uint16_t port);
  virtual OrvaneStatus SendBroadcast(uint32_t ip, const void* bytes, int length);
  // text receives the sender's dotted address (at most textSize bytes with
  // the NUL), port its port in host order; for a datagram larger than the
  // buffer (StatusSocketError) they are set too.
  virtual OrvaneStatus ReceiveFrom(void* buffer, int& length, char* text, uint32_t textSize,
                                   uint32_t& port);
  virtual OrvaneStatus Receive(void* buffer, int& length);
  virtual uint16_t GetLocalPort(OrvaneStatus& status);
  virtual OrvaneStatus SetTimeout(int milliseconds);
  virtual OrvaneStatus GetTimeout(int& milliseconds) const;
  virtual void Close();
  virtual OrvaneStatus Reserved2();
  virtual void Reserved3();
  virtual OrvaneStatus Reserved4();
  virtual OrvaneStatus Reserved5();
  virtual OrvaneStatus Reserved6();
  virtual int Reserved7();
  virtual void Reserved8();
  virtual void Reserved9();
  virtual OrvaneStatus Recreate();
  virtual OrvaneStatus SetReuseAddress(bool shared);
  virtual OrvaneStatus SetReceiveBufferSize(uint32_t bytes);
  virtual OrvaneStatus BindExact(uint16_t port, uint32_t ip);

  // Sets the receive buffer of a descriptor to bytes (beyond the system's
  // cap where the process may); false when refused.
  static bool SetSocketReceiveBuffer(int descriptor, uint32_t bytes);

  // The native descriptor (-1 when closed).
  int GetHandle() const { return handle; }
  bool IsMulticast() const { return multicast; }
  // Address and port of the last successful bind, host order.
  uint32_t GetLocalAddress() const { return ntohl(local.sin_addr.s_addr); }

protected:
  int handle = -1;
  uint32_t receiveBufferSize = 0;
  uint16_t port = 0;
  sockaddr_in remote{};
  sockaddr_in local{};
  uint32_t multicastInterface = 0;  // network order
  struct {
    int32_t seconds;
    int32_t microseconds;
  } timeout{0, 0};
  bool multicast = false;

private:
  // The port that BindExact bound on this handle, recorded among the ports
  // the process holds until Close (port 0: none).
  struct HeldPort {
    uint32_t ip = 0;  // host order
    uint16_t port = 0;
    bool shared = false;  // SO_REUSEADDR was set
  } held;

  OrvaneStatus WaitReadable();
  OrvaneStatus ReceiveDatagram(void* buffer, int& length, sockaddr_in* from);
};
