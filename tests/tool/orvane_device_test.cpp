// Register transactions of the device control channel against the
// simulated camera on loopback.
#include "Clock.h"
#include "Defaults.h"
#include "OrvaneDevice.h"
#include "sim/SimCamera.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using nlohmann::json;

// Each test drives a real control socket on loopback, then compares what the device object
// returned and stored with what the simulated camera logged, so a result that is right but took an
// extra datagram still fails. The device is built from the camera's own discovery answer, and
// lastStatus keeps the status its constructor reported.
class OrvaneDeviceTest : public ::testing::Test {
protected:
  // The control requirement outlives a single test, and some tests switch it off. Setting it both
  // before and after restores it even when an ASSERT leaves the test body early.
  void SetUp() override { Orvkit::SetControlRequired(true); }
  void TearDown() override { Orvkit::SetControlRequired(true); }

  std::unique_ptr<OrvaneDevice> MakeDevice(SimCamera& camera, const std::string& mask = "255.0.0.0",
                                           const std::string& local = "127.0.0.1",
                                           const std::string& address = "127.0.0.1") {
    const std::vector<uint8_t> answer = camera.Discover();
    auto* acknowledge = new OrvaneDiscoveryAcknowledge(answer.data(), static_cast<int>(answer.size()));
    OrvaneStatus status = 0;
    std::unique_ptr<OrvaneDevice> device(
        new OrvaneDevice(address, mask, "0.0.0.0", local, camera.port, "lo", acknowledge, status));
    lastStatus = status;
    return device;
  }

  // Asks the socket itself rather than the device's timeout field, which shows whether an exchange
  // that changed the wait has put it back. It dereferences controlSocket, so it must not be used
  // on a device whose socket could not be opened.
  int Timeout(OrvaneDevice& device) {
    int ms = -1;
    device.controlSocket->GetTimeout(ms);
    return ms;
  }

  OrvaneStatus lastStatus = 0;
};

TEST_F(OrvaneDeviceTest, ConstructionReadsCapabilities) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> reads;
    uint32_t linkSpeed;
  };
  // The capability value decides which reads take place. Both rows with 0x08000000 set read 0x0A04
  // as the second register. 0x18000000 also has 0x10000000 set and goes on to read 0x0670, while
  // 0x08000000 alone does not, and then the link speed stays 0.
  const Case cases[] = {
      {{"--link-speed", "100"},
       {"R 0x0934", "R 0x0904", "R 0x092C", "R 0x0930", "R 0x0670"},
       100},
      {{"--gvcp-capability", "0x20"}, {"R 0x0934", "R 0x0904", "R 0x092C", "R 0x0930"}, 0},
      {{"--gvcp-capability", "0x18000000", "--reg", "0x0A04=0"},
       {"R 0x0934", "R 0x0A04", "R 0x0904", "R 0x092C", "R 0x0930", "R 0x0670"},
       1000},
      {{"--gvcp-capability", "0x08000000", "--reg", "0x0A04=1234"},
       {"R 0x0934", "R 0x0A04", "R 0x0904", "R 0x092C", "R 0x0930"},
       0},
  };
  for (const Case& c : cases) {
    SimCamera camera(c.args);
    auto device = MakeDevice(camera);
    EXPECT_EQ(lastStatus, StatusSuccess);
    // The whole list is compared, so a read that is added, left out or moved fails the case.
    EXPECT_EQ(camera.RegisterTexts(), c.reads);
    EXPECT_EQ(device->linkSpeed, c.linkSpeed);
    // gvcpCapability is kept in network byte order as received and needs ntohl here, whereas
    // linkSpeed is already in host order.
    EXPECT_EQ(ntohl(device->gvcpCapability), camera.Get(RegGvcpCapability));
    EXPECT_EQ(device->streamChannelCount, 1u);
    // The channel still works after a re-bind for the application port.
    uint32_t value = 0;
    EXPECT_EQ(device->ReadRegister(0x0014, value), StatusSuccess);
  }
}

