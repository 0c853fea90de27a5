// The adapter scan, discovery, FORCEIP, the address-in-use probe and the
// static neighbour entries against the kernel, inside network namespaces
// that each test creates and removes.
#include "ArpEntry.h"
#include "Defaults.h"
#include "FreeDescriptors.h"
#include "GEVDevice.h"
#include "GevInterface.h"
#include "LogCapture.h"
#include "NetworkInterface.h"
#include "NetnsLab.h"
#include "OrvaneDevice.h"
#include "OrvaneInterface.h"
#include "Orvkit.h"
#include "os/AdapterSocket.h"
#include "os/Network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

uint32_t Ip(const char* text) {
  uint32_t value = 0;
  Orvkit::IpFromString(text, value);
  return value;
}

class NetnsTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!netnslab::Available()) GTEST_SKIP() << "needs root and network namespaces";
    lab.reset(new netnslab::Lab(KILNSET_TEST_SOURCE_DIR));
    OrvkitOs::SetArpTimeout(500);
  }
  void TearDown() override {
    if (lab) lab->Leave();
    lab.reset();
  }

  // A host namespace with eth0 on a switch at 192.168.5.1/24; reverse-path
  // filtering off so that answers from outside the subnet are taken.
  void MakeHost() {
    sw = lab->Switch();
    host = lab->Namespace("host");
    lab->Plug(sw, host, "eth0", "02:00:00:00:01:01");
    lab->Address(host, "eth0", "192.168.5.1/24");
    lab->Exec(host, {"sysctl", "-q", "-w", "net.ipv4.conf.all.rp_filter=0"});
    lab->Exec(host, {"sysctl", "-q", "-w", "net.ipv4.conf.eth0.rp_filter=0"});
  }
  // broadcastAnswers: the camera answers every command by limited broadcast;
  // extra: further arguments of the simulator.
  netnslab::Camera AddCamera(const std::string& ip, const std::string& mask, const std::string& mac,
                             bool broadcastAnswers = false, std::vector<std::string> extra = {}) {
    std::string ns = lab->Namespace("cam");
    lab->Plug(sw, ns, "eth0");
    return lab->StartCamera(ns, "eth0", ip, mask, mac, broadcastAnswers, std::move(extra));
  }
  std::shared_ptr<NetworkInterface> Adapter(GevInterface& gev, const std::string& name) {
    for (auto& adapter : gev.GetNetworkInterfaces())
      if (adapter->GetId() == name) return adapter;
    return nullptr;
  }

  std::unique_ptr<netnslab::Lab> lab;
  std::string sw, host;
};

std::vector<std::pair<uint32_t, uint32_t>> Addresses(OrvaneInterface* adapter) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t i = 0; i < adapter->GetAddressCount(); ++i) {
    uint32_t ip = 0, mask = 0;
    adapter->GetAddress(i, ip, mask);
    out.emplace_back(ip, mask);
  }
  return out;
}

OrvaneInterface* Find(std::vector<OrvaneInterface*>* list, const std::string& name) {
  for (OrvaneInterface* adapter : *list)
    if (adapter->GetAdapterName() == name) return adapter;
  return nullptr;
}

