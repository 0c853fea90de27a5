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
// The same check of an open descriptor (read with pread; its offset stays).
bool IsCompleteSharedObject(int fd);
// Opens path for reading without waiting (a FIFO without writer is opened
// and refused at once) and checks what the descriptor refers to as above:
// the descriptor (close-on-exec) when it passes, else -1. Loading the
// object through this descriptor loads the very file that was checked.
int OpenSharedObject(const std::string& path);

}  // namespace OrvkitOs
