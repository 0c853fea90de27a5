// The tool's view of one discovered GigE Vision camera: identity and current
// address from its discovery answer, and the bootstrap-register sequences
// that switch DHCP and persistent IP, each inside a write-access bracket.
#pragma once

#include "IPv4Address.h"
#include "MacAddress.h"

#include <cstdint>
#include <string>

class OrvaneDevice;

// Bootstrap registers of network interface 0 and the GVCP configuration.
constexpr uint32_t RegInterfaceCapability = 0x0010;
constexpr uint32_t RegInterfaceConfiguration = 0x0014;
constexpr uint32_t RegPersistentIP = 0x064C;
constexpr uint32_t RegPersistentSubnet = 0x065C;
constexpr uint32_t RegGvcpConfiguration = 0x0954;

// Host-order bits.
constexpr uint32_t InterfacePersistentIP = 0x1;
constexpr uint32_t InterfaceDHCP = 0x2;
constexpr uint32_t GvcpConfigurationPendingAck = 0x2;
constexpr uint32_t GvcpCapabilityPendingAck = 0x20;

// CCP values.
constexpr uint32_t ControlPrivilegeTake = 2;
constexpr uint32_t ControlPrivilegeRelease = 0;

class GEVDevice {
public:
  GEVDevice() = default;
  virtual ~GEVDevice();
  GEVDevice(const GEVDevice&) = delete;
  GEVDevice& operator=(const GEVDevice&) = delete;

  virtual IPv4Address GetIPAddress();
  virtual IPv4Address GetSubnet();
  virtual MacAddress GetMAC();
  virtual std::string GetManufacturerName();
  virtual std::string GetModelName();
  virtual std::string GetSerialNumber();
  virtual uint32_t GetLinkSpeed();
  // errno of the control channel's socket that the system could not make
  // (EMFILE: the process is out of descriptors): the camera is known from
  // its discovery answer only and cannot be reached. 0 when it has one.
  int GetOpenError() const;
  virtual bool IsDHCPEnabled(bool readDevice);
  virtual bool SetDHCP(bool enable);
  virtual bool IsPersistentIPEnabled(bool readDevice);
  virtual IPv4Address GetPersistentIPIPAddress();
  virtual IPv4Address GetPersistentIPSubnet();
  virtual bool SetPersistentIP(bool enable, IPv4Address ip, IPv4Address mask);
  // Deletes the held control channel and takes ownership of the given one.
  virtual void SetDevice(OrvaneDevice* device);
  virtual bool EnableWriteAccess();
  virtual bool DisableWriteAccess();
  virtual bool EnablePendingAck();
  // Register values in network byte order, as carried.
  virtual bool ReadInterfaceConfiguration(uint32_t& value);
  virtual bool WriteInterfaceConfiguration(uint32_t value);
  virtual bool ReadInterfaceCapability(uint32_t& value);
  virtual bool ReadPersistentIP(uint32_t& value);
  virtual bool WritePersistentIP(uint32_t value);
  virtual bool ReadPersistentSubNet(uint32_t& value);
  virtual bool WritePersistentSubNet(uint32_t value);

  OrvaneDevice* device = nullptr;  // owned
  int32_t timeout = 2000;          // ms, reply time-out without pending acknowledges

private:
  // The current-IP-configuration word of the discovery answer, host order.
  uint32_t DiscoveredIpConfiguration() const;
  bool ReadBit(uint32_t bit, bool readDevice);
};
