#include "RpFilter.h"

#include "LogLibrary.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

const char* const RpFilter::DefaultFilterRoot = "/proc/sys/net/ipv4/conf/";
const char* const RpFilter::DefaultBackupDirectory = "/etc/kilnset/";

namespace {
const char* const Module = "kilnset";
// The paths and the interface name in the log lines carry the adapter's
// name, which is shown with its control bytes replaced (Printable).

std::string WithSlash(std::string directory) {
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}
}  // namespace

RpFilter::RpFilter(const std::string& interfaceName)
    : RpFilter(interfaceName, DefaultFilterRoot, DefaultBackupDirectory) {}

RpFilter::RpFilter(const std::string& interfaceName, const std::string& filterRoot,
                   const std::string& backupDirectory_)
    : backupDirectory(WithSlash(backupDirectory_)),
      filterPath(WithSlash(filterRoot) + interfaceName + "/rp_filter"),
      backupPath(backupDirectory + interfaceName + "_rp_filter") {}

std::string RpFilter::ReadValue(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    LogLine(LogError, Module, "RpFilter::ReadValue", "Could not open '", Printable(path), "' for reading.");
    return std::string();
  }
  char buffer[2] = {0, 0};
  std::string value;
  if (std::fgets(buffer, sizeof buffer, file) != nullptr && buffer[0] != '\0')
    value.assign(1, buffer[0]);
  else
    LogLine(LogError, Module, "RpFilter::ReadValue", "Could not read rp filter value.");
  std::fclose(file);
  return value;
}

bool RpFilter::WriteValue(const std::string& path, const std::string& value) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    LogLine(LogError, Module, "RpFilter::WriteValue", "Could not open '", Printable(path), "' for writing.");
    return false;
  }
  bool ok = value.empty() || std::fwrite(value.data(), 1, value.size(), file) == value.size();
  if (std::fclose(file) != 0) ok = false;
  return ok;
}

bool RpFilter::Disable() {
  if (!ReadValue(backupPath).empty()) return false;  // a saved value is kept until restored
  boost::system::error_code ec;
  boost::filesystem::create_directory(backupDirectory, ec);
  const std::string current = ReadValue(filterPath);
  // Switch the filter off only once its value is safely saved.
  if (current.empty()) return false;
  // Something at the backup path that could not be read (no file, or an
  // entry that is no readable file) is not ours to remove.
  const bool existed = boost::filesystem::exists(boost::filesystem::symlink_status(backupPath, ec));
  if (!WriteValue(backupPath, current)) {
    // A backup this call created but could not complete would mislead a
    // later restore.
    if (!existed) std::remove(backupPath.c_str());
    return false;
  }
  // When this write fails the backup stays: the filter file may have lost
  // its content, and the backup is then the only copy of the value.
  return WriteValue(filterPath, "0");
}

bool RpFilter::Restore() {
  const std::string saved = ReadValue(backupPath);
  if (saved.empty()) {
    // Nothing saved: leave the filter file as it is, and only tell whether
    // it can be written.
    const int fd = ::open(filterPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
      LogLine(LogError, Module, "RpFilter::WriteValue", "Could not open '", Printable(filterPath),
              "' for writing.");
      return false;
    }
    ::close(fd);
    return true;
  }
  if (!WriteValue(filterPath, saved)) return false;  // keep the backup for another try
  std::remove(backupPath.c_str());
  return true;
}

bool SetRpFilter(int mode, const std::string& interfaceName) {
  return SetRpFilter(mode, interfaceName, RpFilter::DefaultFilterRoot, RpFilter::DefaultBackupDirectory);
}

bool SetRpFilter(int mode, const std::string& interfaceName, const std::string& filterRoot,
                 const std::string& backupDirectory) {
  if (mode == 2) return true;
  RpFilter filter(interfaceName, filterRoot, backupDirectory);
  const bool ok = mode == 0 ? filter.Disable() : filter.Restore();
  if (ok) return true;
  LogLine(LogError, Module, "SetRpFilter", "Could not change rp filter for '", Printable(interfaceName),
          "'.");
  return false;
}
