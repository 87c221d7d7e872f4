/* The floor for the agent's throughput: reads standard input the way the
 * agent does and writes each line as the agent writes a record, once poll
 * says the output takes it, without decoding. */
#include <poll.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  static char buffer[8192 + 4096];
  size_t size = 0;
  for (;;) {
    ssize_t n = read(0, buffer + size, 4096);
    if (n <= 0) return 0;
    size_t end = size + (size_t)n, start = 0;
    char* feed;
    while ((feed = memchr(buffer + start, '\n', end - start)) != NULL) {
      size_t length = (size_t)(feed - buffer) - start;
      struct pollfd out = {1, POLLOUT, 0};
      if (poll(&out, 1, -1) < 0 || write(1, buffer + start, length + 1) < 0) return 1;
      start += length + 1;
    }
    if (end - start > 8192) return 2;
    memmove(buffer, buffer + start, end - start);
    size = end - start;
  }
}
