// The camera configuration object against the simulated camera: the exact
// register traffic of each configuration change and every log line.
#include "Defaults.h"
#include "GEVDevice.h"
#include "LogLibrary.h"
#include "OrvaneDevice.h"
#include "sim/SimCamera.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using Texts = std::vector<std::string>;

// One captured log call. Entries compare by value, so a single EXPECT_EQ matches a whole expected
// list against Captured(): order, number, severity and text of the lines all count, and an extra
// line fails a test just as a missing one does.
struct LogEntry {
  int severity;
  std::string line;
  bool operator==(const LogEntry& o) const { return severity == o.severity && line == o.line; }
};
// GoogleTest finds this operator through the namespace of LogEntry and uses it when a comparison
// fails; without it a mismatch would be printed as raw bytes.
std::ostream& operator<<(std::ostream& out, const LogEntry& e) {
  return out << "{" << e.severity << ", \"" << e.line << "\"}";
}

// The store sits outside the fixture because CaptureLine is a free function with no fixture to
// reach. It lives as long as the process, so lines of one test would run into the next if SetUp
// did not clear it.
std::vector<LogEntry>& Captured() {
  static std::vector<LogEntry> lines;
  return lines;
}
// A constant yes, so that the expected lines do not depend on a real logging library having been
// found on the test machine.
bool CaptureActive() { return true; }
// The text is copied into a std::string, so the entry stays valid after the caller's buffer is
// gone. The middle argument is dropped and therefore not checked by any test here.
void CaptureLine(int severity, int, const char* line) { Captured().push_back({severity, line}); }

// Builds the full text as the binding hands it over, with an empty second field: Line(4,
// "SetDHCP", "x") gives "kilnset; ; GEVDevice::SetDHCP; x".
LogEntry Line(int severity, const std::string& function, const std::string& text) {
  return {severity, "kilnset; ; GEVDevice::" + function + "; " + text};
}

// Severity 3, against 4 for the failure lines: the changes that log this line alone still return
// true. The text is compared character by character, so it has to change together with the message
// in GEVDevice.
const LogEntry PendingAckWarning =
    Line(3, "EnableWriteAccess", "Device does not support pending ack -> increasing timeot to 2000ms.");

// Register traffic of the write-access bracket.
const std::string TakeControl = "W 0x0A00=0x00000002";
// Same register as TakeControl, written with 0. It closes the expected traffic of every
// configuration change that obtained control, including those that fail halfway.
const std::string GiveBack = "W 0x0A00=0x00000000";
// The read comes first, and the write depends on it: where reading 0x0954 fails, the expected
// traffic holds the read alone. A camera started with --no-pending-ack sees neither access.
const Texts EnablePending = {"R 0x0954", "W 0x0954=0x00000002"};

