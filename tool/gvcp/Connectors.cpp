// Loading of the optional capture-driver libraries.
//
// The libraries are looked for only in a directory that the caller names
// explicitly and through the system's library search (which never includes
// the current directory): a library planted in the working directory of a
// program that runs as root must not be loaded.
#include "Connectors.h"

#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem.hpp>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

void* LoadDriver(const char* directory, const std::string& fileName) {
  void* library = nullptr;
  if (directory != nullptr && directory[0] != '\0') {
    const std::string path = std::string(directory) + "/" + fileName;
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (library == nullptr) library = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  return library;
}

DriverEntry Resolve(void* library, const char* name) {
  return reinterpret_cast<DriverEntry>(dlsym(library, name));
}

}  // namespace

FilterPacketConnector::FilterPacketConnector(const char* directory) {
  library = LoadDriver(directory, "libvarsodel.so");
  if (library == nullptr) return;
  isDriverInstalled = Resolve(library, "VARSODELAPI_isDriverInstalled");
  getDrvVersion = Resolve(library, "VARSODELAPI_getDrvVersion");
  closeStream = Resolve(library, "VARSODELAPI_closeStream");
  openStream = Resolve(library, "VARSODELAPI_openStream");
  getPacket = Resolve(library, "VARSODELAPI_getPacket");
}

FilterPacketConnector::~FilterPacketConnector() {
  if (library != nullptr) dlclose(library);
}

FilterConnector::FilterConnector(const char* directory) {
  library = LoadDriver(directory, "libQuenbar.so");
  if (library == nullptr) return;
  isDriverInstalled = Resolve(library, "ZQ_FiltertreiberIsDriverInstalled");
  getDrvVersion = Resolve(library, "ZQ_FiltertreiberGetDrvVersion");
  closeStream = Resolve(library, "ZQ_FiltertreiberCloseStream");
  openStream = Resolve(library, "ZQ_FiltertreiberOpenStream");
  putBuffer = Resolve(library, "ZQ_FiltertreiberPutBuffer");
  freeBuffer = Resolve(library, "ZQ_FiltertreiberFreeBuffer");
  getImage = Resolve(library, "ZQ_FiltertreiberGetImage");
}

FilterConnector::~FilterConnector() {
  if (library != nullptr) dlclose(library);
}

MirtaconLibrary::MirtaconLibrary() {
  namespace dll = boost::dll;
  const boost::filesystem::path programDirectory = dll::this_line_location().parent_path();
  if (std::getenv("RIVERMAX_LOG_LEVEL") == nullptr) setenv("RIVERMAX_LOG_LEVEL", "6", 0);

  boost::system::error_code error;
  dll::shared_library rivermax;
  rivermax.load("rivermax", dll::load_mode::append_decorations | dll::load_mode::search_system_folders,
                error);
  if (error || !rivermax.is_loaded()) return;

  error.clear();
  library.load(programDirectory / "mirtacon", dll::load_mode::append_decorations, error);
  if (error) {
    error.clear();
    library.load(programDirectory.parent_path() / "lib" / "mirtacon", dll::load_mode::append_decorations,
                 error);
  }
  if (!error && library.is_loaded()) {
    openStream = &library.get<void()>("QvOpenStream");
    closeStream = &library.get<void()>("QvCloseStream");
    addMemoryBlock = &library.get<void()>("QvAddMemoryBlock");
    getNextImage = &library.get<void()>("QvGetNextImage");
    getApiVersion = &library.get<void()>("QvGetAPIVersion");
    getDriverVersion = &library.get<void()>("QvGetDriverVersion");
    isStreamAvailable = &library.get<void()>("QvIsStreamAvailable");
  }
}

MirtaconLibrary::~MirtaconLibrary() {
  if (library.is_loaded()) library.unload();
}

MirtaconLibrary& MirtaconLibrary::Instance() {
  static MirtaconLibrary instance;
  return instance;
}

RivermaxConnector::RivermaxConnector() { MirtaconLibrary::Instance(); }

RivermaxConnector::~RivermaxConnector() = default;