TEST_F(NetnsTest, ScanListsEthernetAdaptersWithKernelOrderAliasAndLinkState) {
  host = lab->Namespace("host");
  std::string peer = lab->Namespace("peer");
  lab->Veth(host, "eth0", peer, "eth0", "02:00:00:00:02:02");
  lab->Ip(host, {"link", "set", "dev", "eth0", "address", "02:00:00:00:01:01"});
  // eth1 is up, but its peer is not: no link.
  lab->Ip(host, {"link", "add", "eth1", "type", "veth", "peer", "name", "eth1", "netns", peer});
  lab->Ip(host, {"link", "set", "dev", "eth1", "up"});
  for (int i = 0; i < 100 && lab->Exec(host, {"cat", "/sys/class/net/eth1/operstate"}).out == "up\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 100 && lab->Exec(host, {"cat", "/sys/class/net/eth0/operstate"}).out != "up\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  lab->Ip(host, {"tuntap", "add", "dev", "tun0", "mode", "tun"});
  lab->Ip(host, {"link", "set", "dev", "tun0", "up"});
  lab->Address(host, "eth0", "192.168.5.1/24");
  lab->Address(host, "eth0", "10.0.0.1/30");
  lab->Ip(host, {"link", "set", "dev", "eth0", "alias", "Test Adapter One"});

  lab->Enter(host);
  ASSERT_EQ(Orvkit::Init(""), StatusSuccess);
  std::vector<OrvaneInterface*>* list = nullptr;
  ASSERT_EQ(Orvkit::UpdateInterfaces(list), StatusSuccess);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> names;
  for (OrvaneInterface* adapter : *list) names.push_back(adapter->GetAdapterName());
  EXPECT_EQ(names, (std::vector<std::string>{"eth0", "eth1"}));  // no lo, no tun0

  OrvaneInterface* eth0 = Find(list, "eth0");
  OrvaneInterface* eth1 = Find(list, "eth1");
  ASSERT_TRUE(eth0 && eth1);
  EXPECT_EQ(eth0->GetDescription(), "Test Adapter One");
  EXPECT_EQ(eth0->GetFriendlyName(), "eth0");
  EXPECT_EQ(eth1->GetDescription(), "eth1");
  EXPECT_EQ(eth0->GetMacAddress(), 0x020000000101ull);
  EXPECT_EQ(Addresses(eth0), (std::vector<std::pair<uint32_t, uint32_t>>{
                                 {Ip("192.168.5.1"), Ip("255.255.255.0")}, {Ip("10.0.0.1"), Ip("255.255.255.252")}}));
  EXPECT_EQ(eth1->GetAddressCount(), 0u);
  EXPECT_EQ(eth0->GetLinkSpeed(), 10000u);  // veth reports 10 Gbit/s
  EXPECT_EQ(eth1->GetLinkSpeed(), 0u);      // not up
  EXPECT_EQ(static_cast<int>(eth0->GetIndex()), std::stoi(lab->Exec(host, {"cat", "/sys/class/net/eth0/ifindex"}).out));

  // A second scan keeps the objects and adds no address twice; a new
  // address is appended; a vanished adapter's object goes.
  lab->Address(host, "eth0", "172.16.0.1/16");
  lab->Ip(host, {"link", "del", "eth1"});
  ASSERT_EQ(Orvkit::UpdateInterfaces(list), StatusSuccess);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], eth0);
  ASSERT_EQ(eth0->GetAddressCount(), 3u);
  uint32_t ip = 0, mask = 0;
  eth0->GetAddress(2, ip, mask);
  EXPECT_EQ(ip, Ip("172.16.0.1"));
  Orvkit::Shutdown();
}

TEST_F(NetnsTest, AdapterObjectsAnswerNamesAddressesAndMac) {
  MakeHost();
  lab->Ip(host, {"link", "set", "dev", "eth0", "alias", "Camera Port"});
  lab->Enter(host);
  GevInterface gev;
  auto eth0 = Adapter(gev, "eth0");
  ASSERT_TRUE(eth0);
  EXPECT_EQ(eth0->GetDescription(), "Camera Port");
  EXPECT_EQ(eth0->GetName(), "eth0");
  EXPECT_EQ(eth0->GetMAC().GetText(), "02:00:00:00:01:01");
  auto pairs = eth0->GetAddresses();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].ip.GetValue(), Ip("192.168.5.1"));
  EXPECT_EQ(pairs[0].mask.GetValue(), Ip("255.255.255.0"));
  EXPECT_GT(eth0->GetLinkSpeed(), 0u);
  EXPECT_TRUE(eth0->GetDevices(0).empty());
}

TEST_F(NetnsTest, DiscoveryFindsCamerasInsideAndOutsideTheSubnet) {
  MakeHost();
  AddCamera("192.168.5.20", "255.255.255.0", "02:00:00:00:00:20");
  AddCamera("192.168.5.21", "255.255.255.0", "02:00:00:00:00:21");
  AddCamera("10.9.0.5", "255.255.255.0", "02:00:00:00:00:05", true);  // answers by broadcast
  lab->Enter(host);
  GevInterface gev;
  auto eth0 = Adapter(gev, "eth0");
  ASSERT_TRUE(eth0);
  auto cameras = eth0->GetDevices(1000);
  std::vector<std::string> found;
  for (auto& camera : cameras) found.push_back(camera->GetMAC().GetText() + "@" + IPv4ToString(camera->GetIPAddress()));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"02:00:00:00:00:05@10.9.0.5", "02:00:00:00:00:20@192.168.5.20",
                                             "02:00:00:00:00:21@192.168.5.21"}));
  int inside = 0;
  for (auto& camera : cameras) {
    inside += IsInSameSubnet(eth0, camera) ? 1 : 0;
    // Every channel talks through the adapter's only address.
    EXPECT_EQ(camera->device->localIp, "192.168.5.1");
  }
  EXPECT_EQ(inside, 2);
  // The cameras of the last discovery come back without traffic.
  EXPECT_EQ(eth0->GetDevices(0).size(), cameras.size());
}

