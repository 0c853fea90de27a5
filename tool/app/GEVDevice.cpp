/*
 * Reads and changes the network setup of one camera through an OrvaneDevice that the object owns.
 * The public calls check for a missing device and then answer with zero, empty text or false; the
 * private register helpers use the device unchecked, so that check must come first. Both setters
 * take the control privilege, read the current register, change one bit, write it back and release
 * the privilege. Register values pass through the helpers in network byte order and are swapped
 * where bits are tested or addresses built. Failures are logged where they occur and reach the
 * caller as false or zero.
 */
#include "GEVDevice.h"

#include "LogLibrary.h"
#include "OrvaneDevice.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

constexpr const char* Module = "kilnset";

template <class... Parts>
void Log(int severity, const char* function, const Parts&... parts) {
  LogLine(severity, Module, function, parts...);
}

// One register access; a failure is logged as "<Read|Write> <what> failed with <status>".
bool ReadLogged(OrvaneDevice& device, uint32_t address, const char* function, const char* what,
                uint32_t& value) {
  // Read into a local first, so value keeps what the caller put there when the access fails. The
  // persistent address getters rely on this to return 0.
  uint32_t read = 0;
  const OrvaneStatus status = device.ReadRegister(address, read);
  if (status != StatusSuccess) {
    Log(LogError, function, "Read ", what, " failed with ", status);
    return false;
  }
  value = read;
  return true;
}

// value must already be in network byte order; nothing is swapped here.
bool WriteLogged(OrvaneDevice& device, uint32_t address, const char* function, const char* what,
                 uint32_t value) {
  const OrvaneStatus status = device.WriteRegister(address, value, nullptr);
  if (status != StatusSuccess) {
    Log(LogError, function, "Write ", what, " failed with ", status);
    return false;
  }
  return true;
}

}  // namespace

GEVDevice::~GEVDevice() { delete device; }

IPv4Address GEVDevice::GetIPAddress() {
  uint32_t ip = 0;
  if (device != nullptr) device->GetIPAddress(ip);
  return IPv4Address(ip);
}

IPv4Address GEVDevice::GetSubnet() {
  uint32_t mask = 0;
  if (device != nullptr) device->GetSubnetMask(mask);
  return IPv4Address(mask);
}

MacAddress GEVDevice::GetMAC() {
  std::string text;
  if (device != nullptr) device->GetMacAddress(text);
  return MacAddress(text);
}

std::string GEVDevice::GetManufacturerName() {
  std::string text;
  if (device != nullptr) device->GetManufacturerName(text);
  return text;
}

std::string GEVDevice::GetModelName() {
  std::string text;
  if (device != nullptr) device->GetModelName(text);
  return text;
}

std::string GEVDevice::GetSerialNumber() {
  std::string text;
  if (device != nullptr) device->GetSerialNumber(text);
  return text;
}

uint32_t GEVDevice::GetLinkSpeed() { return device != nullptr ? device->linkSpeed : 0; }

// 0 also stands for "no device", so it does not prove that a device was opened.
int GEVDevice::GetOpenError() const { return device != nullptr ? device->socketError : 0; }

// The interface configuration as the camera announced it at discovery, 0 when there is no
// acknowledge. Unlike the register helpers, this returns host byte order.
uint32_t GEVDevice::DiscoveredIpConfiguration() const {
  if (device == nullptr || !device->discoveryAcknowledge || !device->discoveryAcknowledge->data)
    return 0;
  uint32_t carried = 0;
  // Copied bytewise because a field inside a byte buffer need not be aligned for a 32-bit read.
  std::memcpy(&carried, device->discoveryAcknowledge->data.get() + DiscoveryAckOffset::IpConfigCurrent,
              sizeof carried);
  return ntohl(carried);
}

// bit is a mask in host byte order. When the live read is not wanted or fails, the discovery data
// answers instead, so the result may be older than the camera's present state.
bool GEVDevice::ReadBit(uint32_t bit, bool readDevice) {
  if (device == nullptr) return false;
  uint32_t value = 0;
  if (readDevice && ReadInterfaceConfiguration(value)) return (ntohl(value) & bit) != 0;
  return (DiscoveredIpConfiguration() & bit) != 0;
}

