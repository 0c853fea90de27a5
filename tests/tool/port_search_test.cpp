// The free-port search of BerkeleySocket, bind by bind, inside a network
// namespace of the test's own where no other process holds a port. Every
// test binds its sockets to an address of its own (127.0.0.0/8 is local on
// the loopback interface), as the search goes on where it stopped for that
// address.
#include "BerkeleySocket.h"
#include "NetnsLab.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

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
// each further one the next port, and each tries that one port only (a
// search from the bottom of the range would try all the ports before it).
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

  // Another address has a search of its own.
  ProbeSocket other;
  ASSERT_EQ(other.Bind(0, 0x7F000003), StatusSuccess);
  EXPECT_EQ(other.Port(), 0xC001);
  EXPECT_EQ(other.tried, std::vector<uint16_t>{0xC001});
}

OrvaneStatus ProbeSocket::created = 0;

bool BelowLast(uint16_t port) { return port < LastCandidate; }
bool Every(uint16_t) { return true; }

// After the last candidate the search goes on from the first: ports that
// were given back below the one found last are found again.
TEST_F(PortSearchTest, SearchWrapsRound) {
  const uint32_t ip = 0x7F000004;
  ProbeSocket top(BelowLast);
  ASSERT_EQ(top.Bind(0, ip), StatusSuccess);
  ASSERT_EQ(top.Port(), LastCandidate);

  ProbeSocket next;
  ASSERT_EQ(next.Bind(0, ip), StatusSuccess);
  EXPECT_EQ(next.Port(), FirstCandidate);
  EXPECT_EQ(next.tried, std::vector<uint16_t>{FirstCandidate});

  ProbeSocket after;
  ASSERT_EQ(after.Bind(0, ip), StatusSuccess);
  EXPECT_EQ(after.Port(), FirstCandidate + 1);
}

// When no candidate binds, every one but the first visited is tried once,
// round the whole range, and the socket is left fresh and unbound; the
// next search starts where the last successful one stopped.
TEST_F(PortSearchTest, FailedSearchTriesEveryCandidateOnce) {
  const uint32_t ip = 0x7F000005;
  for (int k = 0; k < 3; ++k) {
    ProbeSocket socket;
    ASSERT_EQ(socket.Bind(0, ip), StatusSuccess);
  }
  ProbeSocket none(Every);
  EXPECT_EQ(none.Bind(0, ip), StatusSocketError);
  EXPECT_GE(none.GetHandle(), 0);
  EXPECT_EQ(none.tried.size(), Candidates - 1);
  EXPECT_EQ(std::set<uint16_t>(none.tried.begin(), none.tried.end()).size(), Candidates - 1);
  EXPECT_EQ(none.tried.front(), 0xC004);  // after 0xC003, found last
  EXPECT_EQ(none.tried.back(), 0xC002);

  ProbeSocket again;
  ASSERT_EQ(again.Bind(0, ip), StatusSuccess);
  EXPECT_EQ(again.Port(), 0xC004);
}

}  // namespace