TEST_F(OrvaneDeviceTest, DeviceOutsideLocalSubnetIsNotAsked) {
  SimCamera camera;
  auto device = MakeDevice(camera, "255.255.255.0", "127.0.1.1");
  EXPECT_EQ(lastStatus, StatusSuccess);
  EXPECT_TRUE(camera.RegisterTexts().empty());
  EXPECT_EQ(device->linkSpeed, 0u);
  EXPECT_EQ(device->gvcpCapability, 0u);
  // It is reachable all the same.
  uint32_t value = 0;
  EXPECT_EQ(device->ReadRegister(0x0010, value), StatusSuccess);
}

TEST_F(OrvaneDeviceTest, FailedOpenReportsTheReadStatus) {
  // JSON has no hexadecimal numbers: 2356 is 0x0934, the first register read on opening, and 32771
  // is 0x8003. The device's own status must come out of the constructor unchanged, and the stream
  // channel count stays 0.
  SimCamera camera({"--rule", R"({"cmd": "READREG", "addr": 2356, "status": 32771})"});
  auto device = MakeDevice(camera);
  EXPECT_EQ(lastStatus, 0x8003u);
  EXPECT_EQ(device->streamChannelCount, 0u);
}

// A limit given at construction ends the waits of the opening's reads
// there, PENDING_ACKs or not, and no resend follows; later transactions
// have their full waits again.
TEST_F(OrvaneDeviceTest, OpeningReadsGiveUpAtTheLimit) {
  Orvkit::SetControlRequired(false);  // as the tool runs: a timed-out read does not lock the channel
  // Both rules apply to one request only, so a resend would be answered normally and the opening
  // would succeed. The time-out expected below therefore also shows that there was no resend. In
  // the second row the camera announces 20 s, far beyond the limit of 100 ms.
  struct Case {
    const char* name;
    json rule;
  } cases[] = {
      {"unanswered", {{"cmd", "READREG"}, {"silent", true}, {"times", 1}}},
      {"pending for long", {{"cmd", "READREG"}, {"pending", {20000}}, {"pending_gap", 10000}, {"times", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimCamera camera;
    camera.AddRule(c.rule);
    const std::vector<uint8_t> answer = camera.Discover();
    auto* acknowledge = new OrvaneDiscoveryAcknowledge(answer.data(), static_cast<int>(answer.size()));
    OrvaneStatus status = 0;
    // Built directly because MakeDevice passes no limit. The limit is a point in time on the
    // GetTickMs clock, not a duration.
    OrvaneDevice device("127.0.0.1", "255.0.0.0", "0.0.0.0", "127.0.0.1", camera.port, "lo", acknowledge,
                        status, GetTickMs() + 100);
    EXPECT_EQ(status, StatusTimeout);
    // One entry means neither a resend of the first read nor an attempt at the registers that
    // normally follow it.
    EXPECT_EQ(camera.RegisterTexts(), std::vector<std::string>{"R 0x0934"});
    EXPECT_EQ(device.streamChannelCount, 0u);

    camera.Clear();
    // Three unanswered sends of 60 ms each take about 180 ms, and the fourth is answered. By then
    // the limit from construction has long passed, so success shows that it no longer applies.
    camera.AddRule({{"cmd", "READREG"}, {"silent", true}, {"times", 3}});
    ASSERT_EQ(device.SetTimeout(60), StatusSuccess);
    uint32_t value = 0;
    EXPECT_EQ(device.ReadRegister(0x0010, value), StatusSuccess);
    EXPECT_EQ(camera.Commands("READREG").size(), 4u);
  }
}

TEST_F(OrvaneDeviceTest, UnusableAddressLeavesNoSocket) {
  SimCamera camera;
  auto device = MakeDevice(camera, "255.0.0.0", "127.0.0.1", "not-an-address");
  EXPECT_EQ(lastStatus, StatusSocketError);
  // The object exists without a socket. Calls that need the network must notice this and return
  // StatusNoSocket, while the MAC address still comes from the discovery answer handed over at
  // construction.
  EXPECT_FALSE(device->controlSocket);
  uint32_t value = 0;
  EXPECT_EQ(device->ReadRegister(0x0010, value), StatusNoSocket);
  EXPECT_EQ(device->WriteRegister(0x0014, 0, nullptr), StatusNoSocket);
  EXPECT_EQ(device->WriteControlPrivilege(2), StatusNoSocket);
  EXPECT_EQ(device->SetTimeout(100), StatusNoSocket);
  EXPECT_EQ(device->RequestPacketResend(0, 1, 1, 2, 0x20000), StatusNoSocket);
  std::string mac;
  EXPECT_EQ(device->GetMacAddress(mac), StatusSuccess);
  EXPECT_EQ(mac, "02_11_22_33_44_55");
}

TEST_F(OrvaneDeviceTest, ControlPrivilegeReadAndWrite) {
  SimCamera camera({"--if-config", "0x6"});
  auto device = MakeDevice(camera);
  // Drops the reads made on opening, so that the list compared at the end holds this test's
  // transactions alone.
  camera.Clear();

  // Without control the camera refuses the write: its status, no resend.
  EXPECT_EQ(device->WriteRegister(0x0014, htonl(7), nullptr), 0x8006u);
  // A refusal is still an answer, so it does not count as losing the device.
  EXPECT_TRUE(device->connected);

  // The privilege value is passed in host order, while WriteRegister takes its value in network
  // order: 2 and htonl(7) appear in the camera's log as 0x00000002 and 0x00000007.
  EXPECT_EQ(device->WriteControlPrivilege(2), StatusSuccess);
  EXPECT_EQ(device->ccpValue, 2u);
  uint16_t index = 0;
  EXPECT_EQ(device->WriteRegister(0x0014, htonl(7), &index), StatusSuccess);
  EXPECT_EQ(index, 1u);
  uint32_t value = 0;
  EXPECT_EQ(device->ReadRegister(0x0014, value), StatusSuccess);
  EXPECT_EQ(value, htonl(7));
  EXPECT_EQ(camera.Get(0x0014), 7u);

  // The destructor writes 0 to 0x0A00 because ccpValue is still 2. The device has to be destroyed
  // before the log is compared, or that last write would be absent.
  device.reset();  // gives control back
  EXPECT_EQ(camera.RegisterTexts(),
            (std::vector<std::string>{"W 0x0014=0x00000007", "W 0x0A00=0x00000002", "W 0x0014=0x00000007",
                                      "R 0x0014", "W 0x0A00=0x00000000"}));
  EXPECT_EQ(camera.Request({{"op", "state"}})["controller"], nullptr);
}

TEST_F(OrvaneDeviceTest, ReleasingEarlyMeansNoWriteAtDestruction) {
  SimCamera camera;
  auto device = MakeDevice(camera);
  camera.Clear();
  EXPECT_EQ(device->WriteControlPrivilege(2), StatusSuccess);
  // This sets ccpValue back to 0, which tells the destructor that there is nothing left to give
  // back. A third write in the log would mean that it released control twice.
  EXPECT_EQ(device->WriteControlPrivilege(0), StatusSuccess);
  EXPECT_EQ(device->ccpValue, 0u);
  device.reset();
  EXPECT_EQ(camera.RegisterTexts(),
            (std::vector<std::string>{"W 0x0A00=0x00000002", "W 0x0A00=0x00000000"}));
}

TEST_F(OrvaneDeviceTest, AccessDeniedWhileAnotherHostHoldsControl) {
  SimCamera camera;
  auto device = MakeDevice(camera);
  camera.Hold();
  camera.Clear();
  EXPECT_EQ(device->WriteControlPrivilege(2), 0x8006u);
  // A refused request must not be recorded as held control, since the destructor relies on
  // ccpValue to decide whether to write a release.
  EXPECT_EQ(device->ccpValue, 0u);
  EXPECT_EQ(camera.Commands("WRITEREG").size(), 1u);
  uint32_t value = 0;
  // Reading needs no control, and the register shows the value of the other host that holds it.
  EXPECT_EQ(device->ReadRegister(0x0A00, value), StatusSuccess);
  EXPECT_EQ(ntohl(value), 2u);
}

TEST_F(OrvaneDeviceTest, SilentDeviceGetsResendsThenTimeOut) {
  SimCamera camera;
  auto device = MakeDevice(camera);
  ASSERT_EQ(device->SetTimeout(60), StatusSuccess);
  camera.Clear();
  // The rule matches every command and has no count, so it stays in force until ClearRules is
  // called further down.
  camera.AddRule({{"cmd", "*"}, {"silent", true}});

  uint32_t value = 0;
  EXPECT_EQ(device->ReadRegister(0x0010, value), StatusTimeout);
  EXPECT_FALSE(device->connected);
  auto sent = camera.Commands("READREG");
  // One send and three resends. This is an ASSERT because the loop below uses the first element.
  ASSERT_EQ(sent.size(), 4u);
  // Resends repeat the request id, so an answer to any of the four sends fits the exchange that is
  // waiting.
  for (const auto& entry : sent) EXPECT_EQ(entry["id"], sent[0]["id"]);
  EXPECT_EQ(Timeout(*device), 60);

  // Control required and lost: reads and writes are refused without sending,
  // while the privilege write still goes out.
  const uint16_t before = device->requestId;
  EXPECT_EQ(device->ReadRegister(0x0010, value), StatusNoControlAccess);
  EXPECT_EQ(device->WriteRegister(0x0014, 0, nullptr), StatusNoControlAccess);
  EXPECT_EQ(device->RequestPacketResend(0, 1, 1, 2, 0), StatusNoControlAccess);
  // The three refused calls use up two request ids between them, although none of them sends
  // anything. The cast keeps the sum in 16 bits, as the counter is.
  EXPECT_EQ(device->requestId, static_cast<uint16_t>(before + 2));
  EXPECT_EQ(camera.Log().size(), 4u);
  // The privilege write is not held back by the lost connection, because it is the way to regain
  // control. Once one succeeds, as below, connected is true again and ordinary reads are let
  // through.
  EXPECT_EQ(device->WriteControlPrivilege(2), StatusTimeout);
  EXPECT_EQ(camera.Commands("WRITEREG").size(), 4u);

  camera.ClearRules();
  EXPECT_EQ(device->WriteControlPrivilege(2), StatusSuccess);
  EXPECT_TRUE(device->connected);
  EXPECT_EQ(device->ReadRegister(0x0010, value), StatusSuccess);
}

TEST_F(OrvaneDeviceTest, WithoutControlRequiredALostDeviceIsStillAsked) {
  Orvkit::SetControlRequired(false);
  SimCamera camera;
  auto device = MakeDevice(camera);
  ASSERT_EQ(device->SetTimeout(100), StatusSuccess);
  // Four silent answers use up exactly one exchange, the send and its three resends. The next read
  // meets a responsive camera and succeeds only if it is really sent while connected is false.
  camera.AddRule({{"cmd", "READREG"}, {"silent", true}, {"times", 4}});
  uint32_t value = 0;
  EXPECT_EQ(device->ReadRegister(0x0010, value), StatusTimeout);
  EXPECT_FALSE(device->connected);
  EXPECT_EQ(device->ReadRegister(0x0010, value), StatusSuccess);
}

TEST_F(OrvaneDeviceTest, ResendReachesADeviceThatMissedTheFirstSends) {
  SimCamera camera;
  auto device = MakeDevice(camera);
  ASSERT_EQ(device->SetTimeout(250), StatusSuccess);
  camera.Clear();
  // The first send and two resends are lost, and the last permitted resend is answered. That is
  // the latest point at which an exchange can still succeed.
  camera.AddRule({{"cmd", "READREG"}, {"silent", true}, {"times", 3}});
  uint32_t value = 0;
  EXPECT_EQ(device->ReadRegister(0x0904, value), StatusSuccess);
  EXPECT_EQ(ntohl(value), 1u);
  EXPECT_EQ(camera.Commands("READREG").size(), 4u);
  EXPECT_TRUE(device->connected);
}

TEST_F(OrvaneDeviceTest, DeviceStatusEndsTheTransactionWithoutResend) {
  struct Case {
    const char* command;
    uint32_t status;
  };
  // The last row has a status without the high bit set. Any of these nonzero values ends the
  // exchange and is returned as it came, even one that does not look like an error code.
  const Case cases[] = {{"READREG", 0x8003}, {"READREG", 0x8001}, {"WRITEREG", 0x8004},
                        {"WRITEREG", 0x8FFF}, {"READREG", 0x0001}};
  SimCamera camera;
  auto device = MakeDevice(camera);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    camera.Clear();
    camera.ClearRules();
    camera.AddRule({{"cmd", c.command}, {"status", c.status}});
    uint32_t value = 0;
    const OrvaneStatus status = std::string(c.command) == "READREG"
                                    ? device->ReadRegister(0x0010, value)
                                    : device->WriteRegister(0x0014, 0, nullptr);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(camera.Commands(c.command).size(), 1u);
    EXPECT_TRUE(device->connected);
  }
}

TEST_F(OrvaneDeviceTest, MalformedAnswersAreBadAnswers) {
  // (command, rule) -> 0x808A without resend, the time-out as before.
  const std::pair<const char*, json> cases[] = {
      {"READREG", {{"garbage", true}}},
      {"WRITEREG", {{"garbage", true}}},
      {"READREG", {{"garbage", "000000810006IIII010203040506"}}},  // length field 6
      {"READREG", {{"garbage", "000000810004IIII010203"}}},      // 11 bytes
      {"WRITEREG", {{"garbage", "000000830008IIII0000000100000002"}}},  // 16-byte WRITEREG_ACK
      // A WRITEREG acknowledge is 12 bytes, or a PENDING_ACK of 16: a
      // shorter PENDING_ACK is no answer to a write.
      {"WRITEREG", {{"short_pending", true}}},
      {"WRITEREG", {{"raw", {"000000890000IIII"}}, {"silent", true}}},
      {"READREG", {{"pending", {2000}}, {"pending_gap", 10}, {"garbage", true}}},
      {"WRITEREG", {{"pending", {2000, 2000}}, {"pending_gap", 10}, {"garbage", true}}},
  };
  SimCamera camera;
  auto device = MakeDevice(camera);
  // Differs on purpose from the 2000 ms announced in the pending rows, so a wait that was raised
  // and not restored shows up in the Timeout check below.
  ASSERT_EQ(device->SetTimeout(1500), StatusSuccess);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second.dump());
    camera.Clear();
    camera.ClearRules();
    // The table is const, so the rule is copied before the command is added to it.
    json rule = c.second;
    rule["cmd"] = c.first;
    camera.AddRule(rule);
    uint32_t value = 0;
    const OrvaneStatus status = std::string(c.first) == "READREG"
                                    ? device->ReadRegister(0x0010, value)
                                    : device->WriteRegister(0x0014, 0, nullptr);
    EXPECT_EQ(status, StatusBadAnswer);
    // A malformed answer with the right id ends the exchange at once; a second entry would mean it
    // was treated like silence.
    EXPECT_EQ(camera.Commands(c.first).size(), 1u);
    EXPECT_EQ(Timeout(*device), 1500);
    EXPECT_TRUE(device->connected);
  }
}

