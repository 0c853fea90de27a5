// BerkeleySocket on loopback, and the port registry it uses.
#include "BerkeleySocket.h"
#include "LogCapture.h"
#include "PortRegistry.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t Loopback = 0x7F000001;

TEST(BerkeleySocket, ConstructionAndRemoteAddress) {
  OrvaneStatus status = 0;
  BerkeleySocket ok("127.0.0.1", 3956, 0, status);
  EXPECT_EQ(status, StatusSuccess);
  EXPECT_GE(ok.GetHandle(), 0);
  EXPECT_EQ(ok.GetPort(), 3956);

  // A malformed address is reported through status, yet the object stays usable: a valid address
  // can be set afterwards.
  BerkeleySocket bad("not an address", 3956, 0, status);
  EXPECT_EQ(status, StatusSocketError);
  EXPECT_EQ(bad.SetRemoteAddress("10.0.0.300"), StatusSocketError);
  EXPECT_EQ(bad.SetRemoteAddress("10.0.0.3"), StatusSuccess);
  // The setter returns the port in network order; on a little-endian machine 0x1234 comes back as
  // 0x3412.
  EXPECT_EQ(bad.SetRemotePort(0x1234), htons(0x1234));
  EXPECT_EQ(bad.GetPort(), 3956);  // the constructor's port is kept

  // A null remote address is no error, unlike a malformed one.
  BerkeleySocket withBuffer(nullptr, 3956, 2097152, status);
  EXPECT_EQ(status, StatusSuccess);
}

// Linux reports twice the size that was set, so a granted 2097152 reads back as 4194304. That is
// why the tests compare with "at least". If the query fails, -1 is returned and the test goes on.
int ReceiveBufferOf(int descriptor) {
  int size = -1;
  socklen_t length = sizeof size;
  EXPECT_EQ(getsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &size, &length), 0);
  return size;
}

// The stack's 2 MiB receive buffer is granted beyond the system's default cap
// when the process may raise it (the tool runs as root).
TEST(BerkeleySocket, ReceiveBufferOfTheRequestedSize) {
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(probe, 0);
  const int wanted = 2097152;
  // Forcing the size needs a privilege, so this call doubles as the test for it. It changes the
  // probe's own buffer, hence the second, untouched socket for the default size.
  const bool privileged = setsockopt(probe, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) == 0;
  const int systemDefault = socket(AF_INET, SOCK_DGRAM, 0);
  const int defaultSize = ReceiveBufferOf(systemDefault);
  close(systemDefault);
  close(probe);
  // The skip returns from the test, so both descriptors are closed before it.
  if (!privileged) GTEST_SKIP() << "no privilege to raise the receive buffer";

  OrvaneStatus status = 0;
  BerkeleySocket stackSized(nullptr, 3956, 2097152, status);
  ASSERT_EQ(status, StatusSuccess);
  EXPECT_GE(ReceiveBufferOf(stackSized.GetHandle()), 2097152);
  // The free-port search re-creates the socket and sets the size again.
  ASSERT_EQ(stackSized.Bind(0, Loopback), StatusSuccess);
  EXPECT_GE(ReceiveBufferOf(stackSized.GetHandle()), 2097152);

  // A requested size of 0 leaves the system's default in place.
  BerkeleySocket systemSized(nullptr, 3956, 0, status);
  EXPECT_EQ(ReceiveBufferOf(systemSized.GetHandle()), defaultSize);

  // With the descriptor gone, setting the size has its own status, different from the one a closed
  // socket gives for sending.
  stackSized.Close();
  EXPECT_EQ(stackSized.SetReceiveBufferSize(2097152), StatusBufferOrIndex);
}

TEST(BerkeleySocket, TimeoutIsKeptInSecondsAndMicroseconds) {
  OrvaneStatus status = 0;
  BerkeleySocket socket(nullptr, 0, 0, status);
  // Starts at a value no time-out has, so a getter that writes nothing is noticed.
  int ms = -1;
  socket.GetTimeout(ms);
  EXPECT_EQ(ms, 500);  // the stack's default reply time-out
  // The values lie on both sides of the one-second split: 999 is 0 s and 999000 us, 1000 is 1 s
  // and 0 us, 1500 is 1 s and 500000 us.
  for (int value : {1500, 0, 999, 1000, 2000000}) {
    EXPECT_EQ(socket.SetTimeout(value), StatusSuccess);
    socket.GetTimeout(ms);
    EXPECT_EQ(ms, value);
  }
}

