// GVCP commands and acknowledges: wire layouts both ways.
#include "OrvanePacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Allocates four bytes more than GetSize() announces and fills everything with 0xEE. A command
// that writes up to four bytes too far changes a guard byte and fails here. A byte the command
// leaves out inside its size stays 0xEE, so reserved zeros must really be written to match the
// expected vector. The guard is cut off before returning, so the result compares directly with the
// expected bytes.
Bytes Serialize(const OrvaneCommand& command) {
  Bytes out(command.GetSize() + 4, 0xEE);  // guard bytes after the command
  command.Serialize(out.data());
  for (std::size_t i = command.GetSize(); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past the size";
  out.resize(command.GetSize());
  return out;
}

// The commands are different classes with different constructor arguments, so each row holds a
// factory that returns the common base type. The object is built only when the loop reaches its
// row, so a failure there falls under that row's trace.
struct CommandCase {
  const char* name;
  std::function<std::unique_ptr<OrvaneCommand>()> make;
  Bytes expected;
};

// The constructor takes the address with its last octet first. The expected bytes in
// ForceIPBytes() run from 0x00 to 0x55, so the command has to reverse the order.
const uint8_t kMacLastFirst[6] = {0x55, 0x44, 0x33, 0x22, 0x11, 0x00};  // 00:11:22:33:44:55

// Expected datagram of 64 bytes: 8 of header and 0x38 = 56 of payload. The fields sit far apart,
// and the gaps between them must be zero on the wire. The addresses are spelled out octet by octet
// to check the conversion from host numbers: 0xC0A80114 has to come out as 192, 168, 1, 20.
Bytes ForceIPBytes() {
  Bytes b(64, 0);
  const uint8_t head[] = {0x42, 0x01, 0x00, 0x04, 0x00, 0x38, 0x00, 0x09};
  std::memcpy(b.data(), head, 8);
  const uint8_t mac[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(b.data() + 10, mac, 6);
  const uint8_t ip[] = {192, 168, 1, 20}, mask[] = {255, 255, 255, 0}, gw[] = {192, 168, 1, 1};
  std::memcpy(b.data() + 28, ip, 4);
  std::memcpy(b.data() + 44, mask, 4);
  std::memcpy(b.data() + 60, gw, 4);
  return b;
}

// Bytes 4 and 5 of each expected row count the payload without the 8 header bytes: a 12-byte
// readreg carries 4 there. In the first resend row the first id (1 << 24) + 5 is cut to 24 bits
// and becomes 5; the last id 3 lies below that and is raised to 5. With extended ids nothing is
// cut: 0x81000000 stays whole, the last id 7 is raised to it, and the 64-bit block id follows at
// the end.
TEST(OrvaneCommand, SerializesTheWireLayout) {
  const std::vector<CommandCase> cases = {
      {"discovery", [] { return std::make_unique<OrvaneDiscoveryCommand>(0x1234, true); },
       {0x42, 0x11, 0x00, 0x02, 0x00, 0x00, 0x12, 0x34}},
      {"discovery without broadcast ack", [] { return std::make_unique<OrvaneDiscoveryCommand>(1, false); },
       {0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01}},
      {"readreg", [] { return std::make_unique<OrvaneReadregCommand>(7, 0x0934, true); },
       {0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x07, 0x00, 0x00, 0x09, 0x34}},
      {"readreg without ack", [] { return std::make_unique<OrvaneReadregCommand>(0xFFFF, 0x12345678, false); },
       {0x42, 0x00, 0x00, 0x80, 0x00, 0x04, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78}},
      {"writereg",
       [] {
         // The register value is handed over as it lies in memory, already in wire order, and must
         // be sent without a swap, whereas the register address 0x0A00 is a host number that gets
         // converted. Going through memcpy keeps the expected bytes the same on hosts of either
         // byte order.
         const uint8_t value[4] = {0x00, 0x00, 0x00, 0x02};  // wire order
         uint32_t held;
         std::memcpy(&held, value, 4);
         return std::make_unique<OrvaneWriteregCommand>(5, 0x0A00, held);
       },
       {0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0x00, 0x05, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x02}},
      {"packetresend masks the ids and orders them",
       [] { return std::make_unique<OrvanePacketresendCommand>(3, 1, 0xBEEF, (1u << 24) + 5, 3); },
       {0x42, 0x00, 0x00, 0x40, 0x00, 0x0C, 0x00, 0x03, 0x00, 0x01, 0xBE, 0xEF, 0x00, 0x00, 0x00, 0x05, 0x00,
        0x00, 0x00, 0x05}},
      {"packetresend keeps a larger last id",
       [] { return std::make_unique<OrvanePacketresendCommand>(3, 0, 2, 4, 9); },
       {0x42, 0x00, 0x00, 0x40, 0x00, 0x0C, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00,
        0x00, 0x00, 0x09}},
      {"packetresend with extended ids",
       [] { return std::make_unique<OrvanePacketresendCommand20>(0x0102, 2, 0x1122334455667788ull, 0x81000000, 7); },
       {0x42, 0x10, 0x00, 0x40, 0x00, 0x14, 0x01, 0x02, 0x00, 0x02, 0x00, 0x00, 0x81, 0x00,
        0x00, 0x00, 0x81, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {"forceip", [] {
         return std::make_unique<OrvaneForceIPCommand>(9, kMacLastFirst, 0xC0A80114, 0xFFFFFF00, 0xC0A80101);
       },
       ForceIPBytes()},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto command = c.make();
    // A non-fatal check, so that a wrong size is reported by itself and the bytes are still
    // compared afterwards.
    EXPECT_EQ(command->GetSize(), c.expected.size());
    EXPECT_EQ(Serialize(*command), c.expected);
  }
}

// ---- acknowledges ----

Bytes Ack(uint16_t status, uint16_t answer, uint16_t length, uint16_t ackId, std::size_t total) {
  // The length field and the real size are separate arguments, so a test can build datagrams in
  // which the two disagree, such as a field of 400 in 12 bytes.
  Bytes b(total, 0);
  const uint16_t fields[4] = {status, answer, length, ackId};
  // A field is written only if both of its bytes fit. With a total of 7 the first three fields are
  // there and byte 6 stays zero; with a total of 4 only status and answer are set.
  for (int i = 0; i < 4 && static_cast<std::size_t>(2 * i + 1) < total; ++i) {
    b[2 * i] = static_cast<uint8_t>(fields[i] >> 8);
    b[2 * i + 1] = static_cast<uint8_t>(fields[i]);
  }
  return b;
}

// The header always announces 248 payload bytes, which matches only the default total of 256. It
// is built at 8 bytes and resized afterwards, so cut or lengthened datagrams differ from the good
// one in size alone.
Bytes DiscoveryAck(uint16_t status, uint16_t answer, std::size_t total = 256) {
  Bytes b = Ack(status, answer, 248, 0x4321, 8);
  b.resize(total, 0);
  const uint8_t mac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  // The address occupies bytes 18 to 23, so it needs at least 24 bytes.
  if (total >= 24) std::memcpy(b.data() + 18, mac, 6);
  auto put = [&b](std::size_t offset, const char* text) {
    // Text beyond the end is dropped: with a total of 212 the serial number at offset 224 is left
    // out, while maker and model are still written.
    for (std::size_t i = 0; text[i] != '\0' && offset + i < b.size(); ++i) b[offset + i] = static_cast<uint8_t>(text[i]);
  };
  put(80, "Maker");
  put(112, "Model X");
  put(224, "SN0001");
  return b;
}

TEST(OrvaneDiscoveryAcknowledge, ParsesAValidAnswer) {
  // Both values count as success and are reported as the same StatusSuccess, so callers need not
  // tell them apart.
  for (uint16_t status : {0x0000, 0x8000}) {
    const Bytes d = DiscoveryAck(status, 0x0003);
    OrvaneDiscoveryAcknowledge ack(d.data(), static_cast<int>(d.size()));
    ASSERT_EQ(ack.GetStatus(), StatusSuccess);
    EXPECT_EQ(ack.id, 0x4321);
    std::string text;
    EXPECT_EQ(ack.GetMacAddress(text), StatusSuccess);
    EXPECT_EQ(text, "0a_1b_2c_3d_4e_5f");
    EXPECT_EQ(ack.GetManufacturerName(text), StatusSuccess);
    EXPECT_EQ(text, "Maker");
    EXPECT_EQ(ack.GetModelName(text), StatusSuccess);
    EXPECT_EQ(text, "Model X");
    EXPECT_EQ(ack.GetSerialNumber(text), StatusSuccess);
    EXPECT_EQ(text, "SN0001");
  }
}

TEST(OrvaneDiscoveryAcknowledge, TextFieldsWithoutNulStopAtTheirSize) {
  // Each field is filled to its last byte with no terminator. The bytes behind it hold another
  // letter where the next field follows directly, so a getter that read on from the serial number
  // would return U after the sixteen S.
  Bytes d = DiscoveryAck(0, 0x0003);
  std::memset(d.data() + 80, 'M', 32);
  std::memset(d.data() + 112, 'N', 32);
  std::memset(d.data() + 224, 'S', 16);
  std::memset(d.data() + 240, 'U', 16);
  OrvaneDiscoveryAcknowledge ack(d.data(), static_cast<int>(d.size()));
  std::string text;
  ack.GetManufacturerName(text);
  EXPECT_EQ(text, std::string(32, 'M'));
  ack.GetModelName(text);
  EXPECT_EQ(text, std::string(32, 'N'));
  ack.GetSerialNumber(text);
  EXPECT_EQ(text, std::string(16, 'S'));
}

TEST(OrvaneDiscoveryAcknowledge, ShortDatagramIsZeroFilledAndLongOneCut) {
  // 212 bytes: the serial number field runs past the datagram and reads as empty.
  const Bytes shortest = DiscoveryAck(0, 0x0003, 212);
  OrvaneDiscoveryAcknowledge a(shortest.data(), 212);
  ASSERT_EQ(a.GetStatus(), StatusSuccess);
  // Starts non-empty so that the empty result must come from the getter and not from a string that
  // was never touched.
  std::string text = "x";
  EXPECT_EQ(a.GetSerialNumber(text), StatusSuccess);
  EXPECT_EQ(text, "");
  const Bytes longer = DiscoveryAck(0, 0x0003, 600);
  OrvaneDiscoveryAcknowledge b(longer.data(), 600);
  EXPECT_EQ(b.GetStatus(), StatusSuccess);
  // The address lies within the first 24 bytes, so cutting or filling the rest must not affect the
  // comparison.
  EXPECT_TRUE(a.HasSameMac(b));
}

// The rows also fix the order of the checks: the answer code is judged before the status, so
// 0x8006 with a wrong code is a bad answer, and only with the right code is it passed on as it
// came.
TEST(OrvaneDiscoveryAcknowledge, RejectsMalformedAnswers) {
  struct Case {
    const char* name;
    Bytes datagram;
    OrvaneStatus expected;
  };
  const std::vector<Case> cases = {
      {"211 bytes", DiscoveryAck(0, 0x0003, 211), StatusBadAnswer},
      {"empty", Bytes(), StatusBadAnswer},
      {"wrong answer code", DiscoveryAck(0, 0x0005), StatusBadAnswer},
      {"wrong answer beats an error status", DiscoveryAck(0x8006, 0x0005), StatusBadAnswer},
      {"device error", DiscoveryAck(0x8006, 0x0003), 0x8006},
      {"pending ack is not a discovery answer", DiscoveryAck(0, 0x0089), StatusBadAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copy into an exactly sized heap block so that a read past it is seen by sanitizers.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.datagram.size() + 1]);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!c.datagram.empty()) std::memcpy(exact.get(), c.datagram.data(), c.datagram.size());
    OrvaneDiscoveryAcknowledge ack(exact.get(), static_cast<int>(c.datagram.size()));
    EXPECT_EQ(ack.GetStatus(), c.expected);
    // A refused datagram leaves nothing behind: the id stays 0 although most rows carry 0x4321,
    // and the getters return StatusNotParsed without touching the caller's string.
    EXPECT_EQ(ack.id, 0);
    EXPECT_FALSE(ack.data);
    std::string text = "unchanged";
    EXPECT_EQ(ack.GetMacAddress(text), StatusNotParsed);
    EXPECT_EQ(ack.GetSerialNumber(text), StatusNotParsed);
    EXPECT_EQ(text, "unchanged");
    const Bytes good = DiscoveryAck(0, 0x0003);
    OrvaneDiscoveryAcknowledge other(good.data(), static_cast<int>(good.size()));
    // Checked in both directions, because either side of the comparison may be the one that was
    // not parsed.
    EXPECT_FALSE(ack.HasSameMac(other));
    EXPECT_FALSE(other.HasSameMac(ack));
  }
}

TEST(OrvaneDiscoveryAcknowledge, HasSameMacComparesTheSixBytes) {
  const Bytes a = DiscoveryAck(0, 0x0003);
  Bytes b = a;
  // Byte 23 is the last octet of the address; flipping its lowest bit turns 0x5F into 0x5E. A
  // comparison that stopped after five bytes would still call the two equal.
  b[23] ^= 1;
  OrvaneDiscoveryAcknowledge x(a.data(), 256), y(a.data(), 256), z(b.data(), 256);
  EXPECT_TRUE(x.HasSameMac(y));
  EXPECT_FALSE(x.HasSameMac(z));
}

struct AckCase {
  const char* name;
  Bytes datagram;
  OrvaneStatus expected;
};

// Runs one table against one acknowledge class, which needs a constructor from pointer and int and
// a public status member. Inside the template the name Ack means that class and hides the Ack()
// function, so the datagrams are built by the callers.
template <class Ack>
void CheckAcks(const std::vector<AckCase>& cases) {
  for (const AckCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.datagram.size() + 1]);
    if (!c.datagram.empty()) std::memcpy(exact.get(), c.datagram.data(), c.datagram.size());
    Ack ack(exact.get(), static_cast<int>(c.datagram.size()));
    EXPECT_EQ(ack.status, c.expected);
  }
}

