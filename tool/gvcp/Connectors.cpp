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

// A named directory is tried first, and any failure there falls through to the bare name. A name
// without a slash makes dlopen use the loader's own search, while the joined path is opened as
// given. The result is null when both fail.
void* LoadDriver(const char* directory, const std::string& fileName) {
  void* library = nullptr;
  if (directory != nullptr && directory[0] != '\0') {
    const std::string path = std::string(directory) + "/" + fileName;
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (library == nullptr) library = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  return library;
}

}  // namespace

// Without a library all four entries stay null and construction still succeeds; a single missing
// export leaves just that entry null. Each pointer therefore needs its own null check.
DriverConnector::DriverConnector(const char* directory, const char* fileName, const CommonNames& names)
    : library(LoadDriver(directory, fileName)) {
  isDriverInstalled = Resolve(names.isDriverInstalled);
  getDrvVersion = Resolve(names.getDrvVersion);
  closeStream = Resolve(names.closeStream);
  openStream = Resolve(names.openStream);
}

DriverConnector::~DriverConnector() {
  // After this the resolved entry pointers dangle, so none may be kept beyond the connector's
  // life.
  if (library != nullptr) dlclose(library);
}

DriverEntry DriverConnector::Resolve(const char* name) const {
  // dlsym on a null handle would search the whole process.
  if (library == nullptr) return nullptr;
  return reinterpret_cast<DriverEntry>(dlsym(library, name));
}

FilterPacketConnector::FilterPacketConnector(const char* directory)
    : DriverConnector(directory, "libvarsodel.so",
                      {"VARSODELAPI_isDriverInstalled", "VARSODELAPI_getDrvVersion", "VARSODELAPI_closeStream",
                       "VARSODELAPI_openStream"}) {
  getPacket = Resolve("VARSODELAPI_getPacket");
}

FilterConnector::FilterConnector(const char* directory)
    : DriverConnector(directory, "libQuenbar.so",
                      {"ZQ_FiltertreiberIsDriverInstalled", "ZQ_FiltertreiberGetDrvVersion",
                       "ZQ_FiltertreiberCloseStream", "ZQ_FiltertreiberOpenStream"}) {
  putBuffer = Resolve("ZQ_FiltertreiberPutBuffer");
  freeBuffer = Resolve("ZQ_FiltertreiberFreeBuffer");
  getImage = Resolve("ZQ_FiltertreiberGetImage");
}

MirtaconLibrary::MirtaconLibrary() {
  namespace dll = boost::dll;
  const boost::filesystem::path programDirectory = dll::this_line_location().parent_path();
  // Set before the load so that the library can already see it while it initialises; a value from
  // the environment wins.
  if (std::getenv("RIVERMAX_LOG_LEVEL") == nullptr) setenv("RIVERMAX_LOG_LEVEL", "6", 0);

  boost::system::error_code error;
  // This handle serves as a presence test and drops its reference when the constructor returns,
  // after the attempt to load mirtacon.
  dll::shared_library rivermax;
  rivermax.load("rivermax", dll::load_mode::append_decorations | dll::load_mode::search_system_folders,
                error);
  if (error || !rivermax.is_loaded()) return;

  error.clear();
  // The decoration turns mirtacon into libmirtacon.so on Linux. With the program in /opt/x/bin,
  // the second try is /opt/x/lib/libmirtacon.so.
  library.load(programDirectory / "mirtacon", dll::load_mode::append_decorations, error);
  if (error) {
    error.clear();
    library.load(programDirectory.parent_path() / "lib" / "mirtacon", dll::load_mode::append_decorations,
                 error);
  }
  if (!error && library.is_loaded()) {
    // get throws when a symbol is missing, which leaves the static in Instance unbuilt, so the
    // next call tries the whole load again.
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

// Later connectors share the first completed result, so a library that was absent then is not
// looked for again.
RivermaxConnector::RivermaxConnector() { MirtaconLibrary::Instance(); }

RivermaxConnector::~RivermaxConnector() = default;