TEST_F(NetnsTest, EachAdapterDiscoversOnlyTheCamerasBehindIt) {
  MakeHost();
  AddCamera("10.9.0.5", "255.255.255.0", "02:00:00:00:00:05", true);
  // A second adapter on a segment of its own, with its own camera.
  std::string sw2 = lab->Switch();
  lab->Plug(sw2, host, "eth1", "02:00:00:00:01:02");
  lab->Address(host, "eth1", "192.168.6.1/24");
  lab->Exec(host, {"sysctl", "-q", "-w", "net.ipv4.conf.eth1.rp_filter=0"});
  std::string cam2 = lab->Namespace("cam");
  lab->Plug(sw2, cam2, "eth0");
  lab->StartCamera(cam2, "eth0", "10.9.0.6", "255.255.255.0", "02:00:00:00:00:06", true);

  lab->Enter(host);
  GevInterface gev;
  auto eth0 = Adapter(gev, "eth0");
  auto eth1 = Adapter(gev, "eth1");
  ASSERT_TRUE(eth0 && eth1);
  auto first = eth0->GetDevices(800);
  auto second = eth1->GetDevices(800);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0]->GetMAC().GetText(), "02:00:00:00:00:05");
  EXPECT_EQ(second[0]->GetMAC().GetText(), "02:00:00:00:00:06");
  EXPECT_EQ(second[0]->device->localIp, "192.168.6.1");
}

// A stream of datagrams that are no discovery answers (here one every 5 ms,
// well inside the wait) neither hides a camera nor holds the discovery: it
// ends once the wait passes without an answer.
TEST_F(NetnsTest, UnrelatedDatagramsDoNotHoldDiscovery) {
  MakeHost();
  AddCamera("192.168.5.20", "255.255.255.0", "02:00:00:00:00:20");
  lab->Enter(host);
  const uint8_t mac[6] = {2, 0, 0, 0, 1, 1};
  OrvaneInterface adapter(0, "eth0", "eth0", "eth0", mac);
  adapter.AddAddress(Ip("192.168.5.1"), Ip("255.255.255.0"));
  ASSERT_EQ(adapter.GetAddressCount(), 1u);
  OrvaneStatus status = 0;
  const uint16_t port = adapter.GetEntries()[0]->discoverySocket->GetLocalPort(status);
  ASSERT_EQ(status, StatusSuccess);

  std::atomic<bool> stop{false}, floodOver{false};
  std::thread flood([&] {  // started after Enter: runs in the host namespace too
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(Ip("192.168.5.1"));
    const char junk[16] = "not an answer";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop && std::chrono::steady_clock::now() < end) {
      sendto(fd, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(fd);
    floodOver = true;
  });
  std::vector<OrvaneDevice*> devices;
  const OrvaneStatus result = adapter.Discover(0xFFFFFFFFu, devices, 300, 0);
  const bool endedDuringFlood = !floodOver;
  stop = true;
  flood.join();
  EXPECT_EQ(result, StatusSuccess);
  EXPECT_TRUE(endedDuringFlood) << "the discovery lasted as long as the flood";
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->deviceIp, "192.168.5.20");
  for (OrvaneDevice* device : devices) delete device;
}