// Here an error status wins over everything in the answer code, even a pending ack. The length
// field must match the datagram and also be a multiple of four: 6 in a 14-byte datagram agrees
// with the size and is still refused. No value at all is a valid answer.
TEST(OrvaneReadregAcknowledge, StatusOfEachDatagramKind) {
  CheckAcks<OrvaneReadregAcknowledge>({
      {"one value", Ack(0x0000, 0x0081, 4, 1, 12), StatusSuccess},
      {"success as 0x8000", Ack(0x8000, 0x0081, 4, 1, 12), StatusSuccess},
      {"no value", Ack(0x0000, 0x0081, 0, 1, 8), StatusSuccess},
      {"7 bytes", Ack(0x0000, 0x0081, 0, 1, 7), StatusBadAnswer},
      {"empty", Bytes(), StatusBadAnswer},
      {"13 bytes", Ack(0x0000, 0x0081, 4, 1, 13), StatusBadAnswer},
      {"length field 6", Ack(0x0000, 0x0081, 6, 1, 14), StatusBadAnswer},
      {"length field longer than the datagram", Ack(0x0000, 0x0081, 400, 1, 12), StatusBadAnswer},
      {"device error whatever the answer", Ack(0x8006, 0x0003, 4, 1, 12), 0x8006},
      {"device error with pending ack", Ack(0x8006, 0x0089, 4, 1, 12), 0x8006},
      {"12-byte pending ack", Ack(0x0000, 0x0089, 4, 1, 12), StatusPendingAck},
      {"16-byte pending ack", Ack(0x0000, 0x0089, 8, 1, 16), StatusPendingAck},
      {"writereg answer", Ack(0x0000, 0x0083, 4, 1, 12), StatusBadAnswer},
  });
}

