// The adapter scan's merge and address assignment, and the adapter object's
// own bookkeeping, with the kernel queries replaced by tables.
#include "Defaults.h"
#include "FreeDescriptors.h"
#include "GevInterface.h"
#include "NetworkInterface.h"
#include "OrvaneInterface.h"
#include "Orvkit.h"
#include "os/Network.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <string>
#include <vector>

namespace {

uint32_t Ip(const char* text) {
  uint32_t value = 0;
  Orvkit::IpFromString(text, value);
  return value;
}

OrvkitOs::AdapterInfo Adapter(uint32_t index, const std::string& name) {
  OrvkitOs::AdapterInfo info;
  info.index = index;
  info.name = name;
  info.description = "desc " + name;
  info.friendlyName = name;
  info.mac[5] = static_cast<uint8_t>(index);
  info.up = true;
  info.receiveLinkSpeed = 1000000000ull;
  return info;
}

class ScanTest : public ::testing::Test {
protected:
  void SetUp() override {
    OrvkitOs::SetAdapterQuery([this](std::vector<OrvkitOs::AdapterInfo>& out) {
      out = adapters;
      return adaptersOk;
    });
    OrvkitOs::SetAddressQuery([this](std::vector<OrvkitOs::AddressRow>& out) {
      out = rows;
      return rowsOk;
    });
  }
  void TearDown() override {
    Orvkit::Shutdown();
    OrvkitOs::SetAdapterQuery(nullptr);
    OrvkitOs::SetAddressQuery(nullptr);
  }
  std::vector<OrvaneInterface*>* Update(OrvaneStatus expected) {
    std::vector<OrvaneInterface*>* list = nullptr;
    EXPECT_EQ(Orvkit::UpdateInterfaces(list), expected);
    return list;
  }
  static std::vector<std::string> Names(const std::vector<OrvaneInterface*>& list) {
    std::vector<std::string> names;
    for (auto* adapter : list) names.push_back(adapter->GetAdapterName());
    return names;
  }

  std::vector<OrvkitOs::AdapterInfo> adapters;
  std::vector<OrvkitOs::AddressRow> rows;
  bool adaptersOk = true;
  bool rowsOk = true;
};

TEST_F(ScanTest, NoStartNoAdapterNoList) {
  std::vector<OrvaneInterface*>* list = reinterpret_cast<std::vector<OrvaneInterface*>*>(1);
  EXPECT_EQ(Orvkit::UpdateInterfaces(list), StatusNoInterface);  // before Init
  EXPECT_EQ(list, nullptr);
  ASSERT_EQ(Orvkit::Init(""), StatusSuccess);
  ASSERT_NE(Update(StatusNoInterface), nullptr);  // only loopback or Wi-Fi: nothing listed
  adaptersOk = false;
  adapters = {Adapter(1, "eth0")};
  EXPECT_TRUE(Update(StatusNoInterface)->empty());  // failed query: list as it was
}

// A query that the system could not answer leaves the stack's list as it
// was, is recorded, and makes the tool's adapter listing fail instead of
// answering "no adapter"; the next answered query clears the record.
TEST_F(ScanTest, FailedQueryIsAnErrorOfTheListing) {
  struct Case {
    bool adaptersOk;
    bool rowsOk;
  };
  for (const Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(testing::Message() << c.adaptersOk << c.rowsOk);
    ASSERT_EQ(Orvkit::Init(""), StatusSuccess);
    adapters = {Adapter(1, "eth0")};
    rows = {{1, Ip("127.0.0.4"), Ip("255.255.255.0")}};
    adaptersOk = c.adaptersOk;
    rowsOk = c.rowsOk;
    Update(c.adaptersOk ? StatusSuccess : StatusNoInterface);
    EXPECT_EQ(Orvkit::Context().queryError, EIO);
    {
      GevInterface gev;
      try {
        gev.GetNetworkInterfaces();
        ADD_FAILURE() << "no error";
      } catch (const OrvkitOs::QueryError& e) {
        EXPECT_STREQ(e.what(), "Reading the network adapters failed: Input/output error");
      }
    }
    adaptersOk = rowsOk = true;
    ASSERT_EQ(Orvkit::Init(""), StatusSuccess);
    Update(StatusSuccess);
    EXPECT_EQ(Orvkit::Context().queryError, 0);
    {
      GevInterface gev;
      const auto listed = gev.GetNetworkInterfaces();
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(listed[0]->GetAddresses().size(), 1u);
    }
    Orvkit::Shutdown();
  }
}

// The tool's adapter object gives the link speed that the scan read: it
// asks the system nothing more, so a query that would fail later in the
// run (its cameras holding the descriptors it may open) cannot lose the
// report. A later scan gives its own reading, to adapters known before too.
// The stack's own query still tells a failure from a speed of 0.
TEST_F(ScanTest, LinkSpeedIsTheScansReading) {
  ASSERT_EQ(Orvkit::Init(""), StatusSuccess);
  OrvkitOs::AdapterInfo fast = Adapter(2, "eth1");
  fast.receiveLinkSpeed = 10000000000ull;
  adapters = {Adapter(1, "eth0"), fast};
  GevInterface gev;
  auto listed = gev.GetNetworkInterfaces();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]->GetLinkSpeed(), 1000u);
  EXPECT_EQ(listed[1]->GetLinkSpeed(), 10000u);
  int queries = 0;
  OrvkitOs::SetAdapterQuery([&](std::vector<OrvkitOs::AdapterInfo>& out) {
    ++queries;
    out = adapters;
    return adaptersOk;
  });
  adapters[0].up = false;
  adaptersOk = false;
  EXPECT_EQ(listed[0]->GetLinkSpeed(), 1000u);
  EXPECT_EQ(queries, 0);
  uint64_t mbit = 7;
  EXPECT_FALSE(listed[0]->adapter->QueryLinkSpeed(mbit));
  EXPECT_EQ(mbit, 0u);

  adaptersOk = true;
  OrvaneInterface* const known = listed[0]->adapter;
  listed = gev.GetNetworkInterfaces();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]->adapter, known);
  EXPECT_EQ(listed[0]->GetLinkSpeed(), 0u);  // not up at this scan
  EXPECT_EQ(listed[1]->GetLinkSpeed(), 10000u);
  EXPECT_EQ(queries, 2);  // the scan and the query above
}

