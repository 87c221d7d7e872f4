// The standard streams on POSIX systems.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>

#include "platform/process.h"

namespace hidagent {

void prepareStandardStreams() {
  // The agent would otherwise read its own descriptors as input, or write
  // records into a display connection that took descriptor 1.
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
      open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
  std::signal(SIGPIPE, SIG_IGN);
}

// Descriptor 1 stays blocking: its open file may be shared with others (a
// terminal with the shell). A socket is written with a flag that does not
// wait; anything else only once poll says it takes bytes, and at most
// PIPE_BUF of them, which a pipe then takes whole.
long writeOutput(const char* bytes, size_t size) {
  static bool notSocket;
  ssize_t n = -1;
  if (!notSocket) {
    n = send(1, bytes, size, MSG_DONTWAIT);  // SIGPIPE is ignored
    if (n < 0 && errno == ENOTSOCK) notSocket = true;
  }
  if (notSocket) {
    pollfd out{1, POLLOUT, 0};
    if (poll(&out, 1, 0) <= 0 || (out.revents & POLLOUT) == 0) {
      return out.revents & (POLLERR | POLLHUP | POLLNVAL) ? kOutputGone : 0;
    }
    n = write(1, bytes, std::min<size_t>(size, PIPE_BUF));
  }
  if (n >= 0) return static_cast<long>(n);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : kOutputGone;
}

bool waitForOutput(double seconds) {
  pollfd out{1, POLLOUT, 0};
  return poll(&out, 1, static_cast<int>(std::ceil(seconds * 1000))) > 0;
}

}  // namespace hidagent
