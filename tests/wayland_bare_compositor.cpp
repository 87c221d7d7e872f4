// A Wayland compositor that offers a seat and nothing else: none of the
// virtual device managers. Prints its socket's name, then serves until killed.
#include <signal.h>
#include <sys/prctl.h>
#include <wayland-server.h>

#include <cstdio>

namespace {

void bindSeat(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
}

}  // namespace

int main() {
  // A test that is killed takes this compositor along.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  wl_display* display = wl_display_create();
  if (display == nullptr) return 1;
  const char* socket = wl_display_add_socket_auto(display);
  if (socket == nullptr) return 1;
  wl_global_create(display, &wl_seat_interface, 1, nullptr, bindSeat);
  std::printf("%s\n", socket);
  std::fflush(stdout);
  wl_display_run(display);
  return 0;
}
