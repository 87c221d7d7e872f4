// The bound on a stop, on Windows: a thread of its own waits for the earlier
// of two deadlines, the watchdog's and the stop's, and ends the process when
// the stop's runs out, whatever the main thread is blocked in, after letting
// go of what is held.
#include <windows.h>

#include <cmath>
#include <limits>

#include "platform/process.h"
#include "platform/windows/backend.h"

namespace hidagent {

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();

SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
// Seconds on the tick count. Once a stop is bound its deadline and code stay.
bool bound;
double stopAt = kNever;
int stopCode;
double dueAt = kNever;  // the watchdog's: a stop becomes due then
int dueCode;
void (*volatile releaseHeld)();
// While unread input waits when the watchdog's deadline comes, the main
// thread gets this long, this many times, to read it (a heartbeat may be
// among it) before the stop is bound anyway.
constexpr double kInputGrace = 0.1;
constexpr int kMostGraces = 10;
int graces;  // times the due stop waited for unread input

double now() { return static_cast<double>(GetTickCount64()) / 1000.0; }

// When the watchdog's deadline comes first, its stop is bound then and gets
// the bound's time like any other. When the stop's runs out, what is held is
// released from here, and TerminateProcess ends the process with its code:
// input already posted is in the system's queue and is not lost with it. The
// thread never returns: under some emulators a thread that ends while the
// process exits can cost the process its exit status.
DWORD WINAPI watchBound(void*) {
  AcquireSRWLockExclusive(&lock);
  for (;;) {
    double due = bound ? stopAt : dueAt;
    double left = due - now();
    if (left <= 0 && bound) {
      if (releaseHeld != nullptr) releaseHeld();
      TerminateProcess(GetCurrentProcess(), static_cast<UINT>(stopCode));
    }
    if (left <= 0 && graces < kMostGraces && unreadInputWaits()) {
      graces++;
      dueAt = now() + kInputGrace;
      continue;
    }
    if (left <= 0) {
      bound = true;
      stopAt = now() + kStopBound;
      stopCode = dueCode;
      continue;
    }
    DWORD wait = std::isinf(left) ? INFINITE : static_cast<DWORD>(std::ceil(left * 1000));
    SleepConditionVariableSRW(&changed, &lock, wait, 0);
  }
}

BOOL CALLBACK startWatch(PINIT_ONCE, void*, void**) {
  HANDLE thread = CreateThread(nullptr, 0, watchBound, nullptr, 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
  return thread != nullptr;
}

// Runs `change` on the deadlines under the lock, and lets the thread look again.
template <typename Change>
void changeDeadlines(Change change) {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(&once, startWatch, nullptr, nullptr);
  AcquireSRWLockExclusive(&lock);
  change();
  ReleaseSRWLockExclusive(&lock);
  WakeConditionVariable(&changed);
}

}  // namespace

// Called from the main thread and from the console control handler's thread.
void boundStop(int code) {
  changeDeadlines([code] {
    if (bound) return;
    bound = true;
    stopAt = now() + kStopBound;
    stopCode = code;
  });
}

void boundStopIn(double seconds, int code) {
  changeDeadlines([seconds, code] {
    dueAt = now() + seconds;
    dueCode = code;
    graces = 0;
  });
}

bool stopIsBound() {
  AcquireSRWLockShared(&lock);
  bool result = bound;
  ReleaseSRWLockShared(&lock);
  return result;
}

void releaseBeforeTheBoundEnds(void (*release)()) { releaseHeld = release; }

}  // namespace hidagent