TEST(BerkeleySocket, FreePortSearchSkipsTheFirstCandidateAndRegisteredPorts) {
  OrvaneStatus status = 0;
  BerkeleySocket first(nullptr, 0, 0, status);
  ASSERT_EQ(first.Bind(0, Loopback), StatusSuccess);
  const uint16_t port = first.GetLocalPort(status);
  ASSERT_EQ(status, StatusSuccess);
  // The comparison is strict because the search passes over 0xC000 itself: valid results run from
  // 49153 to 65534.
  EXPECT_GT(port, 0xC000);
  EXPECT_LT(port, 0xFFFF);
  EXPECT_FALSE(Orvkit::IsUsedPort(Loopback, port));  // unshared: not registered

  // A registered pair is passed over.
  BerkeleySocket probe(nullptr, 0, 0, status);
  // While first holds its port, this finds a port the search would hand out next. Closing the
  // probe frees it in the system, so the registry entry alone is left to keep the next socket away
  // from it.
  ASSERT_EQ(probe.Bind(0, Loopback), StatusSuccess);
  const uint16_t next = probe.GetLocalPort(status);
  probe.Close();
  Orvkit::AddUsedPort(Loopback, next);
  BerkeleySocket skipping(nullptr, 0, 0, status);
  ASSERT_EQ(skipping.Bind(0, Loopback), StatusSuccess);
  EXPECT_NE(skipping.GetLocalPort(status), next);
  // The registry outlives the sockets of this test; a leftover entry would change later searches.
  Orvkit::RemoveUsedPort(Loopback, next);
}

TEST(BerkeleySocket, UnsharedSocketHoldsItsPortAlone) {
  OrvaneStatus status = 0;
  BerkeleySocket owner(nullptr, 0, 0, status);
  ASSERT_EQ(owner.Bind(0, Loopback), StatusSuccess);
  const uint16_t port = owner.GetLocalPort(status);
  BerkeleySocket other(nullptr, 0, 0, status);
  // Linux lets two UDP sockets share a port when both have set address reuse. The owner has not,
  // so the newcomer's setting does not help it.
  ASSERT_EQ(other.SetReuseAddress(true), StatusSuccess);
  EXPECT_EQ(other.BindExact(port, Loopback), StatusSocketError);
}

TEST(BerkeleySocket, GetLocalPortBindsAnUnboundSocket) {
  OrvaneStatus status = 0;
  BerkeleySocket socket(nullptr, 0, 0, status);
  // No Bind comes first: asking for the port runs the search itself. The second call has to report
  // that port and not search again.
  const uint16_t port = socket.GetLocalPort(status);
  EXPECT_EQ(status, StatusSuccess);
  EXPECT_GT(port, 0xC000);
  EXPECT_EQ(socket.GetLocalPort(status), port);  // asked again: the same port
}

TEST(BerkeleySocket, SendAndReceiveOnLoopback) {
  OrvaneStatus status = 0;
  BerkeleySocket receiver(nullptr, 0, 0, status);
  ASSERT_EQ(receiver.Bind(0, Loopback), StatusSuccess);
  const uint16_t port = receiver.GetLocalPort(status);
  // Loopback delivers at once; the 10 seconds merely bound the wait when something is broken.
  receiver.SetTimeout(10000);

  BerkeleySocket sender("127.0.0.1", port, 0, status);
  ASSERT_EQ(status, StatusSuccess);
  // Bound explicitly so that the sender's port is known before the receiver reports it.
  ASSERT_EQ(sender.Bind(0, Loopback), StatusSuccess);
  const uint16_t senderPort = sender.GetLocalPort(status);

  const char hello[] = "hello";
  ASSERT_EQ(sender.Send(hello, 5), StatusSuccess);
  char buffer[64] = {};
  char text[16] = {};
  uint32_t fromPort = 0;
  // length goes in as the buffer's capacity and comes out as the datagram's size. It must be set
  // again before the next receive, which would otherwise see a capacity of 5.
  int length = sizeof buffer;
  ASSERT_EQ(receiver.ReceiveFrom(buffer, length, text, sizeof text, fromPort), StatusSuccess);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_STREQ(text, "127.0.0.1");
  EXPECT_EQ(fromPort, senderPort);

  // SendTo names its target in the call, while Send used the address and port given to the
  // constructor.
  ASSERT_EQ(sender.SendTo("abc", 3, Loopback, port), StatusSuccess);
  length = sizeof buffer;
  ASSERT_EQ(receiver.Receive(buffer, length), StatusSuccess);
  EXPECT_EQ(length, 3);
}