// Two answers with the same address and MAC make one device; the same MAC
// at another address is another device.
TEST_F(NetnsTest, RepeatedAnswersOfOneCameraMakeOneDevice) {
  MakeHost();
  AddCamera("10.9.0.5", "255.255.255.0", "02:00:00:00:00:05", true);
  AddCamera("10.9.0.5", "255.255.255.0", "02:00:00:00:00:05", true);
  AddCamera("10.9.0.6", "255.255.255.0", "02:00:00:00:00:05", true);
  lab->Enter(host);
  GevInterface gev;
  auto eth0 = Adapter(gev, "eth0");
  ASSERT_TRUE(eth0);
  auto cameras = eth0->GetDevices(800);
  std::vector<std::string> found;
  for (auto& camera : cameras) found.push_back(IPv4ToString(camera->GetIPAddress()));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"10.9.0.5", "10.9.0.6"}));
}

// Behind the producer test adapter a device's GVCP port is the port its
// answer came from; behind any other adapter it is 3956.
TEST_F(NetnsTest, ProducerTestAdapterTakesTheAnsweringPort) {
  MakeHost();
  std::string cam = lab->Namespace("cam");
  lab->Plug(sw, cam, "eth0");
  lab->StartCamera(cam, "eth0", "10.9.0.5", "255.255.255.0", "02:00:00:00:00:05", true, {}, 50000);
  lab->Enter(host);
  for (const char* alias : {"OskvelProducerTestIf", "OskvelProducerTestIf2"}) {
    lab->Ip(host, {"link", "set", "dev", "eth0", "alias", alias});
    GevInterface gev;
    auto eth0 = Adapter(gev, "eth0");
    ASSERT_TRUE(eth0);
    ASSERT_EQ(eth0->GetDescription(), alias);
    auto cameras = eth0->GetDevices(800);
    ASSERT_EQ(cameras.size(), 1u) << alias;
    EXPECT_EQ(cameras[0]->device->port, std::string(alias) == "OskvelProducerTestIf" ? 50000 : 3956) << alias;
  }
}

TEST_F(NetnsTest, DiscoveryOnSecondAddressEntryAndUnicastRediscovery) {
  MakeHost();
  lab->Address(host, "eth0", "10.9.0.1/24");
  auto camera = AddCamera("10.9.0.5", "255.255.255.0", "02:00:00:00:00:05");
  (void)camera;
  lab->Enter(host);
  GevInterface gev;
  auto eth0 = Adapter(gev, "eth0");
  ASSERT_TRUE(eth0);
  OrvaneInterface* adapter = eth0->adapter;
  EXPECT_EQ(adapter->AddressIndexForDevice(Ip("10.9.0.5"), Ip("255.255.255.0")), 1);
  OrvaneDevice* device = nullptr;
  EXPECT_EQ(adapter->DiscoverAddress(Ip("10.9.0.5"), device, 1000, 1), StatusSuccess);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->deviceIp, "10.9.0.5");
  EXPECT_EQ(device->localIp, "10.9.0.1");
  delete device;
  // Nobody at the address: no device, success.
  device = nullptr;
  EXPECT_EQ(adapter->DiscoverAddress(Ip("10.9.0.99"), device, 100, 1), StatusSuccess);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(adapter->DiscoverAddress(Ip("10.9.0.5"), device, 100, 7), StatusAddressIndex);
}

TEST_F(NetnsTest, ForceIPMovesACameraIntoTheSubnetAndFindsItThere) {
  MakeHost();
  auto camera = AddCamera("10.9.0.5", "255.255.255.0", "02:00:00:00:00:05", true);
  lab->Enter(host);
  GevInterface gev;
  auto eth0 = Adapter(gev, "eth0");
  ASSERT_TRUE(eth0);
  auto cameras = eth0->GetDevices(1000);
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_FALSE(IsInSameSubnet(eth0, cameras[0]));

  lab->Control(camera, R"({"op": "clear"})");
  EXPECT_TRUE(eth0->ForceIP(cameras[0]->GetMAC(), IPv4Address(Ip("192.168.5.50")), IPv4Address(Ip("255.255.255.0"))));
  EXPECT_NE(lab->Control(camera, R"({"op": "state"})").find("192.168.5.50"), std::string::npos);
  // One FORCEIP packet: the camera acknowledged it and showed the new address.
  const std::string log = lab->Control(camera, R"({"op": "log"})");
  size_t packets = 0;
  for (size_t at = log.find("\"FORCEIP\""); at != std::string::npos; at = log.find("\"FORCEIP\"", at + 1)) ++packets;
  EXPECT_EQ(packets, 1u);
  // The listed camera now works through the channel of its new address.
  EXPECT_EQ(IPv4ToString(cameras[0]->GetIPAddress()), "192.168.5.50");
  EXPECT_TRUE(IsInSameSubnet(eth0, cameras[0]));
  EXPECT_EQ(cameras[0]->device->localIp, "192.168.5.1");
}

