// Optional capture drivers, looked for at the start of the stack. The
// connectors load a driver's library and resolve its entry points; nothing
// calls them afterwards. A missing driver is no error.
#pragma once

#include <boost/dll/shared_library.hpp>

#include <string>

using DriverEntry = void (*)();

// The packet-filter driver control (library "varsodel").
class FilterPacketConnector {
public:
  // directory: where to look first (null or "" to use only the system's
  // library search, which never includes the current directory).
  explicit FilterPacketConnector(const char* directory);
  virtual ~FilterPacketConnector();
  FilterPacketConnector(const FilterPacketConnector&) = delete;
  FilterPacketConnector& operator=(const FilterPacketConnector&) = delete;

  void* library = nullptr;
  DriverEntry isDriverInstalled = nullptr;
  DriverEntry getDrvVersion = nullptr;
  DriverEntry closeStream = nullptr;
  DriverEntry openStream = nullptr;
  DriverEntry getPacket = nullptr;
};

// The filter driver (library "Quenbar").
class FilterConnector {
public:
  explicit FilterConnector(const char* directory);
  virtual ~FilterConnector();
  FilterConnector(const FilterConnector&) = delete;
  FilterConnector& operator=(const FilterConnector&) = delete;

  void* library = nullptr;
  DriverEntry isDriverInstalled = nullptr;
  DriverEntry getDrvVersion = nullptr;
  DriverEntry closeStream = nullptr;
  DriverEntry openStream = nullptr;
  DriverEntry putBuffer = nullptr;
  DriverEntry freeBuffer = nullptr;
  DriverEntry getImage = nullptr;
};

// The process-wide record of the connector library "mirtacon" (loaded only
// when the Rivermax library is present) and its entry points.
struct MirtaconLibrary {
  MirtaconLibrary();
  ~MirtaconLibrary();
  static MirtaconLibrary& Instance();

  boost::dll::shared_library library;
  DriverEntry openStream = nullptr;
  DriverEntry closeStream = nullptr;
  DriverEntry addMemoryBlock = nullptr;
  DriverEntry getNextImage = nullptr;
  DriverEntry getApiVersion = nullptr;
  DriverEntry getDriverVersion = nullptr;
  DriverEntry isStreamAvailable = nullptr;
};

class RivermaxConnector {
public:
  // Builds MirtaconLibrary on first use; a Mirtacon library without one of
  // its entry points raises boost::system::system_error.
  RivermaxConnector();
  virtual ~RivermaxConnector();
};