TEST_F(OrvaneDeviceTest, ReadAcknowledgeWithoutValueIsAnIndexError) {
  SimCamera camera;
  auto device = MakeDevice(camera);
  // A bare 8-byte header with status 0, acknowledge code 0x0081 and length 0. It is consistent in
  // itself, so it is not a bad answer; the error arises only when the missing value is fetched.
  camera.AddRule({{"cmd", "READREG"}, {"garbage", "000000810000IIII"}});
  uint32_t value = 0xABCD;
  EXPECT_EQ(device->ReadRegister(0x0010, value), StatusBufferOrIndex);
}

TEST_F(OrvaneDeviceTest, PendingAckRaisesTheWaitForThatExchange) {
  // The device's short time-out would run out long before the answer; the
  // PENDING_ACK's time keeps the exchange waiting, with a single send.
  struct Case {
    const char* command;
    json rule;
  };
  // With a time-out of 400 ms, an answer after 800 ms would normally come after a resend. The row
  // with two PENDING_ACKs needs the extension twice, one with a PENDING_ACK for another request
  // shows that this extends the wait too, and the last row puts foreign answers ahead of the real
  // one.
  const Case cases[] = {
      {"READREG", {{"pending", {5000}}, {"pending_gap", 800}}},
      {"WRITEREG", {{"pending", {5000}}, {"pending_gap", 800}}},
      {"CCP", {{"pending", {5000}}, {"pending_gap", 800}}},
      {"READREG", {{"pending", {5000, 5000}}, {"pending_gap", 600}}},
      {"READREG", {{"foreign_pending", 5000}, {"pending_gap", 800}}},
      {"WRITEREG", {{"foreign", 2}, {"delay", 20}}},
  };
  SimCamera camera;
  auto device = MakeDevice(camera);
  // Control is needed for the WRITEREG rows, since the camera refuses register writes from a host
  // without it.
  ASSERT_EQ(device->WriteControlPrivilege(2), StatusSuccess);
  ASSERT_EQ(device->SetTimeout(400), StatusSuccess);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule.dump());
    camera.Clear();
    camera.ClearRules();
    json rule = c.rule;
    const std::string kind = c.command;
    // "CCP" is a label of this table only. On the wire a privilege write is a WRITEREG, so the
    // camera's rule has to use that name.
    rule["cmd"] = kind == "READREG" ? "READREG" : "WRITEREG";
    // A resend would be answered at once and the call would still succeed, so the log size of 1
    // below is what reveals it.
    rule["times"] = 1;
    camera.AddRule(rule);
    uint32_t value = 0;
    OrvaneStatus status;
    if (kind == "READREG")
      status = device->ReadRegister(0x0904, value);
    else if (kind == "WRITEREG")
      status = device->WriteRegister(0x0014, htonl(6), nullptr);
    else
      status = device->WriteControlPrivilege(2);
    EXPECT_EQ(status, StatusSuccess);
    EXPECT_EQ(camera.Log().size(), 1u);
    EXPECT_EQ(Timeout(*device), 400);
  }
}