bool GEVDevice::IsDHCPEnabled(bool readDevice) { return ReadBit(InterfaceDHCP, readDevice); }

bool GEVDevice::IsPersistentIPEnabled(bool readDevice) {
  return ReadBit(InterfacePersistentIP, readDevice);
}

IPv4Address GEVDevice::GetPersistentIPIPAddress() {
  if (device == nullptr) return IPv4Address(0);
  uint32_t capability = 0;
  if (!ReadInterfaceCapability(capability)) return IPv4Address(0);
  if ((ntohl(capability) & InterfacePersistentIP) == 0) {
    Log(LogInfo, "GEVDevice::GetPersistentIPIPAddress", "Persistent IP not supported for Interface 0.");
    return IPv4Address(0);
  }
  uint32_t value = 0;
  // The result needs no check: after a failed read value is still 0.
  ReadPersistentIP(value);
  return IPv4Address(ntohl(value));
}

// Same steps and same meaning of 0 as for the persistent address.
IPv4Address GEVDevice::GetPersistentIPSubnet() {
  if (device == nullptr) return IPv4Address(0);
  uint32_t capability = 0;
  if (!ReadInterfaceCapability(capability)) return IPv4Address(0);
  if ((ntohl(capability) & InterfacePersistentIP) == 0) {
    Log(LogInfo, "GEVDevice::GetPersistentIPSubnet", "Persistent Subnet not supported for Interface 0.");
    return IPv4Address(0);
  }
  uint32_t value = 0;
  ReadPersistentSubNet(value);
  return IPv4Address(ntohl(value));
}

bool GEVDevice::SetDHCP(bool enable) {
  if (device == nullptr) return false;
  if (!EnableWriteAccess()) return false;
  bool result = false;
  uint32_t value = 0;
  if (ReadInterfaceConfiguration(value)) {
    // Clearing the bit first lets one path serve both cases, and the register's other bits are
    // written back as read.
    uint32_t configuration = ntohl(value) & ~InterfaceDHCP;
    if (enable) configuration |= InterfaceDHCP;
    result = WriteInterfaceConfiguration(htonl(configuration));
  }
  // Reached after a failed read or write too, so the privilege is given back. A failed release is
  // logged but does not change the result.
  DisableWriteAccess();
  return result;
}

// Writes address, then mask, then the enable bit, so the bit is not set unless both writes
// succeeded. With enable false, ip and mask are ignored and just the bit is cleared.
bool GEVDevice::SetPersistentIP(bool enable, IPv4Address ip, IPv4Address mask) {
  if (device == nullptr) return false;
  if (!EnableWriteAccess()) return false;

  // Becomes true when the capability is present and the configuration was read; without that there
  // is no value to modify below.
  bool ok = false;
  uint32_t capability = 0;
  uint32_t configuration = 0;
  if (ReadInterfaceCapability(capability)) {
    if (ntohl(capability) & InterfacePersistentIP) {
      ok = ReadInterfaceConfiguration(configuration);
    } else {
      Log(LogError, "GEVDevice::SetPersistentIP", "Persistent IP not supported for Interface 0.");
    }
  }

  if (enable) {
    // This early return has to release the privilege itself, as it skips the release at the end.
    if (!ok || !WritePersistentIP(htonl(ip.GetValue()))) {
      DisableWriteAccess();
      return false;
    }
    ok = WritePersistentSubNet(htonl(mask.GetValue()));
  }

  // When disabling, ok still comes from the configuration read; when enabling, from the mask
  // write.
  if (ok) {
    uint32_t value = ntohl(configuration) & ~InterfacePersistentIP;
    if (enable) value |= InterfacePersistentIP;
    ok = ok && WriteInterfaceConfiguration(htonl(value));
  }
  DisableWriteAccess();
  return ok;
}

void GEVDevice::SetDevice(OrvaneDevice* newDevice) {
  // Setting the same pointer again must do nothing: deleting it first would leave the object
  // holding freed memory.
  if (device == newDevice) return;
  delete device;
  device = newDevice;
}

