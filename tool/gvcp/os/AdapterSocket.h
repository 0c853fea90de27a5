// The UDP socket of an adapter's address entries and of FORCEIP. Bound to
// one adapter address like any BerkeleySocket, it also listens on its port
// for datagrams sent to the limited broadcast address on that adapter: a
// camera outside the adapter's network answers discovery and FORCEIP by
// broadcast, and Linux does not hand those to a socket bound to a unicast
// address. Sends go out from the bound address (and so its adapter). When
// both hold datagrams, a receive takes them in turn.
#pragma once

#include "BerkeleySocket.h"

#include <string>

class AdapterSocket : public BerkeleySocket {
public:
  AdapterSocket(const char* remoteAddress, uint16_t port, uint32_t receiveBufferSize,
                OrvaneStatus& status, const std::string& deviceName);
  ~AdapterSocket() override;

  OrvaneStatus BindExact(uint16_t port, uint32_t ip) override;
  void Close() override;
  OrvaneStatus ReceiveFrom(void* buffer, int& length, char* text, uint32_t textSize,
                           uint32_t& port) override;
  OrvaneStatus Receive(void* buffer, int& length) override;

  // The broadcast listener's descriptor (-1 when there is none).
  int GetBroadcastHandle() const { return broadcastHandle; }

  // Makes receives fail, for the tests of how a failed receive is reported
  // (nothing from outside makes a receive of an unconnected UDP socket
  // fail): fault, when set, is asked with the socket's descriptor at the
  // start of every receive; 0 lets the receive go on, an errno makes it fail
  // at once (StatusSocketError) with errno set to it. Null, as the program
  // leaves it, removes it.
  using ReceiveFault = int (*)(int descriptor);
  static void SetReceiveFault(ReceiveFault fault);

private:
  void OpenBroadcastListener(uint16_t localPort);
  void CloseBroadcastListener();
  OrvaneStatus ReceiveEither(void* buffer, int& length, sockaddr_in& from);
  // The fault's errno for this socket (0 when none is set or it lets the
  // receive go on).
  int Fault() const;

  std::string deviceName;
  int broadcastHandle = -1;
  // Which of the two is read first when both hold datagrams: they take turns.
  bool broadcastFirst = false;
};