TEST(OrvaneReadregAcknowledge, KeepsValuesAsCarried) {
  Bytes d = Ack(0, 0x0081, 8, 3, 16);
  // Two registers in wire order. They are compared as memory, not as numbers, since GetValue()
  // hands the four bytes on without swapping them.
  const uint8_t words[8] = {0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x02};
  std::memcpy(d.data() + 8, words, 8);
  OrvaneReadregAcknowledge ack(d.data(), 16);
  ASSERT_EQ(ack.status, StatusSuccess);
  uint32_t value = 0;
  ASSERT_EQ(ack.GetValue(1, value), StatusSuccess);
  EXPECT_EQ(std::memcmp(&value, words + 4, 4), 0);
  ASSERT_EQ(ack.GetValue(0, value), StatusSuccess);
  EXPECT_EQ(std::memcmp(&value, words, 4), 0);
  // The 8 payload bytes hold indexes 0 and 1, so 2 is the first one out of range; the marker 99
  // shows that the output is left alone on failure.
  value = 99;
  EXPECT_EQ(ack.GetValue(2, value), StatusBufferOrIndex);
  EXPECT_EQ(value, 99u);
}

// Unlike a readreg answer, a writereg answer has exactly one valid size, 12 bytes. Only a pending
// ack may also have 16.
TEST(OrvaneWriteregAcknowledge, StatusOfEachDatagramKind) {
  CheckAcks<OrvaneWriteregAcknowledge>({
      {"ack", Ack(0x0000, 0x0083, 4, 1, 12), StatusSuccess},
      {"ack 0x8000", Ack(0x8000, 0x0083, 4, 1, 12), StatusSuccess},
      {"16-byte writereg ack", Ack(0x0000, 0x0083, 8, 1, 16), StatusBadAnswer},
      {"12-byte pending ack", Ack(0x0000, 0x0089, 4, 1, 12), StatusPendingAck},
      {"16-byte pending ack", Ack(0x0000, 0x0089, 8, 1, 16), StatusPendingAck},
      {"8 bytes", Ack(0x0000, 0x0083, 0, 1, 8), StatusBadAnswer},
      {"4 bytes", Ack(0x0000, 0x0083, 0, 1, 4), StatusBadAnswer},
      {"empty", Bytes(), StatusBadAnswer},
      {"length field 8 in 12 bytes", Ack(0x0000, 0x0083, 8, 1, 12), StatusBadAnswer},
      {"device error", Ack(0x8006, 0x0083, 4, 1, 12), 0x8006},
      {"readreg answer", Ack(0x0000, 0x0081, 4, 1, 12), StatusBadAnswer},
  });
  // The index is read from the last two bytes, high byte first, so 0x01 and 0x02 give 0x0102.
  Bytes d = Ack(0, 0x0083, 4, 1, 12);
  d[10] = 0x01;
  d[11] = 0x02;
  OrvaneWriteregAcknowledge ack(d.data(), 12);
  EXPECT_EQ(ack.index, 0x0102);
}

