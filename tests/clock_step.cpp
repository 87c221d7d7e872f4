// Loaded into the agent by the watchdog tests: 4.5 s after its first reading,
// just before the watchdog's first tick, the wall clock steps by
// HIDAGENT_TEST_CLOCK_STEP seconds, as when an administrator or a time daemon
// sets the clock.
#include <dlfcn.h>
#include <time.h>

#include <cstdlib>

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
  using Reader = int (*)(clockid_t, struct timespec*);
  static auto real = reinterpret_cast<Reader>(dlsym(RTLD_NEXT, "clock_gettime"));
  int result = real(clock, now);
  if (result != 0 || clock != CLOCK_REALTIME) return result;
  static const char* step = std::getenv("HIDAGENT_TEST_CLOCK_STEP");
  static timespec first = [] {
    timespec t;
    real(CLOCK_MONOTONIC, &t);
    return t;
  }();
  timespec since;
  real(CLOCK_MONOTONIC, &since);
  double elapsed = static_cast<double>(since.tv_sec - first.tv_sec) +
                   static_cast<double>(since.tv_nsec - first.tv_nsec) * 1e-9;
  if (step != nullptr && elapsed >= 4.5) now->tv_sec += std::atol(step);
  return result;
}
