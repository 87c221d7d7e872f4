// The system's locale service as far as mutter reads it: the keyboard
// layout, on the bus named by its first argument, for a private mutter.
//   hidagent_locale1_stub BUS_ADDRESS LAYOUT [VARIANT]
// Prints "ready" once it owns its name, then serves until killed.
#include <signal.h>
#include <sys/prctl.h>
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>

namespace {

const char* layout = "";
const char* variant = "";

int property(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply, void*,
             sd_bus_error*) {
  const char* value = std::strcmp(name, "X11Layout") == 0    ? layout
                      : std::strcmp(name, "X11Variant") == 0 ? variant
                      : std::strcmp(name, "X11Model") == 0   ? "pc105"
                                                             : "";
  return sd_bus_message_append(reply, "s", value);
}

const sd_bus_vtable locale[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("X11Layout", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("X11Model", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("X11Variant", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("X11Options", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  // A test that is killed takes this along.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  layout = argv[2];
  if (argc > 3) variant = argv[3];
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 ||
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/locale1", "org.freedesktop.locale1",
                               locale, nullptr) < 0 ||
      sd_bus_request_name(bus, "org.freedesktop.locale1", 0) < 0) {
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