// The system's own queries, with every descriptor of the process taken: a
// failure with the reason, not an empty answer. (They only read the
// kernel's tables.)
TEST(SystemQueryTest, OutOfDescriptorsIsAFailure) {
  std::vector<OrvkitOs::AdapterInfo> adapters(1);
  std::vector<OrvkitOs::AddressRow> rows(1);
  {
    FreeDescriptors none(0);
    ASSERT_EQ(open("/dev/null", O_RDONLY | O_CLOEXEC), -1);
    ASSERT_EQ(errno, EMFILE);
    EXPECT_FALSE(OrvkitOs::QueryAdapters(adapters));
    EXPECT_EQ(errno, EMFILE);
    EXPECT_TRUE(adapters.empty());
    EXPECT_FALSE(OrvkitOs::QueryAddressTable(rows));
    EXPECT_EQ(errno, EMFILE);
    EXPECT_TRUE(rows.empty());
  }
  {
    FreeDescriptors one(1);
    EXPECT_TRUE(OrvkitOs::QueryAddressTable(rows));  // one descriptor is enough
  }
  EXPECT_TRUE(OrvkitOs::QueryAdapters(adapters));
  EXPECT_TRUE(OrvkitOs::QueryAddressTable(rows));
}

TEST_F(ScanTest, MergeKeepsKnownAdaptersDropsVanishedAndAddsNew) {
  ASSERT_EQ(Orvkit::Init(""), StatusSuccess);
  adapters = {Adapter(1, "eth0"), Adapter(2, "eth1")};
  auto* list = Update(StatusSuccess);
  ASSERT_EQ(list->size(), 2u);
  OrvaneInterface* eth1 = (*list)[1];

  // eth0 unplugged, eth1 renamed (same index), eth2 plugged in first.
  adapters = {Adapter(3, "eth2"), Adapter(2, "renamed")};
  list = Update(StatusSuccess);
  EXPECT_EQ(Names(*list), (std::vector<std::string>{"eth2", "eth1"}));
  EXPECT_EQ((*list)[1], eth1);  // names and MAC as first read
  EXPECT_EQ(eth1->GetDescription(), "desc eth1");
  EXPECT_EQ(eth1->GetMacAddress(), 2u);

  adaptersOk = false;  // a failed query changes nothing
  list = Update(StatusSuccess);
  EXPECT_EQ(Names(*list), (std::vector<std::string>{"eth2", "eth1"}));
}

