// The process on Windows: binary standard streams, unbuffered output, and a
// thread that ends the process when a stop's bound runs out.
#include "platform/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cmath>
#include <limits>

#include "platform/clock.h"

namespace hidagent {

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();

// The two deadlines on heartbeatClock(): the stop's, which once armed stays,
// and the watchdog's, which moves with every heartbeat.
SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
double stopAt = kNever;
int stopCode;
double watchAt = kNever;
int watchCode;

// Waits for the earlier deadline and ends the process there with its code.
// TerminateProcess ends it whatever the main thread is blocked in; input
// already posted is in the system's queue and is not lost with the process.
// The thread never returns: under some emulators a thread that ends while the
// process exits can cost the process its exit status.
DWORD WINAPI watchBound(void*) {
  AcquireSRWLockExclusive(&lock);
  for (;;) {
    double due = std::fmin(stopAt, watchAt);
    double now = heartbeatClock();
    if (now >= due) TerminateProcess(GetCurrentProcess(), stopAt <= watchAt ? stopCode : watchCode);
    DWORD wait = std::isinf(due) ? INFINITE : static_cast<DWORD>(std::ceil((due - now) * 1000));
    SleepConditionVariableSRW(&changed, &lock, wait, 0);
  }
}

BOOL CALLBACK startWatch(PINIT_ONCE, void*, void**) {
  HANDLE thread = CreateThread(nullptr, 0, watchBound, nullptr, 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
  return thread != nullptr;
}

// Sets the watchdog's deadline, or the stop's unless it is already armed.
void arm(bool stop, double when, int status) {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(&once, startWatch, nullptr, nullptr);
  AcquireSRWLockExclusive(&lock);
  if (!stop) {
    watchAt = when;
    watchCode = status;
  } else if (std::isinf(stopAt)) {
    stopAt = when;
    stopCode = status;
  }
  ReleaseSRWLockExclusive(&lock);
  WakeConditionVariable(&changed);
}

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

void boundStop(int code) { arm(true, heartbeatClock() + kStopBound, code); }

void boundStopAt(double when, int code) { arm(false, when, code); }

}  // namespace hidagent
