// What FORCEIP's checks take from discovery answers (ForceIPCheck), and the
// emptying of a socket before a discovery, which a stream cannot hold.
#include "BerkeleySocket.h"
#include "Clock.h"
#include "ForceIPCheck.h"
#include "OrvaneInterface.h"
#include "OrvanePacket.h"
#include "Defaults.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

uint32_t Ip(const char* text) {
  uint32_t value = 0;
  Orvkit::IpFromString(text, value);
  return value;
}

void PutU32(std::vector<uint8_t>& bytes, int offset, uint32_t value) {
  bytes[offset] = static_cast<uint8_t>(value >> 24);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 16);
  bytes[offset + 2] = static_cast<uint8_t>(value >> 8);
  bytes[offset + 3] = static_cast<uint8_t>(value);
}

// The camera's MAC in wire order, and as FORCEIP takes it (last byte first).
const uint8_t Wire[6] = {0x02, 0x00, 0x00, 0x00, 0x27, 0x01};
const uint8_t Forced[6] = {0x01, 0x27, 0x00, 0x00, 0x00, 0x02};

// A discovery acknowledge with request id id, from a device with mac (wire
// order) announcing ip/mask/gateway.
std::vector<uint8_t> Answer(uint16_t id, const uint8_t mac[6], const char* ip,
                            const char* mask = "255.255.255.0", const char* gateway = "0.0.0.0") {
  std::vector<uint8_t> bytes(256, 0);
  bytes[2] = GvcpDiscoveryAck >> 8;
  bytes[3] = GvcpDiscoveryAck & 0xFF;
  bytes[5] = 248;
  bytes[6] = static_cast<uint8_t>(id >> 8);
  bytes[7] = static_cast<uint8_t>(id);
  for (int i = 0; i < 6; ++i) bytes[DiscoveryAckOffset::MacHigh + i] = mac[i];
  PutU32(bytes, DiscoveryAckOffset::CurrentIp, Ip(ip));
  PutU32(bytes, DiscoveryAckOffset::CurrentSubnet, Ip(mask));
  PutU32(bytes, DiscoveryAckOffset::DefaultGateway, Ip(gateway));
  return bytes;
}

class CheckTest : public ::testing::Test {
protected:
  CheckTest() : check(Forced, Ip("192.168.50.40"), Ip("255.255.255.0"), 0) {}
  bool Offer(const std::vector<uint8_t>& answer, const char* sender) {
    return check.Offer(answer.data(), static_cast<int>(answer.size()), Ip(sender));
  }
  ForceIPCheck::Answer Classify(const std::vector<uint8_t>& answer, const char* sender) {
    return check.Classify(answer.data(), static_cast<int>(answer.size()), Ip(sender));
  }
  ForceIPCheck check;
};

TEST_F(CheckTest, AnAnswerToAnyCheckOfTheExchangeCounts) {
  check.Sent(7);
  check.Sent(8);
  check.Sent(9);
  check.StartWindow();
  // The camera answered the check before this one late: it is taken.
  EXPECT_TRUE(Offer(Answer(8, Wire, "192.168.50.40"), "192.168.50.40"));
  EXPECT_TRUE(check.Seen());
  EXPECT_TRUE(check.Confirmed());
  EXPECT_EQ(Classify(Answer(7, Wire, "192.168.50.40"), "192.168.50.40"), ForceIPCheck::Answer::Confirms);
  EXPECT_EQ(Classify(Answer(9, Wire, "192.168.50.40"), "192.168.50.40"), ForceIPCheck::Answer::Confirms);
}

TEST_F(CheckTest, AnswersOfOtherDiscoveriesAreIgnored) {
  // Before any check, nothing counts; then only the exchange's own ids,
  // never one that an earlier exchange or another socket used.
  EXPECT_EQ(Classify(Answer(8, Wire, "192.168.50.40"), "192.168.50.40"), ForceIPCheck::Answer::Ignored);
  check.Sent(8);
  check.StartWindow();
  for (uint16_t id : {0, 7, 9, 0xFFFF}) {
    EXPECT_FALSE(Offer(Answer(id, Wire, "192.168.50.40"), "192.168.50.40")) << id;
  }
  EXPECT_FALSE(check.Seen());
  EXPECT_FALSE(check.Confirmed());
}

