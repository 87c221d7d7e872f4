// The POSIX pipe() that the shared unit tests make their standard input with,
// over the C library's own: binary, as the agent reads it.
#pragma once

#include <fcntl.h>
#include <io.h>

inline int pipe(int fds[2]) { return _pipe(fds, 65536, _O_BINARY); }
