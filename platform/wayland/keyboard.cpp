// The virtual keyboard. Keys are posted at their evdev codes under the layout
// keymap, so the layout decides the character, as with a physical keyboard.
// Text is typed under keymaps made for it, holding exactly its characters.
//
// The compositor derives modifier state from the keys it sees and also takes
// it from the modifiers request. A local copy of its state, fed the same keys
// and masks, tells when the derived state differs from the held flags, so a
// modifiers request is sent only then.
#include "platform/wayland/keyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "platform/linux/backend.h"
#include "platform/wayland/connection.h"

namespace hidagent {

namespace {

// The agent's modifier flags.
constexpr uint64_t kShiftFlag = 0x20000;
constexpr uint64_t kControlFlag = 0x40000;
constexpr uint64_t kOptionFlag = 0x80000;
constexpr uint64_t kCommandFlag = 0x100000;

// XKB keycodes are evdev codes plus 8; X clients under the compositor read up to 255.
constexpr uint32_t kEvdevOffset = 8;
constexpr uint32_t kFirstTextKeycode = 9;  // 8 is evdev 0, which no key has
constexpr uint32_t kLastTextKeycode = 255;

// wlroots compositors keep track of at most 32 keys down per keyboard and
// lose the releases of any beyond. The agent holds at most one fewer there,
// so a text's key always has a place.
constexpr size_t kMostHeldKeys = 31;

// The name of the text keymaps' sections, by which a seat keymap that is
// another agent's text keymap is told apart.
constexpr char kTextKeymapName[] = "hidagent-text";

xkb_context* context;
xkb_keymap* layout;
// The keymap the compositor sent for the seat's keyboard at start-up.
std::string seatKeymap;
std::string layoutText;
// The compositor's state under the layout keymap, as far as the agent's requests make it.
xkb_state* layoutState;

enum class Active { kNone, kLayout, kText };
Active active = Active::kNone;

// The text keymap last made: which keycode types which code point.
std::map<uint32_t, uint32_t> textKeycodes;
std::string textKeymapText;
// Under a text keymap no key derives a modifier, so the state is what was last sent.
uint32_t textDepressed;
// A client starts a new keymap with no modifiers, and the compositor sends
// modifiers only when they change: until the next request, a state that
// already matches must still be sent.
bool clientsReset;

std::set<uint32_t> heldCodes;  // evdev codes

void quietLog(xkb_context*, xkb_log_level, const char*, va_list) {}

// The values of /etc/default/keyboard, where the system keeps its keyboard settings.
std::map<std::string, std::string> systemKeyboardSettings() {
  std::map<std::string, std::string> settings;
  FILE* file = std::fopen("/etc/default/keyboard", "re");
  if (file == nullptr) return settings;
  char line[512];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string text = line;
    size_t equals = text.find('=');
    if (text.empty() || text[0] == '#' || equals == std::string::npos) continue;
    std::string value = text.substr(equals + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    settings[text.substr(0, equals)] = value;
  }
  std::fclose(file);
  return settings;
}

bool anyDefaultInEnvironment() {
  for (const char* name : {"XKB_DEFAULT_RULES", "XKB_DEFAULT_MODEL", "XKB_DEFAULT_LAYOUT",
                           "XKB_DEFAULT_VARIANT", "XKB_DEFAULT_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Shares `text` with the compositor as the virtual keyboard's keymap.
void upload(const std::string& text) {
  const WaylandDevices* devices = waylandDevices();
  if (devices == nullptr) return;
  int fd = memfd_create("hidagent-keymap", MFD_CLOEXEC);
  if (fd < 0) return;
  // The compositor reads a NUL-terminated string.
  size_t size = text.size() + 1;
  if (write(fd, text.c_str(), size) == static_cast<ssize_t>(size)) {
    zwp_virtual_keyboard_v1_keymap(devices->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<uint32_t>(size));
  }
  close(fd);
  clientsReset = true;
  // The file descriptor travels with the next send; sending now keeps few queued.
  waylandSendNow();
}

// The compositor starts a new keymap with the keys still down pressed again.
void restartLayoutState() {
  if (layoutState != nullptr) xkb_state_unref(layoutState);
  layoutState = xkb_state_new(layout);
  for (uint32_t code : heldCodes)
    xkb_state_update_key(layoutState, code + kEvdevOffset, XKB_KEY_DOWN);
}

// A keymap whose keycodes type the given code points at its only level. It
// needs nothing from the system's keyboard data.
std::string textKeymap(const std::map<uint32_t, uint32_t>& keycodes) {
  std::string codes, symbols;
  char line[128];
  for (const auto& [point, keycode] : keycodes) {
    char name[64];
    if (xkb_keysym_get_name(keysymForCodePoint(point), name, sizeof name) <= 0) {
      std::snprintf(name, sizeof name, "0x%08x", 0x01000000 | point);
    }
    std::snprintf(line, sizeof line, "<T%u> = %u;\n", keycode, keycode);
    codes += line;
    std::snprintf(line, sizeof line, "key <T%u> { [ %s ] };\n", keycode, name);
    symbols += line;
  }
  char bounds[64];
  std::snprintf(bounds, sizeof bounds, "minimum = %u;\nmaximum = %u;\n", kEvdevOffset,
                kLastTextKeycode);
  std::string name = std::string("\"") + kTextKeymapName + "\" {\n";
  return "xkb_keymap {\nxkb_keycodes " + name + bounds + codes + "};\nxkb_types " + name +
         "type \"ONE_LEVEL\" {\nmodifiers = none;\nlevel_name[Level1] = \"Any\";\n};\n};\n"
         "xkb_compatibility " +
         name + "};\nxkb_symbols " + name + symbols + "};\n};\n";
}

bool heldKeycode(uint32_t keycode) { return heldCodes.count(keycode - kEvdevOffset) > 0; }

// Whether the text keymap last made types every point at a keycode not held now.
bool textKeymapCovers(const uint32_t* points, size_t count) {
  for (size_t i = 0; i < count; i++) {
    auto found = textKeycodes.find(points[i]);
    if (found == textKeycodes.end() || heldKeycode(found->second)) return false;
  }
  return true;
}

// Adds the points missing from `keycodes` at free keycodes; false when there are too few.
bool assign(std::map<uint32_t, uint32_t>& keycodes, const uint32_t* points, size_t count) {
  std::set<uint32_t> used;
  for (const auto& entry : keycodes) used.insert(entry.second);
  uint32_t next = kFirstTextKeycode;
  for (size_t i = 0; i < count; i++) {
    if (keycodes.count(points[i]) > 0) continue;
    while (next <= kLastTextKeycode && (used.count(next) > 0 || heldKeycode(next))) next++;
    if (next > kLastTextKeycode) return false;
    keycodes[points[i]] = next;
    used.insert(next);
  }
  return true;
}

void seatKeymapArrived(void*, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data != MAP_FAILED) {
      // The string ends with a NUL inside `size`.
      seatKeymap.assign(static_cast<const char*>(data),
                        strnlen(static_cast<const char*>(data), size));
      munmap(data, size);
    }
  }
  close(fd);
}

void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void keyboardKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void keyboardModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void keyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}

const wl_keyboard_listener seatKeyboardListener = {seatKeymapArrived, keyboardEnter,
                                                   keyboardLeave,     keyboardKey,
                                                   keyboardModifiers, keyboardRepeat};

// The keymap the settings name: XKB_DEFAULT_* when set, else the system's
// keyboard settings; else, or when they cannot be compiled, "us".
xkb_keymap* compileConfiguredKeymap() {
  // Empty names take XKB_DEFAULT_* from the environment, then libxkbcommon's own "us".
  xkb_rule_names names{};
  std::map<std::string, std::string> system;
  if (!anyDefaultInEnvironment()) {
    system = systemKeyboardSettings();
    names.model = system["XKBMODEL"].c_str();
    names.layout = system["XKBLAYOUT"].c_str();
    names.variant = system["XKBVARIANT"].c_str();
    names.options = system["XKBOPTIONS"].c_str();
  }
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap != nullptr) return keymap;
  // Settings naming a layout this system cannot compile leave the default,
  // named in full: empty names would take the same settings again.
  xkb_rule_names defaults{"evdev", "pc105", "us", "", ""};
  return xkb_keymap_new_from_names(context, &defaults, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

// The seat's keymap, unless XKB_DEFAULT_LAYOUT is set, none came, or it is
// another agent's text keymap, which types no layout.
xkb_keymap* compileSeatKeymap() {
  const char* layoutName = std::getenv("XKB_DEFAULT_LAYOUT");
  if ((layoutName != nullptr && *layoutName != '\0') || seatKeymap.empty()) return nullptr;
  if (seatKeymap.find(std::string("\"") + kTextKeymapName + "\"") != std::string::npos) {
    return nullptr;
  }
  return xkb_keymap_new_from_string(context, seatKeymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
}

}  // namespace

wl_keyboard* watchSeatKeymap(wl_seat* seat) {
  wl_keyboard* keyboard = wl_seat_get_keyboard(seat);
  wl_keyboard_add_listener(keyboard, &seatKeyboardListener, nullptr);
  return keyboard;
}

std::string takeSeatKeymap() {
  std::string text;
  text.swap(seatKeymap);
  return text;
}

bool loadLayoutKeymap() {
  if (layout != nullptr) return true;
  // libxkbcommon reports to standard error, which the agent never writes: the
  // quiet log goes in before the include paths, whose search it also reports.
  context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
  if (context == nullptr) return false;
  xkb_context_set_log_fn(context, quietLog);
  if (!xkb_context_include_path_append_default(context)) return false;
  layout = compileSeatKeymap();
  seatKeymap.clear();
  if (layout == nullptr) layout = compileConfiguredKeymap();
  if (layout == nullptr) return false;
  char* text = xkb_keymap_get_as_string(layout, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (text == nullptr) return false;
  layoutText = text;
  std::free(text);
  return true;
}

void useLayoutKeymap() {
  if (active == Active::kLayout) return;
  upload(layoutText);
  active = Active::kLayout;
  restartLayoutState();
}

bool useTextKeymap(const uint32_t* points, size_t count, uint32_t* keycodes) {
  if (!textKeymapCovers(points, count)) {
    // Keep the characters typed before, so alternating texts need no new keymap.
    std::map<uint32_t, uint32_t> next;
    for (const auto& entry : textKeycodes) {
      if (!heldKeycode(entry.second)) next.insert(entry);
    }
    if (!assign(next, points, count)) {
      next.clear();
      if (!assign(next, points, count)) return false;
    }
    textKeycodes = next;
    textKeymapText = textKeymap(textKeycodes);
    active = Active::kNone;
  }
  if (active != Active::kText) {
    upload(textKeymapText);
    active = Active::kText;
    textDepressed = 0;
  }
  for (size_t i = 0; i < count; i++) keycodes[i] = textKeycodes[points[i]];
  return true;
}

uint32_t modifierMask(uint64_t flags) {
  // The real modifiers, which mean the same in every keymap.
  uint32_t mask = 0;
  if (flags & kShiftFlag) mask |= 1u << xkb_keymap_mod_get_index(layout, XKB_MOD_NAME_SHIFT);
  if (flags & kControlFlag) mask |= 1u << xkb_keymap_mod_get_index(layout, XKB_MOD_NAME_CTRL);
  if (flags & kOptionFlag) mask |= 1u << xkb_keymap_mod_get_index(layout, XKB_MOD_NAME_ALT);
  if (flags & kCommandFlag) mask |= 1u << xkb_keymap_mod_get_index(layout, XKB_MOD_NAME_LOGO);
  return mask;
}

void sendModifiers(uint32_t mask) {
  const WaylandDevices* devices = waylandDevices();
  if (devices == nullptr) return;
  if (active == Active::kNone) useLayoutKeymap();
  if (clientsReset) {
    clientsReset = false;
    // Clearing first makes the mask a change the compositor passes on.
    if (mask != 0) sendModifiers(0);
  }
  if (active == Active::kText) {
    if (textDepressed == mask) return;
    textDepressed = mask;
  } else {
    if (xkb_state_serialize_mods(layoutState, XKB_STATE_MODS_DEPRESSED) == mask &&
        xkb_state_serialize_mods(layoutState, XKB_STATE_MODS_LATCHED) == 0 &&
        xkb_state_serialize_mods(layoutState, XKB_STATE_MODS_LOCKED) == 0) {
      return;
    }
    xkb_state_update_mask(layoutState, mask, 0, 0, 0, 0, 0);
  }
  zwp_virtual_keyboard_v1_modifiers(devices->keyboard, mask, 0, 0, 0);
}

void sendKey(uint32_t code, bool down) {
  const WaylandDevices* devices = waylandDevices();
  if (devices == nullptr) return;
  // A press the compositor could not release later posts nothing.
  if (down && heldCodes.count(code) == 0 && heldCodes.size() >= kMostHeldKeys) return;
  useLayoutKeymap();
  zwp_virtual_keyboard_v1_key(
      devices->keyboard, waylandTime(), code,
      down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  xkb_state_update_key(layoutState, code + kEvdevOffset, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  if (down) {
    heldCodes.insert(code);
  } else {
    heldCodes.erase(code);
  }
}

void tapTextKey(uint32_t keycode) {
  const WaylandDevices* devices = waylandDevices();
  if (devices == nullptr || active != Active::kText) return;
  uint32_t time = waylandTime();
  zwp_virtual_keyboard_v1_key(devices->keyboard, time, keycode - kEvdevOffset,
                              WL_KEYBOARD_KEY_STATE_PRESSED);
  zwp_virtual_keyboard_v1_key(devices->keyboard, time, keycode - kEvdevOffset,
                              WL_KEYBOARD_KEY_STATE_RELEASED);
}

void releaseKeys() {
  std::set<uint32_t> held = heldCodes;
  for (uint32_t code : held) sendKey(code, false);
  sendModifiers(0);
}

void dropKeyboard() {
  if (layoutState != nullptr) xkb_state_unref(layoutState);
  layoutState = nullptr;
  active = Active::kNone;
  heldCodes.clear();
}

}  // namespace hidagent