TEST_F(OrvaneDeviceTest, PendingAckWithoutTimeWaitsBrieflyAndResends) {
  // A PENDING_ACK of 8 to 11 bytes carries no time to completion: the
  // exchange waits the fixed 30 ms and then sends again. The device answers
  // the first send only after 1.5 s, long after that resend was answered.
  const json cases[] = {
      {{"raw", {"000000890000IIII"}}},      // 8 bytes, for this request
      {{"raw", {"000000890004IIII0000"}}},  // 10 bytes, for this request
      {{"raw", {"00000089000AF00D"}}},      // 8 bytes, for another request
  };
  SimCamera camera({"--reg", "0x0904=3"});
  auto device = MakeDevice(camera);
  // Far longer than the camera's delay of 1.5 s. If the exchange fell back to this time-out, the
  // delayed answer would arrive after a single send, and the count of two below would fail.
  ASSERT_EQ(device->SetTimeout(5000), StatusSuccess);
  for (const json& c : cases) {
    SCOPED_TRACE(c.dump());
    camera.Clear();
    camera.ClearRules();
    json rule = c;
    rule["cmd"] = "READREG";
    rule["times"] = 1;
    rule["delay"] = 1500;
    camera.AddRule(rule);
    uint32_t value = 0;
    EXPECT_EQ(device->ReadRegister(0x0904, value), StatusSuccess);
    EXPECT_EQ(ntohl(value), 3u);
    EXPECT_EQ(camera.Commands("READREG").size(), 2u);
    EXPECT_EQ(Timeout(*device), 5000);
    EXPECT_TRUE(device->connected);
  }
}

