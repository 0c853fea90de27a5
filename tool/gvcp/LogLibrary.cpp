#include "LogLibrary.h"

#include "os/ElfObject.h"

#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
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
  // directory or the system's search path. A library that could not be
  // loaded for want of descriptors ends the search: the next place would
  // meet the same refusal, and its library is not the one that comes first.
  if (programDirectory.empty() || !programDirectory.is_absolute()) return;
  if (TryLoad(programDirectory) || (loadError == 0 && TryLoad(programDirectory.parent_path() / "lib"))) Resolve();
}

bool LogLibrary::TryLoad(const fs::path& directory) {
  // The file to load: libquillon.so when it exists, else quillon. It must
  // be a regular file holding a whole shared object of this machine (a cut
  // one would crash the loader; opening a FIFO would wait for a writer).
  // The loader is given the file's own path, so that a library that the
  // logging library needs beside it is found through its $ORIGIN, and what
  // it loaded must be the file checked (LoadSharedObject).
  boost::system::error_code ec;
  fs::path file = directory / "libquillon.so";
  if (!fs::exists(file, ec)) file = directory / "quillon";
  if (!fs::exists(file, ec)) return false;
  std::string real;
  const int result = OrvkitOs::LoadSharedObject(
      file.string(),
      [this](const std::string& path) -> void* {
        boost::system::error_code error;
        library.load(path, boost::dll::load_mode::default_mode, error);
        return !error && library.is_loaded() ? library.native() : nullptr;
      },
      [this] { library.unload(); }, &real);
  if (result != 0) {
    library.unload();
    if (result == EMFILE || result == ENFILE) loadError = result;
    return false;
  }
  loadedFrom = real;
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

namespace {

// The bytes that may follow a lead byte of a UTF-8 sequence at its second
// place (the rest take 0x80-0xBF), so that no sequence is overlong, a
// surrogate or beyond U+10FFFF.
bool FitsSecond(unsigned char lead, unsigned char byte) {
  switch (lead) {
    case 0xE0: return byte >= 0xA0 && byte <= 0xBF;
    case 0xED: return byte >= 0x80 && byte <= 0x9F;
    case 0xF0: return byte >= 0x90 && byte <= 0xBF;
    case 0xF4: return byte >= 0x80 && byte <= 0x8F;
    default: return byte >= 0x80 && byte <= 0xBF;
  }
}

// The UTF-8 sequence that starts at text[i] with a lead byte (0xC2-0xF4):
// its length and code point when it is whole; when it is cut (by the end
// of the text or by a byte that cannot go on with it), the number of its
// bytes that are there and codePoint unset. 0 when text[i] is no lead byte.
std::size_t Utf8Sequence(const std::string& text, std::size_t i, uint32_t& codePoint, bool& whole) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  uint32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u;
  } else {
    return 0;
  }
  whole = false;
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return k;
    const unsigned char next = byte(i + k);
    if (k == 1 ? !FitsSecond(lead, next) : (next & 0xC0) != 0x80) return k;
    value = (value << 6) | (next & 0x3Fu);
  }
  whole = true;
  codePoint = value;
  return length;
}

// Characters that a terminal takes as commands, that break a line, or that
// turn the direction of the text that follows them.
bool IsControlCharacter(uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
         codePoint == 0x2029 || (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    uint32_t codePoint = static_cast<unsigned char>(text[i]);
    bool whole = true;
    std::size_t length = codePoint < 0x80 ? 1 : Utf8Sequence(text, i, codePoint, whole);
    if (!whole) {
      // A cut sequence goes whole: a terminal would take the bytes after
      // a lead byte kept alone as part of its character.
      shown += '?';
    } else if (length == 0) {
      // Any other byte outside a UTF-8 character counts as the character
      // of its value: 0x80-0x9F are the C1 controls that an 8-bit terminal
      // obeys; the bytes above them are shown as they came.
      length = 1;
      shown += IsControlCharacter(codePoint) ? std::string("?") : text.substr(i, 1);
    } else if (IsControlCharacter(codePoint)) {
      shown += '?';
    } else {
      shown.append(text, i, length);
    }
    i += length;
  }
  return shown;
}