TEST(BerkeleySocket, DatagramLargerThanTheBufferIsAnError) {
  OrvaneStatus status = 0;
  BerkeleySocket receiver(nullptr, 0, 0, status);
  ASSERT_EQ(receiver.Bind(0, Loopback), StatusSuccess);
  const uint16_t port = receiver.GetLocalPort(status);
  receiver.SetTimeout(10000);
  BerkeleySocket sender(nullptr, 0, 0, status);
  // 600 bytes do not fit the 576-byte buffer below. UDP drops the excess, so a cut datagram has to
  // be reported as an error, not passed on as a short success.
  std::vector<char> big(600, 'x');
  ASSERT_EQ(sender.SendTo(big.data(), static_cast<int>(big.size()), Loopback, port), StatusSuccess);
  // Queued behind the large one to show that the error uses up just that datagram.
  ASSERT_EQ(sender.SendTo("ok", 2, Loopback, port), StatusSuccess);
  char buffer[576];
  int length = sizeof buffer;
  EXPECT_EQ(receiver.Receive(buffer, length), StatusSocketError);
  length = sizeof buffer;  // the next datagram is whole again
  ASSERT_EQ(receiver.Receive(buffer, length), StatusSuccess);
  EXPECT_EQ(length, 2);
  // The boundary case: a buffer filled to its last byte must not be mistaken for a cut datagram.
  length = 2;  // exactly fitting is fine
  ASSERT_EQ(sender.SendTo("ok", 2, Loopback, port), StatusSuccess);
  EXPECT_EQ(receiver.Receive(buffer, length), StatusSuccess);

  // ReceiveFrom reports the error too, and says whose datagram it was.
  ASSERT_EQ(sender.SendTo(big.data(), static_cast<int>(big.size()), Loopback, port), StatusSuccess);
  // The sender was not bound by hand. Its port is read after sending and must be the one the
  // datagrams left from.
  const uint16_t senderPort = sender.GetLocalPort(status);
  char text[22] = {};
  uint32_t fromPort = 0;
  length = sizeof buffer;
  EXPECT_EQ(receiver.ReceiveFrom(buffer, length, text, sizeof text, fromPort), StatusSocketError);
  EXPECT_STREQ(text, "127.0.0.1");
  EXPECT_EQ(fromPort, senderPort);
}

TEST(BerkeleySocket, ReceiveTimesOut) {
  OrvaneStatus status = 0;
  BerkeleySocket socket(nullptr, 0, 0, status);
  ASSERT_EQ(socket.Bind(0, Loopback), StatusSuccess);
  // Zero means look once and return; it must not turn into waiting forever.
  socket.SetTimeout(0);
  char buffer[16];
  int length = sizeof buffer;
  EXPECT_EQ(socket.Receive(buffer, length), StatusTimeout);
  socket.SetTimeout(50);
  length = sizeof buffer;
  EXPECT_EQ(socket.Receive(buffer, length), StatusTimeout);
}

TEST(BerkeleySocket, BroadcastSwitchIsOnOnlyWhileSending) {
  OrvaneStatus status = 0;
  BerkeleySocket receiver(nullptr, 0, 0, status);
  ASSERT_EQ(receiver.Bind(0, Loopback), StatusSuccess);
  const uint16_t port = receiver.GetLocalPort(status);
  receiver.SetTimeout(10000);

  // The constructor supplies the destination port and SendBroadcast the address. Loopback stands
  // in for a broadcast address so that the datagram stays on this machine.
  BerkeleySocket sender(nullptr, port, 0, status);  // empty remote: port only for broadcast
  ASSERT_EQ(sender.SendBroadcast(Loopback, "b", 1), StatusSuccess);
  // Starts at -1 so that the 0 expected below must come from the socket.
  int on = -1;
  socklen_t size = sizeof on;
  ASSERT_EQ(getsockopt(sender.GetHandle(), SOL_SOCKET, SO_BROADCAST, &on, &size), 0);
  EXPECT_EQ(on, 0);
  char buffer[8];
  int length = sizeof buffer;
  EXPECT_EQ(receiver.Receive(buffer, length), StatusSuccess);
  EXPECT_EQ(length, 1);

  // More than the 65507 bytes an IPv4 UDP datagram can carry, so the send has to fail, with a
  // status of its own.
  std::vector<char> huge(70000, 'x');
  EXPECT_EQ(sender.SendBroadcast(Loopback, huge.data(), static_cast<int>(huge.size())), StatusMessageTooLarge);
}

TEST(BerkeleySocket, ClosedSocket) {
  OrvaneStatus status = 0;
  BerkeleySocket socket("127.0.0.1", 9, 0, status);
  socket.Close();
  socket.Close();  // again: no effect
  EXPECT_EQ(socket.GetHandle(), -1);
  EXPECT_EQ(socket.Send("x", 1), StatusNoSocket);
  EXPECT_EQ(socket.SendTo("x", 1, Loopback, 9), StatusNoSocket);
  // The status differs by call: broadcasting fails at the socket option, before any sending, and
  // Receive below reports a general socket error. Callers cannot test for StatusNoSocket alone.
  EXPECT_EQ(socket.SendBroadcast(Loopback, "x", 1), StatusSocketOption);
  char buffer[4];
  int length = sizeof buffer;
  EXPECT_EQ(socket.Receive(buffer, length), StatusSocketError);
  // Closing is not final: Recreate gives the same object a new descriptor.
  EXPECT_EQ(socket.Recreate(), StatusSuccess);
  EXPECT_GE(socket.GetHandle(), 0);
}