// Two listed cameras with one MAC (a clone that ignores FORCEIP answers
// first): the camera being changed gets the channel of its new address,
// the other keeps its own.
TEST_F(NetnsTest, ForceIPGivesTheNewChannelToTheCameraBeingChanged) {
  MakeHost();
  const char* mac = "02:00:00:00:00:05";
  AddCamera("10.9.0.6", "255.255.255.0", mac, true, {"--rule", R"({"cmd": "FORCEIP", "silent": true})"});
  auto camera = AddCamera("10.9.0.5", "255.255.255.0", mac, true, {"--rule", R"({"cmd": "DISCOVERY", "delay": 50})"});
  lab->Enter(host);
  GevInterface gev;
  auto eth0 = Adapter(gev, "eth0");
  ASSERT_TRUE(eth0);
  auto cameras = eth0->GetDevices(1000);
  ASSERT_EQ(cameras.size(), 2u);
  ASSERT_EQ(IPv4ToString(cameras[0]->GetIPAddress()), "10.9.0.6");  // the clone, listed first
  ASSERT_EQ(IPv4ToString(cameras[1]->GetIPAddress()), "10.9.0.5");

  EXPECT_TRUE(eth0->ForceIP(cameras[1]->GetMAC(), IPv4Address(Ip("192.168.5.50")),
                            IPv4Address(Ip("255.255.255.0")), cameras[1]));
  EXPECT_NE(lab->Control(camera, R"({"op": "state"})").find("192.168.5.50"), std::string::npos);
  EXPECT_EQ(IPv4ToString(cameras[1]->GetIPAddress()), "192.168.5.50");
  EXPECT_EQ(cameras[1]->device->localIp, "192.168.5.1");
  EXPECT_EQ(IPv4ToString(cameras[0]->GetIPAddress()), "10.9.0.6");
}

// While one lives, a receive on an AdapterSocket other than those of the
// adapter's address entries (the FORCEIP exchange's own) fails with
// ENETDOWN: every such receive, or only the first `count` of them.
class FailingForceIPReceives {
public:
  explicit FailingForceIPReceives(OrvaneInterface& adapter, int count = INT_MAX) {
    Remaining() = count;
    Failed() = 0;
    for (const OrvaneAddressEntry* entry : adapter.GetEntries())
      for (BerkeleySocket* socket : {entry->discoverySocket, entry->spareSocket, entry->pollSocket}) {
        if (socket == nullptr) continue;
        Kept().push_back(socket->GetHandle());
        if (auto* adapterSocket = dynamic_cast<AdapterSocket*>(socket))
          Kept().push_back(adapterSocket->GetBroadcastHandle());
      }
    AdapterSocket::SetReceiveFault(&Fault);
  }
  ~FailingForceIPReceives() {
    AdapterSocket::SetReceiveFault(nullptr);
    Kept().clear();
  }
  FailingForceIPReceives(const FailingForceIPReceives&) = delete;
  FailingForceIPReceives& operator=(const FailingForceIPReceives&) = delete;

  // The receives made to fail so far.
  static int Count() { return Failed(); }

private:
  static std::vector<int>& Kept() {
    static std::vector<int> kept;
    return kept;
  }
  static int& Remaining() {
    static int remaining = 0;
    return remaining;
  }
  static int& Failed() {
    static int failed = 0;
    return failed;
  }
  // Called on the test's own thread, the stack's only one.
  static int Fault(int descriptor) {
    if (std::find(Kept().begin(), Kept().end(), descriptor) != Kept().end() || Remaining() == 0) return 0;
    --Remaining();
    ++Failed();
    return ENETDOWN;
  }
};

