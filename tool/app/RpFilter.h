// Reverse-path filtering of one network interface, switched off with the
// previous value kept in a backup file, and restored from it.
#pragma once

#include <string>

class RpFilter {
public:
  // Uses /proc/sys/net/ipv4/conf/<name>/rp_filter and /etc/kilnset/<name>_rp_filter.
  explicit RpFilter(const std::string& interfaceName);
  // Same layout below other roots (filterRoot holds <name>/rp_filter,
  // backupDirectory holds <name>_rp_filter).
  RpFilter(const std::string& interfaceName, const std::string& filterRoot,
           const std::string& backupDirectory);

  std::string ReadValue(const std::string& path);
  bool WriteValue(const std::string& path, const std::string& value);
  bool Disable();
  bool Restore();

  const std::string& GetFilterPath() const { return filterPath; }
  const std::string& GetBackupPath() const { return backupPath; }

  static const char* const DefaultFilterRoot;       // "/proc/sys/net/ipv4/conf/"
  static const char* const DefaultBackupDirectory;  // "/etc/kilnset/"

private:
  std::string backupDirectory;
  std::string filterPath;
  std::string backupPath;
};

// mode 2: nothing; 0: Disable; anything else: Restore. True when nothing was
// to be done or the change succeeded.
bool SetRpFilter(int mode, const std::string& interfaceName);
bool SetRpFilter(int mode, const std::string& interfaceName, const std::string& filterRoot,
                 const std::string& backupDirectory);
