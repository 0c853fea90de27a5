#include "LogLibrary.h"

#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem/operations.hpp>

#include <type_traits>

namespace fs = boost::filesystem;

LogLibrary& LogLibrary::Instance() {
  // Thread-safe one-time construction; the destructor runs at process exit
  // (also after exit()) and unloads the library.
  static LogLibrary instance(ProgramDirectory());
  return instance;
}

fs::path LogLibrary::ProgramDirectory() {
  boost::system::error_code ec;
  fs::path location = boost::dll::this_line_location(ec);
  if (ec || location.empty()) return fs::path();
  fs::path directory = fs::canonical(location.parent_path(), fs::current_path(ec), ec);
  if (ec) return fs::path();
  return directory;
}

LogLibrary::LogLibrary(const fs::path& programDirectory) { Load(programDirectory); }

LogLibrary::~LogLibrary() {
  if (library.is_loaded()) library.unload();
}

void LogLibrary::Load(const fs::path& programDirectory) {
  // The program normally runs as root: code is loaded only from the
  // program's own directory and its sibling "lib", never from the current
  // directory or the system's search path.
  if (programDirectory.empty() || !programDirectory.is_absolute()) return;
  if (TryLoad(programDirectory) || TryLoad(programDirectory.parent_path() / "lib")) Resolve();
}

bool LogLibrary::TryLoad(const fs::path& directory) {
  boost::system::error_code ec;
  library.load(directory / "quillon", boost::dll::load_mode::append_decorations, ec);
  if (ec || !library.is_loaded()) {
    library.unload();
    return false;
  }
  loadedFrom = library.location(ec);
  return true;
}

void LogLibrary::Resolve() {
  // A missing entry point stays null; every use checks for null.
  auto resolve = [this](auto& field, const char* name) {
    using Function = std::remove_reference_t<decltype(field)>;
    field = library.has(name) ? &library.get<std::remove_pointer_t<Function>>(name) : nullptr;
  };
  resolve(getVersion, "QuillonGetVersion");
  resolve(active, "QuillonActive");
  resolve(logMessage, "QuillonLogMessage");
  resolve(enableLogfile, "QuillonEnableLogfile");
  resolve(setupLogFile, "QuillonSetupLogFile");
  resolve(disableLogfile, "QuillonDisableLogfile");
  resolve(enableLogCallback, "QuillonEnableLogCallback");
  resolve(disableLogCallback, "QuillonDisableLogCallback");
  resolve(setSeverity, "QuillonSetSeverity");
}

bool LogLibrary::Active() const { return active != nullptr && active(); }

void LogLibrary::LogMessage(int severity, int reserved, const char* line) const {
  if (logMessage != nullptr) logMessage(severity, reserved, line);
}

std::string Printable(const std::string& text) {
  std::string shown(text);
  for (char& c : shown) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}
