// The main loop on Windows: the main thread waits on one event object per
// source and runs its handler. The console control handler and the reader
// and writer of the standard streams run on threads of their own, but only
// set events and hand over bytes; every handler runs on the main thread.
#include "platform/loop.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/process.h"
#include "platform/windows/backend.h"
#include "platform/windows/stream.h"

namespace hidagent {

enum class SourceKind { kSignal, kTimer, kRead, kWrite };

// What the reader thread hands over: one read's bytes, the end, or a failure.
struct HandedOver {
  char bytes[4096];
  long result;    // bytes read (>0), kReadEnd or kReadFailed
  size_t offset;  // bytes of this read already taken
};

struct EventSource {
  SourceKind kind;
  Handler handler;
  HANDLE ready;  // signalled while the source has something for its handler
  bool resumed;  // watched by the loop
  bool cancelled;
  int signo;      // signal
  int fd;         // read: the descriptor, whose handle is looked up at each read
  HANDLE wanted;  // set by the main thread when it wants the next read
  bool reading;   // the reader thread runs
  HandedOver read;
};

namespace {

std::vector<EventSource*>& sources() {
  static std::vector<EventSource*> all;
  return all;
}

// The signal sources by slot (SIGINT, SIGTERM), for the control handler's
// thread: each is stored once it is complete.
EventSource* volatile signalSources[2];
// Set by the control handler for a signal source whose handler has not run yet.
volatile LONG pendingSignals[2];
Handler waitFailed;           // what ends the process when waiting itself fails
EventSource* volatile input;  // the read source of standard input, for the stop's thread

int slotOf(int signo) { return signo == SIGINT ? 0 : 1; }

// Ctrl+C is SIGINT; Ctrl+Break and closing the console are SIGTERM. Each is
// a stop with status 0, bounded from the moment it arrives. The thread the
// system runs this on is parked afterwards instead of returning: a stop is
// coming, and returning from a close event would let the system end the
// process before the stop's releases.
BOOL WINAPI onControl(DWORD type) {
  EventSource* source = signalSources[slotOf(type == CTRL_C_EVENT ? SIGINT : SIGTERM)];
  // Before its source exists (the moment between the two at start-up), the
  // bound alone ends the agent with 0; nothing is held yet.
  if (source == nullptr) {
    boundStop(0);
    for (;;) Sleep(INFINITE);
  }
  // Once a stop is under way it ends the process itself.
  if (!source->cancelled) {
    boundStop(0);
    InterlockedExchange(&pendingSignals[slotOf(source->signo)], 1);
    SetEvent(source->ready);
  }
  for (;;) Sleep(INFINITE);
}

// One read of the descriptor's handle: bytes, kReadEnd or kReadFailed. A pipe
// hands over a writer's zero-length write as a read of nothing, which is not
// the end: that comes as a broken pipe. For a file or a device, nothing read is the end.
long readOnce(int fd, char* into, size_t size) {
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  bool pipe = GetFileType(handle) == FILE_TYPE_PIPE;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(handle, into, static_cast<DWORD>(size), &n, nullptr)) {
      // A pipe whose writer has closed it, or a file at its end.
      DWORD error = GetLastError();
      return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? kReadEnd : kReadFailed;
    }
    if (n > 0 || !pipe) return static_cast<long>(n);
  }
}

// Reads the descriptor one read at a time, when the main thread wants the
// next. After the end or a failure it parks: it never returns, since under some
// emulators a thread that ends while the process exits can cost the process
// its exit status.
DWORD WINAPI readInput(void* context) {
  auto* source = static_cast<EventSource*>(context);
  for (;;) {
    WaitForSingleObject(source->wanted, INFINITE);
    source->read.result = readOnce(source->fd, source->read.bytes, sizeof source->read.bytes);
    source->read.offset = 0;
    SetEvent(source->ready);
    if (source->read.result <= 0) {
      for (;;) Sleep(INFINITE);
    }
  }
}

EventSource* makeSource(SourceKind kind, HANDLE ready, Handler handler) {
  if (ready == nullptr) return nullptr;
  auto* source = new EventSource{};
  source->kind = kind;
  source->ready = ready;
  source->handler = handler;
  sources().push_back(source);
  return source;
}

// The sources being watched, in the order they take turns: signals, then the
// timer, then input and output, so that a flood of input never holds back a stop.
size_t watched(HANDLE* handles, EventSource** owners) {
  size_t count = 0;
  for (SourceKind kind :
       {SourceKind::kSignal, SourceKind::kTimer, SourceKind::kRead, SourceKind::kWrite}) {
    for (EventSource* source : sources()) {
      if (source->kind == kind && source->resumed && !source->cancelled &&
          count < MAXIMUM_WAIT_OBJECTS) {
        handles[count] = source->ready;
        owners[count++] = source;
      }
    }
  }
  return count;
}

void dispatch(EventSource* source) {
  if (source->cancelled) return;
  if (source->kind == SourceKind::kSignal)
    InterlockedExchange(&pendingSignals[slotOf(source->signo)], 0);
  source->handler();
}

