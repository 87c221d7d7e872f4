// The standard streams on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/process.h"

namespace hidagent {

namespace {

// A descriptor with a handle the system knows. A child started without one
// has none (-1, or -2 for a console stream never given), or a null handle.
bool isOpen(int fd) {
  intptr_t handle = _get_osfhandle(fd);
  if (handle == -1 || handle == -2 || handle == 0) return false;
  SetLastError(NO_ERROR);
  return GetFileType(reinterpret_cast<HANDLE>(handle)) != FILE_TYPE_UNKNOWN ||
         GetLastError() == NO_ERROR;
}

}  // namespace

// Descriptors 0 and 1 carry bytes as they are: in text mode the C library
// would drop carriage returns and stop reading at a Ctrl+Z, and write every
// line feed as two bytes. Windows has no SIGPIPE; a write to a closed pipe fails.
void prepareStandardStreams() {
  for (int fd = 0; fd <= 2; fd++) {
    if (isOpen(fd)) continue;
    int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null >= 0 && null != fd) {
      _dup2(null, fd);
      _close(null);
    }
  }
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
}

void writeOutput(const char* bytes, size_t size) {
  DWORD written;
  WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(1)), bytes, static_cast<DWORD>(size), &written,
            nullptr);
}

}  // namespace hidagent