// Strings the parts together in the order given, so that a case can mix named sequences with
// single accesses: Join({{TakeControl}, EnablePending, {"R 0x0014"}}) yields four entries, the
// last being the read.
Texts Join(std::initializer_list<Texts> parts) {
  Texts all;
  for (const Texts& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Redirects the process-wide LogLibrary instance into Captured() for the length of one test and
// puts it back afterwards. Tests create a SimCamera, pass it to Attach, and only then set rules or
// change registers, so that the channel opens against a camera that behaves normally.
class GEVDeviceTest : public ::testing::Test {
protected:
  void SetUp() override {
    Orvkit::SetControlRequired(false);  // as the tool runs the stack
    LogLibrary& log = LogLibrary::Instance();
    // The hooks have to be saved before they are replaced; otherwise TearDown would restore the
    // capture functions themselves.
    savedActive = log.active;
    savedLog = log.logMessage;
    log.active = &CaptureActive;
    log.logMessage = &CaptureLine;
    Captured().clear();
  }
  // Runs after the locals of the test body are destroyed, so lines logged while a device goes away
  // still land in Captured(). The control setting is not saved by SetUp: it becomes true here
  // whatever it was before.
  void TearDown() override {
    LogLibrary& log = LogLibrary::Instance();
    log.active = savedActive;
    log.logMessage = savedLog;
    Orvkit::SetControlRequired(true);
  }

  // A camera object over a fresh control channel; the channel's own start-up
  // reads are cleared from the camera's record.
  std::shared_ptr<GEVDevice> Attach(SimCamera& camera) {
    // The discovery answer is a snapshot taken before the test acts. Registers changed after
    // Attach do not show in it, which SwitchStates relies on to tell the two sources apart.
    const std::vector<uint8_t> answer = camera.Discover();
    OrvaneStatus status = 0;
    // The constructor reports its outcome through the status reference. Nothing here deletes the
    // channel: it is handed to the GEVDevice below, which deletes it when another one takes its
    // place.
    auto* device = new OrvaneDevice("127.0.0.1", "255.0.0.0", "0.0.0.0", "127.0.0.1", camera.port, "lo",
                                    new OrvaneDiscoveryAcknowledge(answer.data(), static_cast<int>(answer.size())),
                                    status);
    // EXPECT rather than ASSERT, because the fatal form returns without a value and does not
    // compile in a function that returns a pointer. A failed start-up is therefore recorded and
    // the test runs on.
    EXPECT_EQ(status, StatusSuccess);
    auto gev = std::make_shared<GEVDevice>();
    gev->SetDevice(device);
    camera.Clear();
    // Lines logged during attachment are dropped too, so expected lists start with the test's own
    // action.
    Captured().clear();
    return gev;
  }

  LogLibrary::ActiveFunction savedActive = nullptr;
  LogLibrary::LogMessageFunction savedLog = nullptr;
};

// One configuration change: how the camera starts, which commands it refuses, and what must be
// seen afterwards. The result and the return of control are separate expectations, since a change
// can succeed although giving control back fails.
struct ChangeCase {
  const char* name;
  std::vector<std::string> args;  // camera options
  std::vector<json> rules;
  std::function<bool(GEVDevice&)> action;
  bool result;
  Texts traffic;
  std::vector<LogEntry> log;
  // In each case whose result is false this equals the --if-config value the camera started with:
  // a failed change leaves the register as it was.
  uint32_t configuration;  // 0x0014 afterwards
  // Left out of the case lists except where the camera refuses the release write, the one case
  // that expects control to stay taken.
  bool controlReturned = true;
};

bool PersistentOn(GEVDevice& d) { return d.SetPersistentIP(true, IPv4Address(0x0A010203), IPv4Address(0xFFFF0000)); }
// Passes the same address and mask as PersistentOn, but the expected traffic has no write to
// 0x064C or 0x065C: switching off clears bit 0 (0x7 to 0x6) and leaves the stored address alone.
bool PersistentOff(GEVDevice& d) { return d.SetPersistentIP(false, IPv4Address(0x0A010203), IPv4Address(0xFFFF0000)); }
// DHCP is bit 1 of the same register: 0x5 becomes 0x7, and 0x4 becomes 0x6. The other bits have to
// survive, which is why the register is read before it is written.
bool DhcpOn(GEVDevice& d) { return d.SetDHCP(true); }
bool DhcpOff(GEVDevice& d) { return d.SetDHCP(false); }

// A rule that makes the camera answer one command on one register with an error status. The log
// shows the status in decimal: 0x8003 is 32771, 0x8004 is 32772, 0x8006 is 32774. No written value
// is named, so a rule on 0x0A00 would hit taking control as well; the release case therefore
// spells its rule out with value 0.
json Fail(const char* command, uint32_t address, uint32_t status) {
  return {{"cmd", command}, {"addr", address}, {"status", status}};
}

// Both values are stored before 0x0014 is written, so persistent IP is not switched on with an
// address or mask that failed to arrive. If the first write fails, the second is not tried.
const Texts PersistentWrites = {"W 0x064C=0x0A010203", "W 0x065C=0xFFFF0000"};

// Each change follows one pattern: take control, try to enable pending acknowledge, read, write,
// give control back. Persistent IP also checks the capability register 0x0010 first, which DHCP
// does not. A failure around pending acknowledge is logged but does not stop the change, while a
// failure on the interface registers ends it with false.
TEST_F(GEVDeviceTest, ConfigurationChanges) {
  const std::vector<ChangeCase> cases = {
      {"persistent on, pending ack", {"--if-config", "0x6"}, {}, PersistentOn, true,
       Join({{TakeControl}, EnablePending, {"R 0x0010", "R 0x0014"}, PersistentWrites,
             {"W 0x0014=0x00000007", GiveBack}}),
       {}, 0x7},
      {"persistent on, no pending ack", {"--if-config", "0x6", "--no-pending-ack"}, {}, PersistentOn, true,
       Join({{TakeControl, "R 0x0010", "R 0x0014"}, PersistentWrites, {"W 0x0014=0x00000007", GiveBack}}),
       {PendingAckWarning}, 0x7},
      {"persistent off keeps DHCP", {"--if-config", "0x7"}, {}, PersistentOff, true,
       Join({{TakeControl}, EnablePending, {"R 0x0010", "R 0x0014", "W 0x0014=0x00000006", GiveBack}}),
       {}, 0x6},
      {"persistent on, not supported", {"--no-persistent-ip", "--if-config", "0x6"}, {}, PersistentOn, false,
       Join({{TakeControl}, EnablePending, {"R 0x0010", GiveBack}}),
       {Line(4, "SetPersistentIP", "Persistent IP not supported for Interface 0.")}, 0x6},
      {"persistent off, not supported", {"--no-persistent-ip", "--if-config", "0x7"}, {}, PersistentOff, false,
       Join({{TakeControl}, EnablePending, {"R 0x0010", GiveBack}}),
       {Line(4, "SetPersistentIP", "Persistent IP not supported for Interface 0.")}, 0x7},
      {"DHCP on", {"--if-config", "0x5"}, {}, DhcpOn, true,
       Join({{TakeControl}, EnablePending, {"R 0x0014", "W 0x0014=0x00000007", GiveBack}}), {}, 0x7},
      {"DHCP off", {"--if-config", "0x7"}, {}, DhcpOff, true,
       Join({{TakeControl}, EnablePending, {"R 0x0014", "W 0x0014=0x00000005", GiveBack}}), {}, 0x5},
      {"DHCP on, no pending ack", {"--if-config", "0x4", "--no-pending-ack"}, {}, DhcpOn, true,
       {TakeControl, "R 0x0014", "W 0x0014=0x00000006", GiveBack}, {PendingAckWarning}, 0x6},
      {"DHCP, GVCP configuration unreadable", {"--if-config", "0x5"}, {Fail("READREG", 0x0954, 0x8003)}, DhcpOn,
       true, {TakeControl, "R 0x0954", "R 0x0014", "W 0x0014=0x00000007", GiveBack},
       {Line(4, "EnablePendingAck", "Read GVCP Configuration failed with 32771"), PendingAckWarning}, 0x7},
      {"DHCP, GVCP configuration not writable", {"--if-config", "0x5"}, {Fail("WRITEREG", 0x0954, 0x8004)},
       DhcpOn, true, Join({{TakeControl}, EnablePending, {"R 0x0014", "W 0x0014=0x00000007", GiveBack}}),
       {Line(4, "EnablePendingAck", "Write GVCP Configuration failed with 32772"), PendingAckWarning}, 0x7},
      {"DHCP, configuration unreadable", {"--if-config", "0x5"}, {Fail("READREG", 0x0014, 0x8006)}, DhcpOn,
       false, Join({{TakeControl}, EnablePending, {"R 0x0014", GiveBack}}),
       {Line(4, "ReadInterfaceConfiguration", "Read Network Interface Configuration 0 failed with 32774")}, 0x5},
      {"DHCP, configuration not writable", {"--if-config", "0x5"}, {Fail("WRITEREG", 0x0014, 0x8004)}, DhcpOn,
       false, Join({{TakeControl}, EnablePending, {"R 0x0014", "W 0x0014=0x00000007", GiveBack}}),
       {Line(4, "WriteInterfaceConfiguration", "Write Network Interface Configuration 0 failed with 32772")},
       0x5},
      {"DHCP, control refused at release", {"--if-config", "0x5"},
       {{{"cmd", "WRITEREG"}, {"addr", 0x0A00}, {"value", 0}, {"status", 0x8006}}}, DhcpOn, true,
       Join({{TakeControl}, EnablePending, {"R 0x0014", "W 0x0014=0x00000007", GiveBack}}),
       {Line(4, "DisableWriteAccess", "Write CCP failed with 32774. Could not remove Write Access.")}, 0x7,
       false},
      {"persistent, capability unreadable", {"--if-config", "0x6"}, {Fail("READREG", 0x0010, 0x8003)},
       PersistentOn, false, Join({{TakeControl}, EnablePending, {"R 0x0010", GiveBack}}),
       {Line(4, "ReadInterfaceCapability", "Read Network Interface Capability 0 failed with 32771")}, 0x6},
      {"persistent off, configuration unreadable", {"--if-config", "0x7"}, {Fail("READREG", 0x0014, 0x8003)},
       PersistentOff, false, Join({{TakeControl}, EnablePending, {"R 0x0010", "R 0x0014", GiveBack}}),
       {Line(4, "ReadInterfaceConfiguration", "Read Network Interface Configuration 0 failed with 32771")},
       0x7},
      {"persistent, address not writable", {"--if-config", "0x6"}, {Fail("WRITEREG", 0x064C, 0x8004)},
       PersistentOn, false,
       Join({{TakeControl}, EnablePending, {"R 0x0010", "R 0x0014", "W 0x064C=0x0A010203", GiveBack}}),
       {Line(4, "WritePersistentIP", "Write Persistent IP Interface 0 failed with 32772")}, 0x6},
      {"persistent, mask not writable", {"--if-config", "0x6"}, {Fail("WRITEREG", 0x065C, 0x8004)},
       PersistentOn, false,
       Join({{TakeControl}, EnablePending, {"R 0x0010", "R 0x0014"}, PersistentWrites, {GiveBack}}),
       {Line(4, "WritePersistentSubNet", "Write Persistent Subnet Mask Interface 0 failed with 32772")}, 0x6},
      {"persistent, configuration not writable", {"--if-config", "0x6"}, {Fail("WRITEREG", 0x0014, 0x8004)},
       PersistentOn, false,
       Join({{TakeControl}, EnablePending, {"R 0x0010", "R 0x0014"}, PersistentWrites,
             {"W 0x0014=0x00000007", GiveBack}}),
       {Line(4, "WriteInterfaceConfiguration", "Write Network Interface Configuration 0 failed with 32772")},
       0x6},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new camera for each case, so that registers, rules and a control channel left taken do not
    // carry over.
    SimCamera camera(c.args);
    auto gev = Attach(camera);
    // Added after Attach: the rules must not disturb the reads the channel makes while it starts.
    for (const json& rule : c.rules) camera.AddRule(rule);
    EXPECT_EQ(c.action(*gev), c.result);
    // Refused commands are in the record too: in "DHCP, configuration not writable" the write of
    // 0x00000007 is listed although the register stays at 0x5.
    EXPECT_EQ(camera.RegisterTexts(), c.traffic);
    EXPECT_EQ(Captured(), c.log);
    EXPECT_EQ(camera.Get(RegInterfaceConfiguration), c.configuration);
    // Control is given back whatever happened in between.
    EXPECT_EQ(camera.Request({{"op", "state"}})["controller"] == nullptr, c.controlReturned);
  }
}

// The raised value has to reach both the control socket, which does the waiting, and the timeout
// field of the device. Giving control back does not restore the earlier value.
TEST_F(GEVDeviceTest, WithoutPendingAckTheReplyTimeoutIsRaised) {
  SimCamera camera({"--no-pending-ack"});
  auto gev = Attach(camera);
  EXPECT_TRUE(gev->EnableWriteAccess());
  int ms = 0;
  gev->device->controlSocket->GetTimeout(ms);
  EXPECT_EQ(ms, 2000);
  EXPECT_EQ(gev->device->timeout, 2000u);
  EXPECT_TRUE(gev->DisableWriteAccess());
  gev->device->controlSocket->GetTimeout(ms);
  EXPECT_EQ(ms, 2000);  // stays raised
  EXPECT_EQ(camera.RegisterTexts(), (Texts{TakeControl, GiveBack}));
}

// When the first write is refused, the action stops there: no further register access, no release
// of control that was not obtained, and one log line. 32774 is status 0x8006.
TEST_F(GEVDeviceTest, CameraThatRefusesControl) {
  const std::pair<const char*, std::function<bool(GEVDevice&)>> actions[] = {
      {"SetDHCP", DhcpOn}, {"SetPersistentIP on", PersistentOn}, {"SetPersistentIP off", PersistentOff}};
  for (const auto& a : actions) {
    SCOPED_TRACE(a.first);
    SimCamera camera;
    auto gev = Attach(camera);
    // Comes after Attach, so that the channel still opens and only the later request for control
    // is turned down.
    camera.Hold();
    EXPECT_FALSE(a.second(*gev));
    EXPECT_EQ(camera.RegisterTexts(), (Texts{TakeControl}));
    EXPECT_EQ(Captured(), (std::vector<LogEntry>{Line(4, "EnableWriteAccess",
                                                       "Write CCP failed with 32774. No Write Access possible.")}));
  }
}

TEST_F(GEVDeviceTest, SilentCameraLogsTheTimeoutStatus) {
  SimCamera camera;
  auto gev = Attach(camera);
  // Keeps the unanswered tries short; the test would otherwise sit through the normal reply
  // time-out several times.
  gev->device->SetTimeout(20);
  camera.AddRule({{"cmd", "WRITEREG"}, {"silent", true}});
  EXPECT_FALSE(gev->SetDHCP(true));
  // One write and three repeats, since the camera records the command but does not answer. The
  // status logged, 32903, is 0x8087.
  EXPECT_EQ(camera.RegisterTexts(), Texts(4, TakeControl));
  EXPECT_EQ(Captured(), (std::vector<LogEntry>{Line(4, "EnableWriteAccess",
                                                     "Write CCP failed with 32903. No Write Access possible.")}));
}

// Each getter reads the capability register for itself before its own value, so 0x0010 appears
// twice. A missing capability is logged here with severity 2, while SetPersistentIP logs it with
// 4.
TEST_F(GEVDeviceTest, PersistentAddressAndMask) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<json> rules;
    // Zero is expected both for an unsupported feature and for a failed read; the log tells the
    // two apart, the return value does not.
    uint32_t ip, mask;
    Texts traffic;
    std::vector<LogEntry> log;
  };
  const std::vector<Case> cases = {
      {"supported", {"--persistent-ip", "10.1.2.3", "--persistent-mask", "255.255.0.0"}, {}, 0x0A010203,
       0xFFFF0000, {"R 0x0010", "R 0x064C", "R 0x0010", "R 0x065C"}, {}},
      {"not supported", {"--no-persistent-ip", "--persistent-ip", "10.1.2.3"}, {}, 0, 0,
       {"R 0x0010", "R 0x0010"},
       {Line(2, "GetPersistentIPIPAddress", "Persistent IP not supported for Interface 0."),
        Line(2, "GetPersistentIPSubnet", "Persistent Subnet not supported for Interface 0.")}},
      {"capability unreadable", {"--persistent-ip", "10.1.2.3"}, {Fail("READREG", 0x0010, 0x8003)}, 0, 0,
       {"R 0x0010", "R 0x0010"},
       {Line(4, "ReadInterfaceCapability", "Read Network Interface Capability 0 failed with 32771"),
        Line(4, "ReadInterfaceCapability", "Read Network Interface Capability 0 failed with 32771")}},
      {"values unreadable", {"--persistent-ip", "10.1.2.3"},
       {Fail("READREG", 0x064C, 0x8003), Fail("READREG", 0x065C, 0x8006)}, 0, 0,
       {"R 0x0010", "R 0x064C", "R 0x0010", "R 0x065C"},
       {Line(4, "ReadPersistentIP", "Read Persistent IP Interface 0 failed with 32771"),
        Line(4, "ReadPersistentSubNet", "Read Persistent Subnet Mask Interface 0 failed with 32774")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimCamera camera(c.args);
    auto gev = Attach(camera);
    for (const json& rule : c.rules) camera.AddRule(rule);
    // The address is asked for before the mask, in the order the traffic and log lists assume.
    EXPECT_EQ(gev->GetPersistentIPIPAddress().GetValue(), c.ip);
    EXPECT_EQ(gev->GetPersistentIPSubnet().GetValue(), c.mask);
    EXPECT_EQ(camera.RegisterTexts(), c.traffic);
    EXPECT_EQ(Captured(), c.log);
  }
}

// With false the getters answer from the discovery data and cause no traffic; with true they read
// 0x0014 anew on each call. In 0x6 bit 1 (DHCP) is set and bit 0 (persistent IP) clear; in 0x5 it
// is the other way round.
TEST_F(GEVDeviceTest, SwitchStates) {
  // The discovery answer said DHCP on, persistent IP off; the register now
  // says the opposite.
  SimCamera camera({"--if-config", "0x6"});
  auto gev = Attach(camera);
  camera.Set(RegInterfaceConfiguration, 0x5);

  EXPECT_TRUE(gev->IsDHCPEnabled(false));
  EXPECT_FALSE(gev->IsPersistentIPEnabled(false));
  EXPECT_TRUE(camera.RegisterTexts().empty());

  EXPECT_FALSE(gev->IsDHCPEnabled(true));
  EXPECT_TRUE(gev->IsPersistentIPEnabled(true));
  EXPECT_EQ(camera.RegisterTexts(), (Texts{"R 0x0014", "R 0x0014"}));
  EXPECT_TRUE(Captured().empty());

  // A failed read falls back on the discovery answer.
  camera.AddRule(Fail("READREG", 0x0014, 0x8003));
  // True although the register holds 0x5 with DHCP off: the answer comes from the 0x6 seen at
  // discovery.
  EXPECT_TRUE(gev->IsDHCPEnabled(true));
  EXPECT_FALSE(gev->IsPersistentIPEnabled(true));
  const LogEntry readFailed =
      Line(4, "ReadInterfaceConfiguration", "Read Network Interface Configuration 0 failed with 32771");
  // Two calls, two failed reads, two equal lines: the failure is not remembered between calls.
  EXPECT_EQ(Captured(), (std::vector<LogEntry>{readFailed, readFailed}));
}

// None of these getters may touch a register, link speed included: everything comes from the
// discovery answer and the addresses given to Attach.
TEST_F(GEVDeviceTest, IdentityFromTheControlChannel) {
  SimCamera camera({"--mac", "0A:1B:2C:3D:4E:5F", "--manufacturer", "Acme Optics", "--model",
                    "Model 0123456789012345678901234567890123", "--serial", "SER-1", "--link-speed", "10000"});
  auto gev = Attach(camera);
  EXPECT_EQ(gev->GetMAC().GetText(), "0a:1b:2c:3d:4e:5f");
  EXPECT_EQ(gev->GetMAC(), MacAddress(std::string("0a-1b-2c-3d-4e-5f")));
  EXPECT_EQ(gev->GetManufacturerName(), "Acme Optics");
  // The 40 characters given are cut to the first 32: "Model " and 26 digits.
  EXPECT_EQ(gev->GetModelName(), "Model 01234567890123456789012345");  // 32 characters
  EXPECT_EQ(gev->GetSerialNumber(), "SER-1");
  EXPECT_EQ(gev->GetLinkSpeed(), 10000u);
  EXPECT_EQ(gev->GetIPAddress().GetValue(), 0x7F000001u);
  EXPECT_EQ(gev->GetSubnet().GetValue(), 0xFF000000u);
  EXPECT_TRUE(camera.RegisterTexts().empty());
}

// An object without a channel has to stay usable: getters return zero or empty values, the
// switches read as off, changes return false, and nothing is logged.
TEST_F(GEVDeviceTest, WithoutControlChannel) {
  GEVDevice gev;
  EXPECT_EQ(gev.timeout, 2000);
  EXPECT_EQ(gev.GetIPAddress().GetValue(), 0u);
  EXPECT_EQ(gev.GetSubnet().GetValue(), 0u);
  EXPECT_EQ(gev.GetMAC().GetText(), "00:00:00:00:00:00");
  EXPECT_EQ(gev.GetManufacturerName(), "");
  EXPECT_EQ(gev.GetModelName(), "");
  EXPECT_EQ(gev.GetSerialNumber(), "");
  EXPECT_EQ(gev.GetLinkSpeed(), 0u);
  EXPECT_FALSE(gev.IsDHCPEnabled(true));
  EXPECT_FALSE(gev.IsPersistentIPEnabled(true));
  EXPECT_EQ(gev.GetPersistentIPIPAddress().GetValue(), 0u);
  EXPECT_EQ(gev.GetPersistentIPSubnet().GetValue(), 0u);
  EXPECT_FALSE(gev.SetDHCP(true));
  EXPECT_FALSE(gev.SetPersistentIP(true, IPv4Address(1), IPv4Address(2)));
  EXPECT_TRUE(Captured().empty());
}

TEST_F(GEVDeviceTest, NewControlChannelReplacesTheOld) {
  SimCamera first({"--mac", "02:00:00:00:00:01"});
  SimCamera second({"--mac", "02:00:00:00:00:02"});
  auto gev = Attach(first);
  ASSERT_TRUE(gev->EnableWriteAccess());  // the old channel holds control
  // Drops the write that took control, so that the release is the one entry left to find.
  first.Clear();

  const std::vector<uint8_t> answer = second.Discover();
  OrvaneStatus status = 0;
  gev->SetDevice(new OrvaneDevice("127.0.0.1", "255.0.0.0", "0.0.0.0", "127.0.0.1", second.port, "lo",
                                  new OrvaneDiscoveryAcknowledge(answer.data(), static_cast<int>(answer.size())),
                                  status));
  // Deleting the old channel gave its control back.
  EXPECT_EQ(first.RegisterTexts(), (Texts{GiveBack}));
  EXPECT_EQ(gev->GetMAC().GetText(), "02:00:00:00:00:02");
  // Were the old channel deleted without comparing the pointers, the object would be left holding
  // a freed one and the next getter would read it.
  gev->SetDevice(gev->device);  // handing over the same channel keeps it
  EXPECT_EQ(gev->GetMAC().GetText(), "02:00:00:00:00:02");
}

}  // namespace