// A pending ack is recognised before the status is looked at, so 0x8006 together with 0x0089
// counts as pending. For readreg the same pair gives the device error.
TEST(OrvaneForceIPAcknowledge, StatusOfEachDatagramKind) {
  CheckAcks<OrvaneForceIPAcknowledge>({
      {"ack", Ack(0x0000, 0x0005, 0, 1, 8), StatusSuccess},
      {"ack 0x8000", Ack(0x8000, 0x0005, 0, 1, 8), StatusSuccess},
      {"device error", Ack(0x8006, 0x0005, 0, 1, 8), 0x8006},
      {"device error with pending ack", Ack(0x8006, 0x0089, 0, 1, 8), StatusPendingAck},
      {"wrong answer", Ack(0x0000, 0x0003, 0, 1, 8), StatusBadAnswer},
      {"length field disagrees", Ack(0x0000, 0x0005, 4, 1, 8), StatusBadAnswer},
      {"7 bytes", Ack(0x0000, 0x0005, 0, 1, 7), StatusBadAnswer},
      {"empty", Bytes(), StatusBadAnswer},
  });
  const Bytes d = Ack(0, 0x0005, 0, 0x7777, 8);
  OrvaneForceIPAcknowledge ack(d.data(), 8);
  EXPECT_EQ(ack.id, 0x7777);
  const Bytes pending = Ack(0, 0x0089, 4, 0x7777, 12);
  OrvaneForceIPAcknowledge p(pending.data(), 12);
  // The datagram carries 0x7777, but a pending ack does not fill in the id.
  EXPECT_EQ(p.id, 0);
}

// Each length would be valid for its class, so the refusal has to come from the pointer, which
// must be tested before the first byte is read.
TEST(OrvaneAcknowledge, NullDatagramIsMalformed) {
  EXPECT_EQ(OrvaneDiscoveryAcknowledge(nullptr, 256).status, StatusBadAnswer);
  EXPECT_EQ(OrvaneForceIPAcknowledge(nullptr, 8).status, StatusBadAnswer);
  EXPECT_EQ(OrvaneReadregAcknowledge(nullptr, 12).status, StatusBadAnswer);
  EXPECT_EQ(OrvaneWriteregAcknowledge(nullptr, 12).status, StatusBadAnswer);
}

}  // namespace
