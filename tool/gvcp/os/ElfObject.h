// Checks a shared object before the dynamic loader maps it.
#pragma once

#include <string>

namespace OrvkitOs {

// True when path names a regular file that is a complete ELF shared object
// of this process's class, byte order and machine: its header, its program
// header table and the file contents of every segment lie within the file.
// The loader maps the segments of an object and reads them in place, so a
// file that was cut short ends the process with SIGBUS inside the loader
// instead of failing to load; such a file is refused here.
bool IsCompleteSharedObject(const std::string& path);

}  // namespace OrvkitOs