TEST(BerkeleySocket, MulticastGroupRange) {
  OrvaneStatus status = 0;
  BerkeleySocket socket(nullptr, 0, 0, status);
  EXPECT_EQ(socket.JoinMulticast(0, 0xE0000000, Loopback), StatusInvalidParameter);
  EXPECT_EQ(socket.JoinMulticast(0, 0xF0000000, Loopback), StatusInvalidParameter);
  EXPECT_FALSE(socket.IsMulticast());  // nothing changed

  // From here on the socket binds as shared, searching from 0xE800, and
  // registers its port. The membership itself may be refused on a machine
  // without a multicast route.
  const OrvaneStatus joined = socket.JoinMulticast(0, 0xEFFFFFFF, Loopback);
  EXPECT_NE(joined, StatusInvalidParameter);
  // Holds even when the system refused the membership, so the flag tells how the socket is bound,
  // not that the group was joined.
  EXPECT_TRUE(socket.IsMulticast());
  sockaddr_in address{};
  socklen_t size = sizeof address;
  // Asks the system directly, because GetLocalPort would bind an unbound socket and so hide a join
  // that had not bound it.
  ASSERT_EQ(getsockname(socket.GetHandle(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  const uint16_t port = ntohs(address.sin_port);
  EXPECT_GT(port, 0xE800);
  // The pair is registered under address 0, not under Loopback, and has to be removed under the
  // same address.
  EXPECT_TRUE(Orvkit::IsUsedPort(0, port));
  Orvkit::RemoveUsedPort(0, port);
}

TEST(PortRegistry, PairsAreCountedAndRemovedOneAtATime) {
  const uint32_t a = 0xC0A8010A, b = 0xC0A8010B;
  Orvkit::AddUsedPort(a, 700);
  Orvkit::AddUsedPort(a, 700);
  EXPECT_TRUE(Orvkit::IsUsedPort(a, 700));
  EXPECT_FALSE(Orvkit::IsUsedPort(b, 700));  // another address is another pair
  EXPECT_FALSE(Orvkit::IsUsedPort(a, 701));
  // Two adds need two removes, so one of two sockets sharing a port can go without freeing the
  // pair for the other.
  Orvkit::RemoveUsedPort(a, 700);
  EXPECT_TRUE(Orvkit::IsUsedPort(a, 700));
  Orvkit::RemoveUsedPort(a, 700);
  EXPECT_FALSE(Orvkit::IsUsedPort(a, 700));
  Orvkit::RemoveUsedPort(a, 700);  // not registered: nothing happens
  EXPECT_FALSE(Orvkit::IsUsedPort(a, 700));
}

TEST(PortRegistry, LogsAddingAndRemoving) {
  if (!LogCapture::Available()) GTEST_SKIP() << "logging library not found next to the test";
  LogCapture capture;
  Orvkit::AddUsedPort(0xC0A8010A, 700);
  // The address is written from its highest byte down: C0, A8, 01, 0A gives 192.168.1.10.
  EXPECT_TRUE(capture.Has("Orvkit", "Orvkit::AddUsedPort", "Add used port 192.168.1.10 @ 700"));
  Orvkit::RemoveUsedPort(0xC0A8010A, 700);
  EXPECT_TRUE(capture.Has("Orvkit", "Orvkit::RemoveUsedPort", "Remove used port 192.168.1.10 @ 700"));
  // Empties the capture so that the last check sees just what the second removal logs.
  capture.Clear();
  Orvkit::RemoveUsedPort(0xC0A8010A, 700);  // nothing to remove: nothing logged
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(PortRegistry, WideToAnsi) {
  // The result is allocated even for empty text, and the caller releases it with free, not delete.
  char* empty = Orvkit::WideToAnsi(L"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
  std::free(empty);
  char* text = Orvkit::WideToAnsi(L"eth0 adapter");
  EXPECT_STREQ(text, "eth0 adapter");
  std::free(text);
  // The escape takes exactly four digits, so b is a character of its own. The checks pin the first
  // and last characters and leave open what replaces the accent.
  char* odd = Orvkit::WideToAnsi(L"a\u00e9b");  // the C locale lacks the accent
  EXPECT_EQ(odd[0], 'a');
  EXPECT_EQ(odd[std::strlen(odd) - 1], 'b');
  std::free(odd);
}

}  // namespace