TEST_F(ScanTest, AddressesAreAddedOnceInTableOrder) {
  ASSERT_EQ(Orvkit::Init(""), StatusSuccess);
  adapters = {Adapter(1, "eth0"), Adapter(2, "eth1")};
  rows = {{7, Ip("127.0.0.1"), Ip("255.0.0.0")},  // an interface that is not listed
          {2, Ip("127.0.0.2"), Ip("255.255.255.0")},
          {2, Ip("127.0.0.3"), Ip("255.255.0.0")},
          {1, Ip("127.0.0.4"), Ip("255.255.255.0")}};
  auto* list = Update(StatusSuccess);
  auto entries = [](OrvaneInterface* adapter) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i < adapter->GetAddressCount(); ++i) {
      uint32_t ip = 0, mask = 0;
      EXPECT_EQ(adapter->GetAddress(i, ip, mask), StatusSuccess);
      out.emplace_back(ip, mask);
    }
    return out;
  };
  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(entries((*list)[1]), (Pairs{{Ip("127.0.0.2"), Ip("255.255.255.0")}, {Ip("127.0.0.3"), Ip("255.255.0.0")}}));
  EXPECT_EQ(entries((*list)[0]), (Pairs{{Ip("127.0.0.4"), Ip("255.255.255.0")}}));

  // The same table again adds nothing; the same address with another mask
  // is a new entry; an address the adapter lost stays.
  rows = {{2, Ip("127.0.0.3"), Ip("255.255.255.0")}};
  list = Update(StatusSuccess);
  EXPECT_EQ(entries((*list)[1]), (Pairs{{Ip("127.0.0.2"), Ip("255.255.255.0")},
                                        {Ip("127.0.0.3"), Ip("255.255.0.0")},
                                        {Ip("127.0.0.3"), Ip("255.255.255.0")}}));
  uint32_t ip = 0, mask = 0;
  EXPECT_EQ((*list)[1]->GetAddress(3, ip, mask), StatusAddressIndex);
  // Entries carry their sockets, bound to the address.
  const OrvaneAddressEntry& entry = *(*list)[1]->GetEntries()[0];
  EXPECT_TRUE(entry.discoverySocket && entry.spareSocket && entry.pollSocket);
}