// Waits up to `milliseconds` for a source to fire and runs its handler.
void turn(DWORD milliseconds) {
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  EventSource* owners[MAXIMUM_WAIT_OBJECTS];
  size_t count = watched(handles, owners);
  if (count == 0) {
    Sleep(milliseconds);
    return;
  }
  DWORD result = WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, milliseconds);
  if (result < WAIT_OBJECT_0 + count) {
    dispatch(owners[result - WAIT_OBJECT_0]);
  } else if (result == WAIT_FAILED && waitFailed != nullptr) {
    waitFailed();
  }
}

double monotonicSeconds() { return static_cast<double>(GetTickCount64()) / 1000.0; }

}  // namespace

// The handler is installed at once, with Ctrl+C taken even when the parent
// started the agent with it ignored (a new process group does that).
EventSource* makeSignalSource(int signo, Handler handler) {
  static bool installed = [] {
    SetConsoleCtrlHandler(nullptr, FALSE);
    return SetConsoleCtrlHandler(onControl, TRUE) != 0;
  }();
  if (!installed || (signo != SIGINT && signo != SIGTERM)) return nullptr;
  EventSource* source =
      makeSource(SourceKind::kSignal, CreateEventW(nullptr, FALSE, FALSE, nullptr), handler);
  if (source == nullptr) return nullptr;
  source->signo = signo;
  MemoryBarrier();
  signalSources[slotOf(signo)] = source;
  return source;
}

EventSource* makeTimerSource(double first, double interval, Handler handler) {
  HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  EventSource* source = makeSource(SourceKind::kTimer, timer, handler);
  if (source == nullptr) return nullptr;
  // A due time in 100 ns units, negative for one relative to now.
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(first * 1e7);
  if (!SetWaitableTimer(timer, &due, static_cast<LONG>(std::lround(interval * 1000)), nullptr,
                        nullptr, FALSE)) {
    cancelSource(source);
    return nullptr;
  }
  return source;
}

EventSource* makeReadSource(int fd, Handler handler) {
  if (_get_osfhandle(fd) == -1) return nullptr;
  EventSource* source =
      makeSource(SourceKind::kRead, CreateEventW(nullptr, TRUE, FALSE, nullptr), handler);
  if (source == nullptr) return nullptr;
  source->fd = fd;
  source->wanted = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  if (source->wanted == nullptr) return nullptr;
  if (fd == 0) {
    MemoryBarrier();
    input = source;
  }
  return source;
}

bool unreadInputWaits() {
  EventSource* source = input;
  return source != nullptr && WaitForSingleObject(source->ready, 0) == WAIT_OBJECT_0;
}

// Standard output's writer thread tells when it can take bytes.
EventSource* makeWriteSource(int fd, Handler handler) {
  return fd == 1 ? makeSource(SourceKind::kWrite, outputIdle(), handler) : nullptr;
}

bool resumeSource(EventSource* source) {
  if (source->kind == SourceKind::kRead && !source->reading) {
    HANDLE thread = CreateThread(nullptr, 0, readInput, source, 0, nullptr);
    if (thread == nullptr) return false;
    CloseHandle(thread);
    source->reading = true;
  }
  source->resumed = true;
  return true;
}

// A read source's thread keeps what it has read until the source is resumed.
void suspendSource(EventSource* source) { source->resumed = false; }

void cancelSource(EventSource* source) {
  source->cancelled = true;
  if (source->kind == SourceKind::kTimer) CancelWaitableTimer(source->ready);
}

// Hands over what the reader thread has read; it reads on once all is taken.
// A source never resumed has no thread, and is read here directly.
long readSource(EventSource* source, char* into, size_t size) {
  if (!source->reading) {
    // A pipe holding nothing would hold the read.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(source->fd));
    DWORD waiting = 0;
    if (GetFileType(handle) == FILE_TYPE_PIPE &&
        PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0) {
      return kReadInterrupted;
    }
    return readOnce(source->fd, into, size);
  }
  if (WaitForSingleObject(source->ready, 0) != WAIT_OBJECT_0) return kReadInterrupted;
  HandedOver& read = source->read;
  if (read.result <= 0) return read.result;
  size_t left = static_cast<size_t>(read.result) - read.offset;
  size_t n = std::min(left, size);
  std::memcpy(into, read.bytes + read.offset, n);
  read.offset += n;
  if (read.offset == static_cast<size_t>(read.result)) {
    ResetEvent(source->ready);
    SetEvent(source->wanted);
  }
  return static_cast<long>(n);
}

void waitTakingEvents(double seconds) {
  double deadline = monotonicSeconds() + seconds;
  for (double left; (left = deadline - monotonicSeconds()) > 0;) {
    turn(static_cast<DWORD>(std::ceil(left * 1000)));
  }
}

bool signalPending() {
  return std::any_of(std::begin(pendingSignals), std::end(pendingSignals),
                     [](const volatile LONG& pending) { return pending != 0; });
}

// One pass: each source that has fired has its handler run once.
void takeEvents() {
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  EventSource* owners[MAXIMUM_WAIT_OBJECTS];
  size_t count = watched(handles, owners);
  for (size_t i = 0; i < count; i++) {
    if (WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) dispatch(owners[i]);
  }
}

void runMainLoop(Handler failed) {
  waitFailed = failed;
  for (;;) turn(INFINITE);
}

}  // namespace hidagent