TEST_F(CheckTest, OnlyTheCamerasMacFromTheAddressItAnnounces) {
  check.Sent(8);
  check.StartWindow();
  const uint8_t other[6] = {0x02, 0x00, 0x00, 0x00, 0x27, 0x02};
  EXPECT_EQ(Classify(Answer(8, other, "192.168.50.40"), "192.168.50.40"), ForceIPCheck::Answer::Ignored);
  // The new configuration announced by another sender: a forgery.
  EXPECT_EQ(Classify(Answer(8, Wire, "192.168.50.40"), "192.168.50.250"), ForceIPCheck::Answer::Ignored);
  // Not a discovery acknowledge at all, or cut short.
  std::vector<uint8_t> wrongCode = Answer(8, Wire, "192.168.50.40");
  wrongCode[3] = GvcpForceIPAck & 0xFF;
  EXPECT_EQ(Classify(wrongCode, "192.168.50.40"), ForceIPCheck::Answer::Ignored);
  std::vector<uint8_t> cut = Answer(8, Wire, "192.168.50.40");
  cut.resize(DiscoveryAckMinSize - 1);
  EXPECT_EQ(Classify(cut, "192.168.50.40"), ForceIPCheck::Answer::Ignored);
  std::vector<uint8_t> failed = Answer(8, Wire, "192.168.50.40");
  failed[0] = 0x80;
  failed[1] = 0x06;
  EXPECT_EQ(Classify(failed, "192.168.50.40"), ForceIPCheck::Answer::Ignored);
  EXPECT_FALSE(check.Seen());
}

TEST_F(CheckTest, AnAnswerThatDoesNotConfirmDecidesNothing) {
  check.Sent(8);
  check.StartWindow();
  // Another host with the camera's MAC, announcing its own address; the
  // camera itself still at its old address, or with another mask or gateway.
  EXPECT_FALSE(Offer(Answer(8, Wire, "192.168.50.250"), "192.168.50.250"));
  EXPECT_FALSE(Offer(Answer(8, Wire, "10.1.1.5"), "10.1.1.5"));
  EXPECT_FALSE(Offer(Answer(8, Wire, "192.168.50.40", "255.255.0.0"), "192.168.50.40"));
  EXPECT_FALSE(Offer(Answer(8, Wire, "192.168.50.40", "255.255.255.0", "192.168.50.1"), "192.168.50.40"));
  EXPECT_TRUE(check.Seen());
  EXPECT_FALSE(check.Confirmed());
  EXPECT_TRUE(check.Confirmation().empty());
  // The camera's confirmation, later in the same window, ends it.
  const std::vector<uint8_t> confirming = Answer(8, Wire, "192.168.50.40");
  EXPECT_TRUE(Offer(confirming, "192.168.50.40"));
  EXPECT_TRUE(check.Seen());
  EXPECT_TRUE(check.Confirmed());
  EXPECT_EQ(check.Confirmation(), confirming);
}

TEST_F(CheckTest, EachWindowStartsAfresh) {
  check.Sent(8);
  check.StartWindow();
  EXPECT_TRUE(Offer(Answer(8, Wire, "192.168.50.40"), "192.168.50.40"));
  check.Sent(9);
  check.StartWindow();
  EXPECT_FALSE(check.Seen());
  EXPECT_FALSE(check.Confirmed());
  // The last confirmation of the exchange is kept.
  EXPECT_FALSE(check.Confirmation().empty());
}

// A socket on which a datagram is always waiting.
class EndlessSocket : public BerkeleySocket {
public:
  explicit EndlessSocket(OrvaneStatus& status) : BerkeleySocket("", GvcpPort, 0, status) {}
  OrvaneStatus Receive(void*, int& length) override {
    ++receives;
    length = 8;
    return StatusSuccess;
  }
  long receives = 0;
};

TEST(DrainTest, AStreamCannotHoldTheEmptying) {
  OrvaneStatus status = StatusSuccess;
  EndlessSocket socket(status);
  const double start = GetTickMs();
  EXPECT_FALSE(DrainSocket(socket, start + 50));
  const double took = GetTickMs() - start;
  EXPECT_GE(took, 50);
  EXPECT_LT(took, 5000);
  EXPECT_GT(socket.receives, 0);
}

TEST(DrainTest, AnEmptySocketIsDoneAtOnce) {
  OrvaneStatus status = StatusSuccess;
  BerkeleySocket socket("", GvcpPort, 0, status);
  ASSERT_EQ(socket.Bind(0, Ip("127.0.0.1")), StatusSuccess);
  const double start = GetTickMs();
  EXPECT_TRUE(DrainSocket(socket, start + 60000));
  EXPECT_LT(GetTickMs() - start, 5000);
}

}  // namespace