// A receive that fails once the FORCEIP socket is open is reported as what
// it is, with its own errno, and not as a failure to open the socket: the
// free-address search goes on to further candidates by its own rules. A
// failed receive that did not decide the exchange is not reported at all.
TEST_F(NetnsTest, ForceIPReceiveErrorIsNoOpeningFailure) {
  MakeHost();
  auto camera = AddCamera("10.9.0.5", "255.255.255.0", "02:00:00:00:00:05", true);
  lab->Enter(host);
  ASSERT_TRUE(LogCapture::Available());
  GevInterface gev;
  auto eth0 = Adapter(gev, "eth0");
  ASSERT_TRUE(eth0);
  auto cameras = eth0->GetDevices(1000);
  ASSERT_EQ(cameras.size(), 1u);
  const std::string receiving = "Receiving on the Force IP socket failed: " + std::string(std::strerror(ENETDOWN));
  const auto count = [](LogCapture& log, const std::string& start) {
    const std::vector<std::string> texts = log.Texts();
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& text) { return text.rfind(start, 0) == 0; });
  };
  const MacAddress nobody("02:de:ad:be:ef:01");
  {
    // Every receive fails: every cycle ends with a failed receive, the last
    // one too, and nobody confirms.
    FailingForceIPReceives failing(*eth0->adapter);
    ForceIPSocketFailure failure;
    std::vector<uint8_t> confirmation;
    EXPECT_EQ(eth0->adapter->ForceIP(nobody.GetBytes(), Ip("192.168.5.50"), Ip("255.255.255.0"), 0,
                                     &confirmation, &failure),
              StatusSocketError);
    EXPECT_EQ(failure.step, ForceIPSocketFailure::Receiving);
    EXPECT_EQ(failure.error, ENETDOWN);

    LogCapture log;
    EXPECT_FALSE(eth0->ForceIP(nobody, IPv4Address(Ip("192.168.5.50")), IPv4Address(Ip("255.255.255.0"))));
    EXPECT_EQ(eth0->forceIPError, 0);
    EXPECT_TRUE(log.Has("kilnset", "NetworkInterface::ForceIPAt", receiving));
    EXPECT_EQ(count(log, "Opening the Force IP socket failed"), 0);

    log.Clear();
    eth0->forceIPExchanges = 0;
    EXPECT_FALSE(eth0->ForceIPToFreeAddress(nobody));
    EXPECT_EQ(eth0->forceIPExchanges, FreeAddressForceIPLimit);
    EXPECT_EQ(count(log, receiving), static_cast<long>(FreeAddressForceIPLimit));
    EXPECT_EQ(count(log, "Opening the Force IP socket failed"), 0);
  }
  {
    // Only the receive of the first cycle fails; the camera takes the
    // address sent in that cycle and the checks of the later cycles see it.
    FailingForceIPReceives failing(*eth0->adapter, 1);
    LogCapture log;
    EXPECT_TRUE(eth0->ForceIP(cameras[0]->GetMAC(), IPv4Address(Ip("192.168.5.50")),
                              IPv4Address(Ip("255.255.255.0")), cameras[0]));
    EXPECT_EQ(FailingForceIPReceives::Count(), 1);
    EXPECT_NE(lab->Control(camera, R"({"op": "state"})").find("192.168.5.50"), std::string::npos);
    EXPECT_EQ(count(log, "Receiving on the Force IP socket failed"), 0);
  }
}

// A stream of datagrams to the unicast address does not keep a datagram
// to the broadcast address from being read: the two sockets take turns.
TEST_F(NetnsTest, AdapterSocketReadsItsTwoSocketsInTurn) {
  MakeHost();
  std::string peer = lab->Namespace("peer");
  lab->Plug(sw, peer, "eth0");
  lab->Address(peer, "eth0", "192.168.5.9/24");
  lab->Ip(peer, {"neigh", "replace", "192.168.5.1", "lladdr", "02:00:00:00:01:01", "dev", "eth0", "nud", "permanent"});
  lab->Enter(peer);
  const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sender, 0);
  const int one = 1;
  ASSERT_EQ(setsockopt(sender, SOL_SOCKET, SO_BROADCAST, &one, sizeof one), 0);
  ASSERT_EQ(setsockopt(sender, SOL_SOCKET, SO_BINDTODEVICE, "eth0", 5), 0);
  lab->Enter(host);
  OrvaneStatus status = StatusSuccess;
  AdapterSocket receiver("", 3956, 1 << 20, status, "eth0");
  ASSERT_EQ(receiver.Bind(0, Ip("192.168.5.1")), StatusSuccess);
  ASSERT_GE(receiver.GetBroadcastHandle(), 0);
  const uint16_t port = receiver.GetLocalPort(status);

  auto send = [&](const char* to, char mark) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(Ip(to));
    const char data[8] = {mark, 0, 0, 0, 0, 0, 0, 0};
    return sendto(sender, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  };
  constexpr int Unicast = 20;
  for (int i = 0; i < Unicast; ++i) ASSERT_EQ(send("192.168.5.1", 'u'), 8);
  ASSERT_EQ(send("255.255.255.255", 'b'), 8);
  close(sender);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all of them delivered

  receiver.SetTimeout(1000);
  std::string order;
  for (int i = 0; i <= Unicast; ++i) {
    char data[64];
    int length = sizeof data;
    char text[22] = {0};
    uint32_t from = 0;
    ASSERT_EQ(receiver.ReceiveFrom(data, length, text, sizeof text, from), StatusSuccess) << order;
    order += data[0];
  }
  EXPECT_EQ(order, "ub" + std::string(Unicast - 1, 'u'));
}

