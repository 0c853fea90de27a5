// Optional capture drivers, looked for at the start of the stack. The
// connectors load a driver's library and resolve its entry points; nothing
// calls them afterwards. A missing driver is no error.
#pragma once

#include <boost/dll/shared_library.hpp>

#include <string>

using DriverEntry = void (*)();

// A filter driver's library and the entry points every filter driver has;
// the library stays loaded for the connector's life.
class DriverConnector {
public:
  virtual ~DriverConnector();
  DriverConnector(const DriverConnector&) = delete;
  DriverConnector& operator=(const DriverConnector&) = delete;

  void* library = nullptr;
  DriverEntry isDriverInstalled = nullptr;
  DriverEntry getDrvVersion = nullptr;
  DriverEntry closeStream = nullptr;
  DriverEntry openStream = nullptr;

protected:
  // The exported names of the common entry points.
  struct CommonNames {
    const char* isDriverInstalled;
    const char* getDrvVersion;
    const char* closeStream;
    const char* openStream;
  };
  // directory: where to look first (null or "" to use only the system's
  // library search, which never includes the current directory).
  DriverConnector(const char* directory, const char* fileName, const CommonNames& names);
  // The entry point `name`, or null (also without a library).
  DriverEntry Resolve(const char* name) const;
};

// The packet-filter driver control (library "varsodel").
class FilterPacketConnector : public DriverConnector {
public:
  explicit FilterPacketConnector(const char* directory);

  DriverEntry getPacket = nullptr;
};

// The filter driver (library "Quenbar").
class FilterConnector : public DriverConnector {
public:
  explicit FilterConnector(const char* directory);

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
