// The standard streams on Windows. Standard output is written by a thread of
// its own, one piece at a time, so that a controller that reads nothing holds
// that thread in its write and never the agent.
#include "platform/windows/stream.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace hidagent {

namespace {

// The most one hand-over to the writing thread holds; and how long the
// process, as it exits, gives that thread to finish the last one.
constexpr size_t kPieceSize = 4096;
constexpr DWORD kLastPieceMilliseconds = 500;

// A descriptor with a handle the system knows. A child started without one
// has none (-1, or -2 for a console stream never given), or a null handle.
bool isOpen(int fd) {
  intptr_t handle = _get_osfhandle(fd);
  if (handle == -1 || handle == -2 || handle == 0) return false;
  SetLastError(NO_ERROR);
  return GetFileType(reinterpret_cast<HANDLE>(handle)) != FILE_TYPE_UNKNOWN ||
         GetLastError() == NO_ERROR;
}

char piece[kPieceSize];
DWORD pieceSize;
HANDLE idle;    // manual reset: set while the thread waits for a piece
HANDLE handed;  // auto reset: a piece is there to write
volatile LONG gone;

// Writes each piece whole, then waits for the next. A failed write (the
// reader closed its end) ends the output for good. The thread never returns:
// under some emulators a thread that ends while the process exits can cost
// the process its exit status.
DWORD WINAPI writePieces(void*) {
  for (;;) {
    WaitForSingleObject(handed, INFINITE);
    HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    for (DWORD done = 0, n = 0; done < pieceSize && !gone; done += n) {
      if (!WriteFile(out, piece + done, pieceSize - done, &n, nullptr)) gone = 1;
    }
    SetEvent(idle);
  }
}

// The process ends with the last piece written, if the reader takes it soon.
void waitForLastPiece() { WaitForSingleObject(idle, kLastPieceMilliseconds); }

BOOL CALLBACK startWriter(PINIT_ONCE, void*, void**) {
  idle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  handed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (idle == nullptr || handed == nullptr) return FALSE;
  HANDLE thread = CreateThread(nullptr, 0, writePieces, nullptr, 0, nullptr);
  if (thread == nullptr) return FALSE;
  CloseHandle(thread);
  std::atexit(waitForLastPiece);
  return TRUE;
}

bool writerStarted() {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  return InitOnceExecuteOnce(&once, startWriter, nullptr, nullptr) != 0;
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

HANDLE outputIdle() { return writerStarted() ? idle : nullptr; }

long writeOutput(const char* bytes, size_t size) {
  // Only a pipe can hold a write for as long as its reader pleases; a file
  // or a console is written at once.
  HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(1));
  if (GetFileType(out) != FILE_TYPE_PIPE && WaitForSingleObject(outputIdle(), 0) == WAIT_OBJECT_0) {
    DWORD written = 0;
    if (!WriteFile(out, bytes, static_cast<DWORD>(size), &written, nullptr)) return kOutputGone;
    return static_cast<long>(written);
  }
  if (!writerStarted() || gone) return kOutputGone;
  if (WaitForSingleObject(idle, 0) != WAIT_OBJECT_0) return 0;
  pieceSize = static_cast<DWORD>(std::min(size, kPieceSize));
  std::memcpy(piece, bytes, pieceSize);
  ResetEvent(idle);
  SetEvent(handed);
  return static_cast<long>(pieceSize);
}

bool waitForOutput(double seconds) {
  if (!writerStarted()) return false;
  return WaitForSingleObject(idle, static_cast<DWORD>(std::ceil(seconds * 1000))) == WAIT_OBJECT_0;
}

}  // namespace hidagent
