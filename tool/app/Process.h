// What the program sets up for its process before it starts its work.
#pragma once

// Raises the soft limit of open descriptors to the hard limit: every camera
// that the run lists holds a socket, and a run must not stop working at the
// common soft limit of 1,024 while the system allows more.
void RaiseDescriptorLimit();

// A closed standard output (its reader gone) must not end the process while
// it works on a camera: SIGPIPE is ignored, and the failed write is seen as
// an error of the console output (ConsoleOutputError) instead.
void IgnoreBrokenPipe();

// A standard descriptor (0, 1 or 2) that the process was started without is
// taken by /dev/null opened for reading only: the sockets and files of the
// run never get those numbers (console lines would go into them), and a
// console line then fails to be written like any other lost output.
void ReserveStandardDescriptors();