TEST_F(NetnsTest, ForceIPToAnAddressInUseSendsNothing) {
  MakeHost();
  auto camera = AddCamera("10.9.0.5", "255.255.255.0", "02:00:00:00:00:05");
  std::string other = lab->Namespace("other");
  lab->Plug(sw, other, "eth0", "02:00:00:00:07:07");
  lab->Address(other, "eth0", "192.168.5.77/24");
  lab->Enter(host);
  GevInterface gev;
  auto eth0 = Adapter(gev, "eth0");
  ASSERT_TRUE(eth0);
  lab->Control(camera, R"({"op": "clear"})");
  EXPECT_FALSE(eth0->ForceIP(MacAddress("02:00:00:00:00:05"), IPv4Address(Ip("192.168.5.77")),
                             IPv4Address(Ip("255.255.255.0"))));
  EXPECT_EQ(eth0->forceIPExchanges, 0u);
  EXPECT_EQ(lab->Control(camera, R"({"op": "log"})").find("FORCEIP"), std::string::npos);
}

TEST_F(NetnsTest, IsAddressFreeAsksTheSegment) {
  MakeHost();
  std::string other = lab->Namespace("other");
  lab->Plug(sw, other, "eth0", "02:00:00:00:07:07");
  lab->Address(other, "eth0", "192.168.5.77/24");
  lab->Enter(host);
  struct Case {
    const char* candidate;
    bool free;
  } cases[] = {
      {"192.168.5.77", false},  // another station answers
      {"192.168.5.78", true},   // nobody
      {"192.168.5.1", false},   // the adapter's own address
      {"10.1.2.3", true},       // outside every network, nobody on the segment
  };
  for (const Case& c : cases) {
    uint8_t mac[6] = {0};
    EXPECT_EQ(IsAddressFree(Ip("192.168.5.1"), Ip(c.candidate), mac), c.free) << c.candidate;
    if (std::string(c.candidate) == "192.168.5.77") {
      const uint8_t expected[6] = {0x02, 0, 0, 0, 0x07, 0x07};
      EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
    }
  }
}

// With every descriptor of the process taken the probe cannot be made: an
// address is then not free (a failed query is no "nobody answered"), and
// the caller learns why.
TEST_F(NetnsTest, IsAddressFreeWithoutDescriptorsIsNoAnswer) {
  MakeHost();
  lab->Enter(host);
  uint8_t mac[6] = {0};
  uint32_t length = 6;
  uint32_t result = 0;
  int error = 0;
  bool isFree = true;
  {
    FreeDescriptors none(0);
    result = OrvkitOs::SendArp(Ip("192.168.5.78"), Ip("192.168.5.1"), mac, length);
    isFree = IsAddressFree(Ip("192.168.5.1"), Ip("192.168.5.78"), mac, &error);
  }
  EXPECT_EQ(result, OrvkitOs::ArpNoResources);
  EXPECT_FALSE(isFree);
  EXPECT_EQ(error, EMFILE);
  EXPECT_TRUE(IsAddressFree(Ip("192.168.5.1"), Ip("192.168.5.78"), mac, &error));  // nobody there
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(IsAddressFree(Ip("192.168.5.1"), Ip("192.168.5.1"), mac, &error));  // in use
  EXPECT_EQ(error, 0);
}