// Must succeed before a register is written, and be paired with DisableWriteAccess. The camera
// then either announces slow writes by pending acknowledges or gets a longer time-out; both count
// as success.
bool GEVDevice::EnableWriteAccess() {
  const OrvaneStatus status = device->WriteControlPrivilege(ControlPrivilegeTake);
  if (status != StatusSuccess) {
    Log(LogError, "GEVDevice::EnableWriteAccess", "Write CCP failed with ", status,
        ". No Write Access possible.");
    return false;
  }
  if (EnablePendingAck()) return true;
  // The longer time-out stays set after DisableWriteAccess.
  device->SetTimeout(static_cast<uint32_t>(timeout));
  Log(LogWarning, "GEVDevice::EnableWriteAccess",
      "Device does not support pending ack -> increasing timeot to ", timeout, "ms.");
  return true;
}

bool GEVDevice::DisableWriteAccess() {
  const OrvaneStatus status = device->WriteControlPrivilege(ControlPrivilegeRelease);
  if (status == StatusSuccess) return true;
  Log(LogError, "GEVDevice::DisableWriteAccess", "Write CCP failed with ", status,
      ". Could not remove Write Access.");
  return false;
}

// False means no support, but also a failed read or write of the configuration; in each case the
// caller falls back to the longer time-out.
bool GEVDevice::EnablePendingAck() {
  if ((ntohl(device->gvcpCapability) & GvcpCapabilityPendingAck) == 0) return false;
  uint32_t value = 0;
  OrvaneStatus status = device->ReadRegister(RegGvcpConfiguration, value);
  if (status != StatusSuccess) {
    Log(LogError, "GEVDevice::EnablePendingAck", "Read GVCP Configuration failed with ", status);
    return false;
  }
  // The bit is added in host order and the sum swapped back, which keeps the other settings.
  status = device->WriteRegister(RegGvcpConfiguration,
                                 htonl(ntohl(value) | GvcpConfigurationPendingAck), nullptr);
  if (status != StatusSuccess) {
    Log(LogError, "GEVDevice::EnablePendingAck", "Write GVCP Configuration failed with ", status);
    return false;
  }
  return true;
}

// On success value is in network byte order, so callers apply ntohl before testing bits.
bool GEVDevice::ReadInterfaceConfiguration(uint32_t& value) {
  return ReadLogged(*device, RegInterfaceConfiguration, "GEVDevice::ReadInterfaceConfiguration",
                    "Network Interface Configuration 0", value);
}

bool GEVDevice::WriteInterfaceConfiguration(uint32_t value) {
  return WriteLogged(*device, RegInterfaceConfiguration, "GEVDevice::WriteInterfaceConfiguration",
                     "Network Interface Configuration 0", value);
}

bool GEVDevice::ReadInterfaceCapability(uint32_t& value) {
  return ReadLogged(*device, RegInterfaceCapability, "GEVDevice::ReadInterfaceCapability",
                    "Network Interface Capability 0", value);
}

bool GEVDevice::ReadPersistentIP(uint32_t& value) {
  return ReadLogged(*device, RegPersistentIP, "GEVDevice::ReadPersistentIP", "Persistent IP Interface 0", value);
}

// Expects the address already swapped with htonl, as SetPersistentIP passes it.
bool GEVDevice::WritePersistentIP(uint32_t value) {
  return WriteLogged(*device, RegPersistentIP, "GEVDevice::WritePersistentIP", "Persistent IP Interface 0", value);
}

bool GEVDevice::ReadPersistentSubNet(uint32_t& value) {
  return ReadLogged(*device, RegPersistentSubnet, "GEVDevice::ReadPersistentSubNet",
                    "Persistent Subnet Mask Interface 0", value);
}

// Stores the mask alone; it does not switch persistent addressing on.
bool GEVDevice::WritePersistentSubNet(uint32_t value) {
  return WriteLogged(*device, RegPersistentSubnet, "GEVDevice::WritePersistentSubNet",
                     "Persistent Subnet Mask Interface 0", value);
}
