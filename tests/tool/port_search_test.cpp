// The free-port search of BerkeleySocket, bind by bind, inside a network
// namespace of the test's own where no other process holds a port. Every
// test binds its sockets to an address of its own (127.0.0.0/8 is local on
// the loopback interface), so that what one test holds does not decide the
// ports of another.
#include "BerkeleySocket.h"
#include "NetnsLab.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr uint16_t FirstCandidate = 0xC000;
constexpr uint16_t LastCandidate = 0xFFFE;
constexpr uint32_t Candidates = LastCandidate - FirstCandidate + 1;

// Records the port of every bind the search tries; ports that refuse()
// names fail as if another socket held them.
class ProbeSocket : public BerkeleySocket {
public:
  explicit ProbeSocket(bool (*refuse)(uint16_t) = nullptr)
      : BerkeleySocket(nullptr, 0, 0, created), refuse(refuse) {}

  OrvaneStatus BindExact(uint16_t port, uint32_t ip) override {
    tried.push_back(port);
    if (refuse != nullptr && refuse(port)) return StatusSocketError;
    return BerkeleySocket::BindExact(port, ip);
  }
  uint16_t Port() {
    OrvaneStatus portStatus = 0;
    return GetLocalPort(portStatus);
  }

  std::vector<uint16_t> tried;

private:
  static OrvaneStatus created;
  bool (*refuse)(uint16_t);
};

class PortSearchTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!netnslab::Available()) GTEST_SKIP() << "needs root and network namespaces";
    lab.reset(new netnslab::Lab(KILNSET_TEST_SOURCE_DIR));
    lab->Enter(lab->Namespace("ports"));
  }
  void TearDown() override {
    if (lab) lab->Leave();
    lab.reset();
  }

  std::unique_ptr<netnslab::Lab> lab;
};

// One socket after the other on a free address: the first gets 0xC001,
// each further one the next port, and each tries that one port only: the
// ports that the process holds below it are passed over without a try.
TEST_F(PortSearchTest, SocketsTakeConsecutivePortsWithOneTryEach) {
  const uint32_t ip = 0x7F000002;
  const int count = 600;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < static_cast<rlim_t>(count + 100)) {
    limit.rlim_cur = std::min<rlim_t>(count + 100, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::vector<std::unique_ptr<ProbeSocket>> sockets;
  size_t tries = 0;
  for (int k = 0; k < count; ++k) {
    sockets.emplace_back(new ProbeSocket());
    ProbeSocket& socket = *sockets.back();
    ASSERT_EQ(socket.Bind(0, ip), StatusSuccess) << k;
    ASSERT_EQ(socket.Port(), 0xC001 + k);
    tries += socket.tried.size();
  }
  EXPECT_EQ(tries, static_cast<size_t>(count));

  // Ports held on another address do not count.
  ProbeSocket other;
  ASSERT_EQ(other.Bind(0, 0x7F000003), StatusSuccess);
  EXPECT_EQ(other.Port(), 0xC001);
  EXPECT_EQ(other.tried, std::vector<uint16_t>{0xC001});
}

OrvaneStatus ProbeSocket::created = 0;

bool BelowLast(uint16_t port) { return port < LastCandidate; }
bool Every(uint16_t) { return true; }

// A socket of another process (bound by the system call, not through the
// search) on ip:port.
int Foreign(uint32_t ip, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(ip);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The search gives the lowest free port after the first candidate, whatever
// was bound or given back before: a port given back below others is found
// again, and the first candidate is never bound, also after the last one.
TEST_F(PortSearchTest, LowestFreePortAfterTheFirstCandidate) {
  const uint32_t ip = 0x7F000004;
  std::vector<std::unique_ptr<ProbeSocket>> sockets;
  for (int k = 0; k < 5; ++k) {
    sockets.emplace_back(new ProbeSocket());
    ASSERT_EQ(sockets.back()->Bind(0, ip), StatusSuccess);
  }
  sockets[1].reset();  // gives back 0xC002
  ProbeSocket again;
  ASSERT_EQ(again.Bind(0, ip), StatusSuccess);
  EXPECT_EQ(again.Port(), 0xC002);
  EXPECT_EQ(again.tried, std::vector<uint16_t>{0xC002});
  ProbeSocket next;
  ASSERT_EQ(next.Bind(0, ip), StatusSuccess);
  EXPECT_EQ(next.Port(), 0xC006);

  const uint32_t other = 0x7F000014;
  ProbeSocket top(BelowLast);
  ASSERT_EQ(top.Bind(0, other), StatusSuccess);
  ASSERT_EQ(top.Port(), LastCandidate);
  ProbeSocket after;
  ASSERT_EQ(after.Bind(0, other), StatusSuccess);
  EXPECT_EQ(after.Port(), FirstCandidate + 1);
  EXPECT_EQ(after.tried, std::vector<uint16_t>{FirstCandidate + 1});
}

// Ports that other processes hold are tried and passed; a socket on the
// wildcard address holds its port on every address, and a search on the
// wildcard address passes over a port held on any address.
TEST_F(PortSearchTest, PortsHeldElsewhereAreTried) {
  const uint32_t ip = 0x7F000006;
  const int foreign = Foreign(ip, 0xC001);
  ASSERT_GE(foreign, 0);
  ProbeSocket first;
  ASSERT_EQ(first.Bind(0, ip), StatusSuccess);
  EXPECT_EQ(first.Port(), 0xC002);
  EXPECT_EQ(first.tried, (std::vector<uint16_t>{0xC001, 0xC002}));
  close(foreign);

  ProbeSocket wildcard;
  ASSERT_EQ(wildcard.Bind(0, 0), StatusSuccess);
  EXPECT_EQ(wildcard.Port(), 0xC001);  // 0xC002 is held on ip, 0xC001 free again
  ProbeSocket second;
  ASSERT_EQ(second.Bind(0, ip), StatusSuccess);
  EXPECT_EQ(second.Port(), 0xC003);
  EXPECT_EQ(second.tried, std::vector<uint16_t>{0xC003});
  ProbeSocket any;
  ASSERT_EQ(any.Bind(0, 0), StatusSuccess);
  EXPECT_EQ(any.Port(), 0xC004);
  EXPECT_EQ(any.tried, std::vector<uint16_t>{0xC004});
}

// When no candidate binds, every candidate after the first that the process
// does not hold itself is tried once, and the socket is left fresh and
// unbound.
TEST_F(PortSearchTest, FailedSearchTriesEveryCandidateOnce) {
  const uint32_t ip = 0x7F000005;
  std::vector<std::unique_ptr<ProbeSocket>> sockets;
  for (int k = 0; k < 3; ++k) {
    sockets.emplace_back(new ProbeSocket());
    ASSERT_EQ(sockets.back()->Bind(0, ip), StatusSuccess);
  }
  ProbeSocket none(Every);
  EXPECT_EQ(none.Bind(0, ip), StatusSocketError);
  EXPECT_GE(none.GetHandle(), 0);
  EXPECT_EQ(none.tried.size(), Candidates - 1 - 3);
  EXPECT_EQ(std::set<uint16_t>(none.tried.begin(), none.tried.end()).size(), Candidates - 1 - 3);
  EXPECT_EQ(none.tried.front(), 0xC004);
  EXPECT_EQ(none.tried.back(), LastCandidate);
  EXPECT_EQ(none.GetLocalAddress(), 0u);

  sockets[0].reset();
  ProbeSocket again;
  ASSERT_EQ(again.Bind(0, ip), StatusSuccess);
  EXPECT_EQ(again.Port(), 0xC001);
}

}  // namespace
