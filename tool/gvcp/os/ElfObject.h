// Checks a shared object before the dynamic loader maps it.
#pragma once

#include <functional>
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
// the descriptor (close-on-exec) when it passes, else -1 with errno telling
// why (that of the open, or ENOEXEC when the check refused the file).
int OpenSharedObject(const std::string& path);

// Loads the shared object at path once it has passed the check above.
// load(path) hands path itself to the dynamic loader, so that the object's
// $ORIGIN is the directory of path, where libraries that it needs may lie,
// and answers the loader's handle (null when the loader failed). The object
// loaded must be the very file checked, which stays open meanwhile: asked
// for that file without loading it, the loader, which keeps one object per
// device and inode, must answer the same handle. Else unload() takes the
// object back. realPath, when given, receives the checked file's path with
// its links resolved. 0 when the object is loaded, else why not:
//   EMFILE, ENFILE  a descriptor that the check, the loader or the
//                   confirmation needed could not be had
//   ENOEXEC         no regular file holding a whole shared object of this
//                   machine (a FIFO, a directory, a device, a cut file)
//   ELIBACC         the loader refused the checked file (a library that it
//                   needs missing, for instance)
//   ESTALE          the loader loaded another file than the one checked
//                   (the path was changed in between)
//   else            the errno of opening path (ENOENT, EACCES, ENXIO for a
//                   socket, ELOOP)
// The path is opened twice, by the check and by the loader; a FIFO or a cut
// file put in its place between the two would still reach the loader.
int LoadSharedObject(const std::string& path, const std::function<void*(const std::string&)>& load,
                     const std::function<void()>& unload, std::string* realPath = nullptr);

}  // namespace OrvkitOs
