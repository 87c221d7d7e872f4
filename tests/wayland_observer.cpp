// An independent Wayland client that watches what input arrives: a
// fullscreen window that holds the keyboard focus. One line per event on
// standard output:
//   ready                          mapped
//   keyboard                       keyboard focus entered (the seat has a keyboard)
//   pointer                        the seat has a pointer
//   keymap                         a new keymap arrived
//   key CODE 1|0 KEYSYM 0xUTF32 MODS   MODS: S shift, C control, A alt, L logo, or -
//   mods DEPRESSED LATCHED LOCKED GROUP   in hexadecimal
//   motion X Y                     surface coordinates (also on pointer enter)
//   button CODE 1|0
//   axis AXIS VALUE | discrete AXIS STEPS
// Arguments: --output N puts the window on the compositor's Nth output (from
// 0, in the order announced) in place of the one it chooses; --keep-modifiers
// keeps the modifier state across a new keymap, as some terminals do (foot),
// in place of starting it afresh, as most toolkits do (GTK); --slow-keymaps
// takes as long over each keymap as foot does (measured: 1.5 ms and 0.15 ms
// per KB of keymap text), reading nothing meanwhile.
// Runs until the compositor goes away or it is killed.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "xdg-shell-client.h"

namespace {

wl_compositor* compositor;
wl_shm* shm;
xdg_wm_base* wmBase;
wl_seat* seat;
wl_surface* surface;
wl_keyboard* keyboard;
wl_pointer* pointer;
xkb_context* context;
xkb_keymap* keymap;
xkb_state* state;
bool configured, announced;
std::vector<wl_output*> outputs;
bool keepModifiers;
bool slowKeymaps;
// The modifiers last received, which a kept state takes into a new keymap.
uint32_t depressedMods, latchedMods, lockedMods;

void line(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void announceWhenReady() {
  if (configured && !announced) {
    announced = true;
    line("ready");
  }
}

// A plain buffer of the configured size, so the compositor maps the window.
void attachBuffer(int32_t width, int32_t height) {
  if (width <= 0) width = 64;
  if (height <= 0) height = 64;
  int32_t stride = width * 4;
  int32_t size = stride * height;
  int fd = memfd_create("observer", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) != 0) return;
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_surface_attach(surface, buffer, 0, 0);
  wl_surface_damage(surface, 0, 0, width, height);
  wl_surface_commit(surface);
}

int32_t pendingWidth, pendingHeight;

void toplevelConfigure(void*, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  pendingWidth = width;
  pendingHeight = height;
}
void toplevelClose(void*, xdg_toplevel*) {}
void toplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevelListener = {toplevelConfigure, toplevelClose, toplevelBounds,
                                                toplevelCapabilities};

void surfaceConfigure(void*, xdg_surface* xdgSurface, uint32_t serial) {
  xdg_surface_ack_configure(xdgSurface, serial);
  attachBuffer(pendingWidth, pendingHeight);
  configured = true;
  announceWhenReady();
}
const xdg_surface_listener surfaceListener = {surfaceConfigure};

void ping(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener wmBaseListener = {ping};

void keyboardKeymap(void*, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data != MAP_FAILED) {
      xkb_keymap* next =
          xkb_keymap_new_from_string(context, static_cast<const char*>(data),
                                     XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
      munmap(data, size);
      if (slowKeymaps) {
        timespec pause{0, static_cast<long>(1.5e6 + 0.15e6 * size / 1024.0)};
        nanosleep(&pause, nullptr);
      }
      if (next != nullptr) {
        if (state != nullptr) xkb_state_unref(state);
        if (keymap != nullptr) xkb_keymap_unref(keymap);
        keymap = next;
        state = xkb_state_new(keymap);
        // Real modifiers have the same bits in every keymap.
        if (keepModifiers)
          xkb_state_update_mask(state, depressedMods, latchedMods, lockedMods, 0, 0, 0);
      }
    }
  }
  close(fd);
  line("keymap");
}

void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { line("keyboard"); }
void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}

void keyboardKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t pressed) {
  if (state == nullptr) return;
  xkb_keysym_t keysym = xkb_state_key_get_one_sym(state, key + 8);
  char name[64];
  if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) std::strcpy(name, "?");
  std::string mods;
  const struct {
    const char* name;
    char letter;
  } names[] = {{XKB_MOD_NAME_SHIFT, 'S'},
               {XKB_MOD_NAME_CTRL, 'C'},
               {XKB_MOD_NAME_ALT, 'A'},
               {XKB_MOD_NAME_LOGO, 'L'}};
  for (const auto& n : names) {
    if (xkb_state_mod_name_is_active(state, n.name, XKB_STATE_MODS_EFFECTIVE) > 0) mods += n.letter;
  }
  char text[160];
  std::snprintf(text, sizeof text, "key %u %u %s 0x%x %s", key, pressed, name,
                xkb_keysym_to_utf32(keysym), mods.empty() ? "-" : mods.c_str());
  line(text);
}

void keyboardModifiers(void*, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                       uint32_t locked, uint32_t group) {
  depressedMods = depressed, latchedMods = latched, lockedMods = locked;
  if (state != nullptr) xkb_state_update_mask(state, depressed, latched, locked, 0, 0, group);
  char text[96];
  std::snprintf(text, sizeof text, "mods %x %x %x %x", depressed, latched, locked, group);
  line(text);
}

void keyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}

const wl_keyboard_listener keyboardListener = {keyboardKeymap, keyboardEnter,     keyboardLeave,
                                               keyboardKey,    keyboardModifiers, keyboardRepeat};

void position(wl_fixed_t x, wl_fixed_t y) {
  char text[96];
  std::snprintf(text, sizeof text, "motion %g %g", wl_fixed_to_double(x), wl_fixed_to_double(y));
  line(text);
}

void pointerEnter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  position(x, y);
}
void pointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) {}
void pointerMotion(void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) { position(x, y); }
void pointerButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t pressed) {
  line("button " + std::to_string(button) + " " + std::to_string(pressed));
}
void pointerAxis(void*, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
  char text[96];
  std::snprintf(text, sizeof text, "axis %u %g", axis, wl_fixed_to_double(value));
  line(text);
}
void pointerFrame(void*, wl_pointer*) {}
void pointerAxisSource(void*, wl_pointer*, uint32_t) {}
void pointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void pointerAxisDiscrete(void*, wl_pointer*, uint32_t axis, int32_t steps) {
  line("discrete " + std::to_string(axis) + " " + std::to_string(steps));
}

const wl_pointer_listener pointerListener = {
    pointerEnter, pointerLeave,      pointerMotion,   pointerButton,       pointerAxis,
    pointerFrame, pointerAxisSource, pointerAxisStop, pointerAxisDiscrete, nullptr,
};

// Devices come and go with the agents that make them; each new one is watched.
void seatCapabilities(void*, wl_seat*, uint32_t capabilities) {
  bool hasKeyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
  bool hasPointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
  if (hasKeyboard && keyboard == nullptr) {
    keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(keyboard, &keyboardListener, nullptr);
  } else if (!hasKeyboard && keyboard != nullptr) {
    wl_keyboard_release(keyboard);
    keyboard = nullptr;
  }
  if (hasPointer && pointer == nullptr) {
    pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(pointer, &pointerListener, nullptr);
    line("pointer");
  } else if (!hasPointer && pointer != nullptr) {
    wl_pointer_release(pointer);
    pointer = nullptr;
  }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener = {seatCapabilities, seatName};

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(wmBase, &wmBaseListener, nullptr);
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && seat == nullptr) {
    seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
    wl_seat_add_listener(seat, &seatListener, nullptr);
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    outputs.push_back(
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1)));
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemove};

}  // namespace

int main(int argc, char** argv) {
  int outputIndex = -1;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--output") == 0 && i + 1 < argc) outputIndex = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--keep-modifiers") == 0) keepModifiers = true;
    if (std::strcmp(argv[i], "--slow-keymaps") == 0) slowKeymaps = true;
  }
  context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr || context == nullptr) return 1;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, nullptr);
  wl_display_roundtrip(display);
  if (compositor == nullptr || shm == nullptr || wmBase == nullptr || seat == nullptr) return 1;
  surface = wl_compositor_create_surface(compositor);
  xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(wmBase, surface);
  xdg_surface_add_listener(xdgSurface, &surfaceListener, nullptr);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
  xdg_toplevel_add_listener(toplevel, &toplevelListener, nullptr);
  bool chosen = outputIndex >= 0 && outputIndex < static_cast<int>(outputs.size());
  xdg_toplevel_set_fullscreen(toplevel, chosen ? outputs[outputIndex] : nullptr);
  wl_surface_commit(surface);
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