TEST(AdapterObjectTest, AddressIndexForDevice) {
  const uint8_t mac[6] = {0, 0, 0, 0, 0, 1};
  OrvaneInterface adapter(1, "eth0", "d", "f", mac);
  adapter.AddAddress(Ip("192.168.0.1"), Ip("255.255.0.0"));
  adapter.AddAddress(Ip("192.168.1.1"), Ip("255.255.255.0"));
  struct Case {
    const char* ip;
    const char* mask;
    int index;
  } cases[] = {
      {"192.168.1.7", "255.255.255.0", 1},
      {"192.168.1.7", "255.255.0.0", 1},  // candidate of both: the larger entry mask
      {"192.168.2.7", "255.255.0.0", 0},
      {"10.1.1.1", "255.0.0.0", 0},  // no candidate
      {"192.168.0.0", "255.255.0.0", 0},
      {"192.168.255.255", "255.255.255.0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(adapter.AddressIndexForDevice(Ip(c.ip), Ip(c.mask)), c.index) << c.ip;
}

class SpeedAdapter : public OrvaneInterface {
public:
  using OrvaneInterface::OrvaneInterface;
  bool GetAdaptersAddresses(std::vector<OrvkitOs::AdapterInfo>& out) override {
    out = table;
    return ok;
  }
  std::vector<OrvkitOs::AdapterInfo> table;
  bool ok = true;
};

TEST(AdapterObjectTest, LinkSpeedMacAndRequestIds) {
  const uint8_t mac[6] = {0x00, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4};
  SpeedAdapter adapter(4, "eth0", "d", "f", mac);
  EXPECT_EQ(adapter.GetMacAddress(), 0x00A0B1C2D3E4ull);
  OrvkitOs::AdapterInfo info = Adapter(4, "eth0");
  info.receiveLinkSpeed = 2500000000ull;
  OrvkitOs::AdapterInfo other = Adapter(5, "eth0x");
  adapter.table = {other, info};
  EXPECT_EQ(adapter.GetLinkSpeed(), 2500u);
  adapter.table[1].up = false;
  EXPECT_EQ(adapter.GetLinkSpeed(), 0u);  // disconnected
  adapter.table = {other};
  EXPECT_EQ(adapter.GetLinkSpeed(), 0u);  // not found
  adapter.table = {info};
  adapter.ok = false;
  EXPECT_EQ(adapter.GetLinkSpeed(), 0u);  // query failed

  uint16_t id = 0;
  for (int i = 0; i < 0xFFFF; ++i) id = adapter.NextRequestId();
  EXPECT_EQ(id, 0xFFFF);
  EXPECT_EQ(adapter.NextRequestId(), 1);
}

TEST(AdapterObjectTest, OperationsCheckTheAddressIndex) {
  const uint8_t mac[6] = {0, 0, 0, 0, 0, 1};
  OrvaneInterface adapter(1, "eth0", "d", "f", mac);
  std::vector<OrvaneDevice*> devices;
  OrvaneDevice* device = nullptr;
  // No entry at all.
  EXPECT_EQ(adapter.Discover(0xFFFFFFFFu, devices, 20, 0), StatusAddressIndex);
  EXPECT_EQ(adapter.DiscoverAddress(Ip("127.0.0.1"), device, 20, 0), StatusAddressIndex);
  EXPECT_EQ(adapter.SendDiscovery(0, 0xFFFFFFFFu), StatusAddressIndex);
  EXPECT_EQ(adapter.CollectLateAcks(0, devices), StatusAddressIndex);
  // FORCEIP without an address sends nothing and answers the socket's creation.
  const uint8_t target[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(adapter.ForceIP(target, Ip("192.168.5.9"), Ip("255.255.255.0"), 0), StatusSuccess);

  // An entry without address: nothing is done.
  adapter.AddAddress(0, 0);
  EXPECT_EQ(adapter.Discover(0xFFFFFFFFu, devices, 20, 0), StatusSuccess);
  EXPECT_EQ(adapter.DiscoverAddress(Ip("127.0.0.1"), device, 20, 0), StatusAddressIndex);
  EXPECT_EQ(adapter.SendDiscovery(0, 0xFFFFFFFFu), StatusSuccess);
  EXPECT_EQ(adapter.CollectLateAcks(0, devices), StatusSuccess);
  EXPECT_EQ(adapter.Discover(0xFFFFFFFFu, devices, 20, 1), StatusAddressIndex);
  EXPECT_TRUE(devices.empty());
  EXPECT_EQ(device, nullptr);
}

// A FORCEIP socket that the system does not make is the one failure of
// opening it: nothing is sent, and its errno is the creation's own.
TEST(AdapterObjectTest, ForceIPSocketThatCannotBeMadeIsAnOpeningFailure) {
#ifdef KILNSET_CHECKS_DYNAMIC_TYPES
  GTEST_SKIP() << "the sanitizers' dynamic type check needs free descriptors";
#endif
  const uint8_t mac[6] = {0, 0, 0, 0, 0, 1};
  OrvaneInterface adapter(1, "eth0", "d", "f", mac);
  const uint8_t target[6] = {1, 2, 3, 4, 5, 6};
  ForceIPSocketFailure failure;
  OrvaneStatus status = StatusSuccess;
  {
    FreeDescriptors none(0);
    status = adapter.ForceIP(target, Ip("192.168.5.9"), Ip("255.255.255.0"), 0, nullptr, &failure);
  }
  EXPECT_EQ(status, StatusSocketError);
  EXPECT_EQ(failure.step, ForceIPSocketFailure::Opening);
  EXPECT_EQ(failure.error, EMFILE);
  EXPECT_EQ(adapter.ForceIP(target, Ip("192.168.5.9"), Ip("255.255.255.0"), 0, nullptr, &failure), StatusSuccess);
  EXPECT_EQ(failure.step, ForceIPSocketFailure::None);
}

}  // namespace