TEST_F(NetnsTest, ForceIPToFreeAddressSkipsAddressesInUse) {
  MakeHost();
  auto camera = AddCamera("10.9.0.5", "255.255.255.0", "02:00:00:00:00:05", true);
  std::string other = lab->Namespace("other");
  lab->Plug(sw, other, "eth0");
  lab->Address(other, "eth0", "192.168.5.2/24");
  lab->Enter(host);
  GevInterface gev;
  auto eth0 = Adapter(gev, "eth0");
  ASSERT_TRUE(eth0);
  auto cameras = eth0->GetDevices(1000);
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_TRUE(eth0->ForceIPToFreeAddress(cameras[0]->GetMAC()));
  EXPECT_EQ(eth0->forceIPExchanges, 1u);
  EXPECT_EQ(IPv4ToString(cameras[0]->GetIPAddress()), "192.168.5.3");
  EXPECT_NE(lab->Control(camera, R"({"op": "state"})").find("192.168.5.3"), std::string::npos);
}

TEST_F(NetnsTest, ForceIPToFreeAddressOnALargeNetworkEndsInBoundedTime) {
  host = lab->Namespace("host");
  std::string peer = lab->Namespace("peer");
  lab->Veth(host, "eth0", peer, "eth0");
  lab->Address(host, "eth0", "10.20.0.1/16");  // 65533 candidates
  lab->Enter(host);
  OrvkitOs::SetArpTimeout(50);
  GevInterface gev;
  auto eth0 = Adapter(gev, "eth0");
  ASSERT_TRUE(eth0);
  // Nobody has this MAC: every free candidate costs a whole FORCEIP exchange.
  EXPECT_FALSE(eth0->ForceIPToFreeAddress(MacAddress("02:de:ad:be:ef:01")));
  EXPECT_EQ(eth0->forceIPExchanges, FreeAddressForceIPLimit);
}

// The neighbour table of one interface, as "ip mac STATE" words.
std::vector<std::string> Neighbours(netnslab::Lab& lab, const std::string& ns) {
  std::vector<std::string> rows;
  std::string out = lab.Exec(ns, {"ip", "-4", "neigh", "show", "dev", "eth0"}).out;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) rows.push_back(line);
    at = end + 1;
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST_F(NetnsTest, StaticArpEntryReplacesOnlyTheEntriesHoldingTheMac) {
  host = lab->Namespace("host");
  std::string peer = lab->Namespace("peer");
  lab->Veth(host, "eth0", peer, "eth0");
  lab->Address(host, "eth0", "192.168.5.1/24");
  lab->Ip(host, {"neigh", "add", "192.168.5.30", "lladdr", "02:1a:2b:3c:4d:5e", "dev", "eth0", "nud", "permanent"});
  lab->Ip(host, {"neigh", "add", "192.168.5.31", "lladdr", "02:1a:2b:3c:4d:5e", "dev", "eth0", "nud", "stale"});
  lab->Ip(host, {"neigh", "add", "192.168.5.40", "lladdr", "02:1a:2b:3c:4d:5f", "dev", "eth0", "nud", "permanent"});
  const uint32_t index = static_cast<uint32_t>(std::stoi(lab->Exec(host, {"cat", "/sys/class/net/eth0/ifindex"}).out));
  lab->Enter(host);

  // Upper-case text: the listing shows lower case, so nothing is deleted.
  EXPECT_TRUE(AddStaticArpEntry(index, MacAddress("02:1A:2B:3C:4D:5E"), IPv4Address(Ip("192.168.5.19"))));
  EXPECT_EQ(Neighbours(*lab, host).size(), 4u);

  EXPECT_TRUE(AddStaticArpEntry(index, MacAddress("02:1a:2b:3c:4d:5e"), IPv4Address(Ip("192.168.5.20"))));
  EXPECT_EQ(Neighbours(*lab, host),
            (std::vector<std::string>{"192.168.5.20 lladdr 02:1a:2b:3c:4d:5e PERMANENT",
                                      "192.168.5.40 lladdr 02:1a:2b:3c:4d:5f PERMANENT"}));
  // An interface that does not exist: the add fails.
  EXPECT_FALSE(AddStaticArpEntry(index + 1000, MacAddress("02:1a:2b:3c:4d:5e"), IPv4Address(Ip("192.168.5.20"))));
}

}  // namespace