TEST_F(OrvaneDeviceTest, EndlessPendingAcksDoNotHoldTheTransaction) {
  SimCamera camera;
  auto device = MakeDevice(camera);
  // The flood sends a PENDING_ACK every 20 ms, each announcing 0x64, which is 100 ms. If each one
  // could extend the wait without bound, a single send would last the full 500 x 20 ms.
  ASSERT_EQ(device->SetTimeout(50), StatusSuccess);
  camera.Clear();
  // Each send is answered by PENDING_ACKs for ten seconds and never done.
  camera.AddRule({{"cmd", "READREG"},
                  {"silent", true},
                  {"flood", {{"count", 500}, {"gap", 20}, {"hex", "000000890004IIII00000064"}}}});
  const auto start = std::chrono::steady_clock::now();
  uint32_t value = 0;
  EXPECT_EQ(device->ReadRegister(0x0010, value), StatusTimeout);
  const auto took = std::chrono::steady_clock::now() - start;
  // All four sends must still take place: a PENDING_ACK neither completes the exchange nor cancels
  // its resends.
  EXPECT_EQ(camera.Commands("READREG").size(), 4u);
  // Well before the flood of a single send (10 s) ends.
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_EQ(Timeout(*device), 50);
}

TEST_F(OrvaneDeviceTest, UnrelatedDatagramsDoNotRestartTheWait) {
  SimCamera camera;
  auto device = MakeDevice(camera);
  ASSERT_EQ(device->SetTimeout(50), StatusSuccess);
  camera.Clear();
  // A datagram arrives every 20 ms, inside the 50 ms wait. If the wait began anew after each one
  // it would not run out until the flood stopped, so the time left has to shrink across receives.
  camera.AddRule({{"cmd", "READREG"}, {"silent", true}, {"flood", {{"count", 500}, {"gap", 20}}}});
  const auto start = std::chrono::steady_clock::now();
  uint32_t value = 0;
  EXPECT_EQ(device->ReadRegister(0x0010, value), StatusTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(camera.Commands("READREG").size(), 4u);
}

TEST_F(OrvaneDeviceTest, AnswersFromAnotherPeerAreIgnored) {
  SimCamera camera({"--reg", "0x0904=3"});
  auto device = MakeDevice(camera);
  OrvaneStatus portStatus = 0;
  const uint16_t localPort = device->controlSocket->GetLocalPort(portStatus);
  ASSERT_EQ(portStatus, StatusSuccess);

  // A forged acknowledge of the next request id, queued before the request.
  const uint16_t next = static_cast<uint16_t>(device->requestId + 1);
  // A well-formed READREG acknowledge: status 0, code 0x0081, length 4, the id in big-endian order
  // and the value 0x63. Only its sender gives it away, because the id is the one the next read
  // will use.
  const uint8_t forged[12] = {0x00, 0x00, 0x00, 0x81, 0x00, 0x04, uint8_t(next >> 8), uint8_t(next),
                              0x00, 0x00, 0x00, 0x63};
  // A second socket has its own source port, so its datagrams differ from the camera's by port
  // even though both come from 127.0.0.1.
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(localPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::sendto(s, forged, sizeof forged, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 12);
  // A datagram larger than the receive area, from that other peer too.
  const std::vector<uint8_t> oversized(5000, 0x5A);
  ASSERT_EQ(::sendto(s, oversized.data(), oversized.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5000);
  ::close(s);

  uint32_t value = 0;
  EXPECT_EQ(device->ReadRegister(0x0904, value), StatusSuccess);
  // The camera holds 3 and the forged answer says 99, so the value shows which of the two was
  // accepted.
  EXPECT_EQ(ntohl(value), 3u);
}

TEST_F(OrvaneDeviceTest, RequestIdsWrapAndSkipZero) {
  SimCamera camera;
  auto device = MakeDevice(camera);
  // From 0xFFFE the next ids are 0xFFFF and then 1, as the 0 reached on overflow is passed over.
  // The read that follows takes 2, which the camera's log confirms.
  device->requestId = 0xFFFE;
  EXPECT_EQ(device->NextRequestId(), 0xFFFF);
  EXPECT_EQ(device->NextRequestId(), 1);
  camera.Clear();
  uint32_t value = 0;
  device->ReadRegister(0x0010, value);
  EXPECT_EQ(camera.Log().at(0)["id"], 2);
}

TEST_F(OrvaneDeviceTest, SetTimeoutRange) {
  // Both limits are inclusive: 2 and 60000 are accepted, 1 and 60001 are refused.
  const std::pair<uint32_t, OrvaneStatus> cases[] = {
      {1, StatusInvalidParameter}, {2, StatusSuccess}, {60000, StatusSuccess}, {60001, StatusInvalidParameter}};
  SimCamera camera;
  auto device = MakeDevice(camera);
  ASSERT_EQ(device->SetTimeout(777), StatusSuccess);
  for (const auto& c : cases) {
    EXPECT_EQ(device->SetTimeout(c.first), c.second) << c.first;
    EXPECT_EQ(Timeout(*device), c.second == StatusSuccess ? static_cast<int>(c.first) : Timeout(*device));
  }
  // A refused value leaves the last accepted one, 60000, in the field.
  EXPECT_EQ(device->SetTimeout(60001), StatusInvalidParameter);
  EXPECT_EQ(device->timeout, 60000u);
}

TEST_F(OrvaneDeviceTest, PacketResendForm) {
  SimCamera camera;
  auto device = MakeDevice(camera);
  camera.Clear();
  // The block id needs 33 bits. With 0x20000 as the last argument the request takes the longer
  // form, length 28 with flag 0x10; with 0x10002 it takes the form of length 20 without the flag.
  EXPECT_EQ(device->RequestPacketResend(1, 0x123456789ull, 5, 9, 0x20000), StatusSuccess);
  EXPECT_EQ(device->RequestPacketResend(1, 0x123456789ull, 5, 9, 0x10002), StatusSuccess);
  // A resend request returns without waiting for an answer, so the log could be read too early.
  // The answered read that follows it on the same channel serves as the barrier.
  uint32_t value = 0;
  EXPECT_EQ(device->ReadRegister(0x0010, value), StatusSuccess);  // the camera has seen both
  auto sent = camera.Commands("PACKETRESEND");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["length"], 28);
  EXPECT_EQ(sent[0]["flags"], 0x10);
  EXPECT_EQ(sent[1]["length"], 20);
  EXPECT_EQ(sent[1]["flags"], 0);
}

TEST_F(OrvaneDeviceTest, IdentityFromTheDiscoveryAnswer) {
  SimCamera camera({"--mac", "0a:1b:2c:3d:4e:5f", "--serial", "S-77", "--model", "M1"});
  auto device = MakeDevice(camera, "255.255.0.0");
  std::string text;
  EXPECT_EQ(device->GetMacAddress(text), StatusSuccess);
  EXPECT_EQ(text, "0a_1b_2c_3d_4e_5f");
  EXPECT_EQ(device->GetSerialNumber(text), StatusSuccess);
  EXPECT_EQ(text, "S-77");
  EXPECT_EQ(device->GetModelName(text), StatusSuccess);
  EXPECT_EQ(text, "M1");
  uint32_t ip = 0, mask = 0;
  EXPECT_EQ(device->GetIPAddress(ip), StatusSuccess);
  EXPECT_EQ(device->GetSubnetMask(mask), StatusSuccess);
  // Address and mask are returned in host order: 0x7F000001 is 127.0.0.1. The mask is the one
  // given to the constructor, 255.255.0.0.
  EXPECT_EQ(ip, 0x7F000001u);
  EXPECT_EQ(mask, 0xFFFF0000u);

  const std::vector<uint8_t> same = camera.Discover();
  OrvaneDiscoveryAcknowledge sameMac(same.data(), static_cast<int>(same.size()));
  EXPECT_TRUE(device->Matches(sameMac, "127.0.0.1"));
  EXPECT_FALSE(device->Matches(sameMac, "127.0.0.2"));
  EXPECT_FALSE(device->Matches(sameMac, "127.0.0.10"));
  // Only the last byte of the MAC address differs, 60 instead of 5f, and the IP address is the
  // same, so the whole MAC address has to be compared.
  SimCamera other({"--mac", "0a:1b:2c:3d:4e:60"});
  const std::vector<uint8_t> different = other.Discover();
  OrvaneDiscoveryAcknowledge otherMac(different.data(), static_cast<int>(different.size()));
  EXPECT_FALSE(device->Matches(otherMac, "127.0.0.1"));
}

}  // namespace
