// The bound on a stop, on POSIX systems: one interval timer (SIGALRM) serves
// both the watchdog's deadline and the stop's own limit, so it fires even
// while the agent waits in a blocking write to a frozen display server.
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>

#include "platform/process.h"

namespace hidagent {

namespace {

constexpr double kHandOverLimit = 60;  // seconds the rest of a stop may take after the bound
// While unread input waits when the watchdog's deadline comes, the main
// thread gets this long, this many times, to read it (a heartbeat may be
// among it) before the stop is bound anyway.
constexpr double kInputGrace = 0.1;
constexpr int kMostGraces = 10;

volatile sig_atomic_t bound;       // a stop is due and its deadline runs
volatile sig_atomic_t boundCode;   // its status
volatile sig_atomic_t dueCode;     // the status of the stop the timer brings when none is bound
volatile sig_atomic_t handedOver;  // this is the child that finishes a stop
volatile sig_atomic_t graces;      // times the due stop waited for unread input

void setAlarm(double seconds) {
  double whole = std::floor(seconds);
  itimerval value{{0, 0},
                  {static_cast<time_t>(whole), static_cast<suseconds_t>((seconds - whole) * 1e6)}};
  if (value.it_value.tv_sec == 0 && value.it_value.tv_usec == 0) value.it_value.tv_usec = 1;
  setitimer(ITIMER_REAL, &value, nullptr);
}

// The timer changes only with every signal held off, so that a stop bound by a
// signal handler is never overwritten by a deadline set at the same moment.
sigset_t holdSignals() {
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &saved);
  return saved;
}

void restoreSignals(const sigset_t& saved) { sigprocmask(SIG_SETMASK, &saved, nullptr); }

void bindStop(int code) {
  bound = 1;
  boundCode = code;
  setAlarm(kStopBound);
}

// The stop's time is up: the process ends with the stop's status, while (on
// Linux) a child goes on with the rest of the stop. The child keeps the connection to
// the display server open until the server has taken what was sent (the
// releases come first), because a server drops a closed client's unread
// requests. Its standard descriptors go to the null device, so the controller
// sees the agent's output end with its exit. When the stop had not begun (the
// agent was blocked elsewhere), a SIGTERM makes the child begin it as soon as
// it can.
void onAlarm(int) {
  int savedErrno = errno;
  if (!bound) {
    pollfd input{0, POLLIN, 0};
    if (graces < kMostGraces && poll(&input, 1, 0) > 0 && (input.revents & POLLIN)) {
      graces = graces + 1;
      setAlarm(kInputGrace);
    } else {
      bindStop(dueCode);
    }
    errno = savedErrno;
    return;
  }
#ifdef __APPLE__
  // Quartz takes posted events at once, so nothing is left to hand over; and
  // a fork in a process with dispatch's threads could hang on their locks.
  _exit(boundCode);
#endif
  if (handedOver || fork() != 0) _exit(boundCode);
  handedOver = 1;
  int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; fd++) dup2(null, fd);
  if (null > 2) close(null);
  setAlarm(kHandOverLimit);
  raise(SIGTERM);
  errno = savedErrno;
}

void installAlarm() {
  static bool installed;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = onAlarm;
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, nullptr);
}

}  // namespace

void boundStop(int code) {
  sigset_t saved = holdSignals();
  if (!bound) {
    installAlarm();
    bindStop(code);
  }
  restoreSignals(saved);
}

void boundStopIn(double seconds, int code) {
  sigset_t saved = holdSignals();
  if (!bound) {
    installAlarm();
    dueCode = code;
    graces = 0;
    if (std::isinf(seconds)) {
      itimerval off{};
      setitimer(ITIMER_REAL, &off, nullptr);
    } else {
      setAlarm(std::max(seconds, 0.0));
    }
  }
  restoreSignals(saved);
}

bool stopIsBound() { return bound != 0; }

}  // namespace hidagent
