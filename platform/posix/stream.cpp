// The standard streams on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

void writeOutput(const char* bytes, size_t size) {
  [[maybe_unused]] ssize_t ignored = write(1, bytes, size);
}

}  // namespace hidagent
