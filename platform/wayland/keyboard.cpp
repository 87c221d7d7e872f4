// The virtual keyboards. Keys are posted at their evdev codes on a keyboard
// whose keymap is the user's layout, so the layout decides the character, as
// with a physical keyboard. Text is typed on a second keyboard, under keymaps
// made for it, holding its characters; so the keys keyboard's keymap is set
// once and the compositor may change it after (sway does, from its input
// configuration), never the agent.
//
// The compositor takes a virtual keyboard's modifier state only from the
// modifiers request, never from its keys, and the request sets the layout
// group too: the one sway reports for the user's keyboard, else the first.
//
// Every keymap a client is sent (a new one, or the seat switching between the
// two keyboards) makes it compile that keymap, every client with a keyboard
// and not only the focused one. foot takes about 2 ms for a text keymap of 20
// keys, 4.5 ms for one of 250 and 20 ms for a layout; a client that falls
// behind by more than its buffer holds is cut off by the compositor. Keymap
// changes are therefore held to a pace set by what each one costs, and text
// keymaps kept small.
#include "platform/wayland/keyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "platform/clock.h"
#include "platform/linux/backend.h"
#include "platform/loop.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/layout_names.h"
#include "platform/wayland/sway_ipc.h"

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
// lose the releases of any beyond.
constexpr size_t kMostHeldKeys = 32;

// A text keymap holds at most this many characters, the ones used last: small
// enough for clients to compile quickly, large enough that a text of a few
// dozen distinct characters needs a new keymap only now and then.
constexpr size_t kMostTextKeys = 64;

// The time allowed each client per keymap, in seconds: several times what
// foot and GTK take, so that a client whose main loop is busy most of the
// time (a GTK window busy 10 ms of every 15) still keeps up. A burst of a few
// keymaps goes at once.
constexpr double kKeymapSeconds = 0.010;
constexpr double kKeymapSecondsPerByte = 0.25e-6;
constexpr double kKeymapBurstSeconds = 0.06;

// The name of the text keymaps' sections, which tells whose they are.
constexpr char kTextKeymapName[] = "hidagent-text";

xkb_context* context;
xkb_keymap* layout;
std::string layoutText;
// The keymaps the compositor gave the seat's keyboard in use: at start-up,
// then once the agent's own keyboard exists where there was none before.
std::string seatKeymaps[2];
int seatKeymapsRead;

// Which keyboard sent last, and so whose keymap clients have now.
enum class Current { kNone, kKeys, kText };
Current current = Current::kNone;

// The keys keyboard's modifier state as last sent; none sent yet when unknown.
bool keysStateKnown;
uint32_t keysDepressed;
uint32_t keysGroup;

// The text keymap last made: which keycode types which code point, and when
// each point was last typed.
std::map<uint32_t, uint32_t> textKeycodes;
std::map<uint32_t, uint64_t> textLastUse;
uint64_t textUses;
std::string textKeymapText;
bool textKeymapSent;

std::set<uint32_t> heldCodes;  // evdev codes on the keys keyboard

bool askSway;

// Seconds of client time keymaps may still take at once; below zero, a debt.
double keymapAllowance = kKeymapBurstSeconds;
double keymapAllowanceTime;

void quietLog(xkb_context*, xkb_log_level, const char*, va_list) {}

double keymapCost(size_t bytes) {
  return kKeymapSeconds + kKeymapSecondsPerByte * static_cast<double>(bytes);
}

void refillKeymapAllowance() {
  double now = systemUptime();
  keymapAllowance = std::min(kKeymapBurstSeconds, keymapAllowance + (now - keymapAllowanceTime));
  keymapAllowanceTime = now;
}

// Counts a keymap of `bytes` the clients are sent now.
void chargeKeymap(size_t bytes) {
  refillKeymapAllowance();
  keymapAllowance -= keymapCost(bytes);
}

// Waits until the clients have had time for the keymaps before, then counts one of `bytes`.
void awaitClientsForKeymap(size_t bytes) {
  refillKeymapAllowance();
  double cost = keymapCost(bytes);
  if (keymapAllowance < cost) {
    waylandSendNow();
    waitTakingEvents(cost - keymapAllowance);
    refillKeymapAllowance();
  }
  keymapAllowance -= cost;
}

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

// Shares `text` with the compositor as `keyboard`'s keymap.
void upload(zwp_virtual_keyboard_v1* keyboard, const std::string& text) {
  int fd = memfd_create("hidagent-keymap", MFD_CLOEXEC);
  if (fd < 0) return;
  // The compositor reads a NUL-terminated string.
  size_t size = text.size() + 1;
  if (write(fd, text.c_str(), size) == static_cast<ssize_t>(size)) {
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<uint32_t>(size));
  }
  close(fd);
  // The file descriptor travels with the next send; sending now keeps few queued.
  waylandSendNow();
}

// A keymap whose keycodes type the given code points at their only level. It
// needs nothing from the system's keyboard data. Its keycodes end at the
// highest one used, since some clients look through every keycode up to the maximum.
std::string textKeymap(const std::map<uint32_t, uint32_t>& keycodes) {
  std::string codes, symbols;
  char line[128];
  uint32_t highest = kFirstTextKeycode;
  for (const auto& [point, keycode] : keycodes) {
    char name[64];
    if (xkb_keysym_get_name(keysymForCodePoint(point), name, sizeof name) <= 0) {
      std::snprintf(name, sizeof name, "0x%08x", 0x01000000 | point);
    }
    std::snprintf(line, sizeof line, "<T%u> = %u;\n", keycode, keycode);
    codes += line;
    std::snprintf(line, sizeof line, "key <T%u> { [ %s ] };\n", keycode, name);
    symbols += line;
    highest = std::max(highest, keycode);
  }
  char bounds[64];
  std::snprintf(bounds, sizeof bounds, "minimum = %u;\nmaximum = %u;\n", kEvdevOffset, highest);
  std::string name = std::string("\"") + kTextKeymapName + "\" {\n";
  return "xkb_keymap {\nxkb_keycodes " + name + bounds + codes + "};\nxkb_types " + name +
         "type \"ONE_LEVEL\" {\nmodifiers = none;\nlevel_name[Level1] = \"Any\";\n};\n};\n"
         "xkb_compatibility " +
         name + "};\nxkb_symbols " + name + symbols + "};\n};\n";
}

// Text keycodes are kept clear of held keys': a client counts the keys of
// both keyboards as one set, and a tap there would release the held key.
bool heldKeycode(uint32_t keycode) { return heldCodes.count(keycode - kEvdevOffset) > 0; }

uint64_t lastUse(uint32_t point) {
  auto found = textLastUse.find(point);
  return found == textLastUse.end() ? 0 : found->second;
}

bool inChunk(uint32_t point, const uint32_t* points, size_t count) {
  return std::find(points, points + count, point) != points + count;
}

// The text keymap that types `points`: the last one, less the keycodes held
// now and, once full, the characters used longest ago, with the missing
// points at the lowest free keycodes. Empty when there are too few.
std::map<uint32_t, uint32_t> nextTextKeycodes(const uint32_t* points, size_t count) {
  std::map<uint32_t, uint32_t> next;
  for (const auto& entry : textKeycodes) {
    if (!heldKeycode(entry.second)) next.insert(entry);
  }
  std::set<uint32_t> missing;
  for (size_t i = 0; i < count; i++) {
    if (next.count(points[i]) == 0) missing.insert(points[i]);
  }
  while (!next.empty() && next.size() + missing.size() > kMostTextKeys) {
    auto oldest = next.end();
    for (auto entry = next.begin(); entry != next.end(); ++entry) {
      if (inChunk(entry->first, points, count)) continue;
      if (oldest == next.end() || lastUse(entry->first) < lastUse(oldest->first)) {
        oldest = entry;
      }
    }
    if (oldest == next.end()) break;
    next.erase(oldest);
  }
  std::set<uint32_t> used;
  for (const auto& entry : next) used.insert(entry.second);
  uint32_t keycode = kFirstTextKeycode;
  for (uint32_t point : missing) {
    while (keycode <= kLastTextKeycode && (used.count(keycode) > 0 || heldKeycode(keycode))) {
      keycode++;
    }
    if (keycode > kLastTextKeycode) return {};
    next[point] = keycode++;
  }
  return next;
}

// Whether the text keymap in force types every point at a keycode not held now.
bool textKeymapCovers(const uint32_t* points, size_t count) {
  for (size_t i = 0; i < count; i++) {
    auto found = textKeycodes.find(points[i]);
    if (found == textKeycodes.end() || heldKeycode(found->second)) return false;
  }
  return true;
}

// Takes what sway has told since the last burst: a keymap it replaced
// (from its input configuration, on every keyboard) is the agent's no more.
void takeSwayNews() {
  if (!askSway) return;
  askSway = false;
  if (swayRefresh()) {
    textKeymapSent = false;
    keysStateKnown = false;
  }
}

// Sends on the keys keyboard from here: when the text keyboard sent last,
// the clients are sent the layout again.
void useKeysKeyboard() {
  if (current == Current::kText) chargeKeymap(layoutText.size());
  current = Current::kKeys;
}

void seatKeymapArrived(void*, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  std::string text = keymapText(format, fd, size);
  if (seatKeymapsRead < 2) seatKeymaps[seatKeymapsRead] = text;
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

// A keyboard layout, as opposed to a keymap another agent or tool made for
// text: its keys have a PC keyboard's names, with symbols at the places of A and the space bar.
bool isLayout(xkb_keymap* keymap) {
  for (const char* name : {"AC01", "SPCE"}) {
    xkb_keycode_t keycode = xkb_keymap_key_by_name(keymap, name);
    const xkb_keysym_t* symbols;
    if (keycode == XKB_KEYCODE_INVALID ||
        xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, 0, &symbols) <= 0) {
      return false;
    }
  }
  return true;
}

// The first keymap the seat's keyboard had that is a layout.
xkb_keymap* compileSeatKeymap() {
  for (const std::string& text : seatKeymaps) {
    if (text.empty()) continue;
    xkb_keymap* keymap = xkb_keymap_new_from_string(
        context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap != nullptr && isLayout(keymap)) return keymap;
    if (keymap != nullptr) xkb_keymap_unref(keymap);
  }
  return nullptr;
}

// The layouts sway reports for the user's keyboard, by their names; none
// when sway reports none the system knows.
xkb_keymap* compileSwayKeymap() {
  std::string layouts, variants;
  if (!layoutNamesFor(swayLayouts(), layouts, variants)) return nullptr;
  xkb_rule_names names{"evdev", "", layouts.c_str(), variants.c_str(), ""};
  return xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

}  // namespace

std::string keymapText(uint32_t format, int32_t fd, uint32_t size) {
  std::string text;
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data != MAP_FAILED) {
      // The string ends with a NUL inside `size`.
      text.assign(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size));
      munmap(data, size);
    }
  }
  close(fd);
  return text;
}

bool readSeatKeymap(wl_display* display, wl_seat* seat, uint32_t seatVersion) {
  wl_keyboard* keyboard = wl_seat_get_keyboard(seat);
  wl_keyboard_add_listener(keyboard, &seatKeyboardListener, nullptr);
  bool read = wl_display_roundtrip(display) >= 0;
  seatKeymapsRead++;
  if (seatVersion >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
    wl_keyboard_release(keyboard);
  } else {
    wl_keyboard_destroy(keyboard);
  }
  return read;
}

xkb_keymap* layoutKeymap() { return layout; }

std::string takeSeatKeymap() {
  std::string text;
  text.swap(seatKeymaps[0]);
  seatKeymaps[1].clear();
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
  const char* layoutName = std::getenv("XKB_DEFAULT_LAYOUT");
  if (layoutName == nullptr || *layoutName == '\0') {
    layout = compileSeatKeymap();
    if (layout == nullptr) layout = compileSwayKeymap();
  }
  for (std::string& text : seatKeymaps) text.clear();
  if (layout == nullptr) layout = compileConfiguredKeymap();
  if (layout == nullptr) return false;
  char* text = xkb_keymap_get_as_string(layout, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (text == nullptr) return false;
  layoutText = text;
  std::free(text);
  return true;
}

void sendLayoutKeymap() {
  const WaylandDevices* devices = waylandDevices();
  if (devices == nullptr) return;
  upload(devices->keyboard, layoutText);
}

bool useTextKeymap(const uint32_t* points, size_t count, uint32_t* keycodes) {
  const WaylandDevices* devices = waylandDevices();
  if (devices == nullptr) return false;
  takeSwayNews();
  if (!textKeymapCovers(points, count)) {
    std::map<uint32_t, uint32_t> next = nextTextKeycodes(points, count);
    if (next.empty()) return false;
    textKeycodes = next;
    for (auto use = textLastUse.begin(); use != textLastUse.end();) {
      use = textKeycodes.count(use->first) > 0 ? std::next(use) : textLastUse.erase(use);
    }
    textKeymapText = textKeymap(textKeycodes);
    textKeymapSent = false;
  }
  // Either a new keymap or the seat's switch to this keyboard brings it to the clients.
  if (!textKeymapSent || current != Current::kText) awaitClientsForKeymap(textKeymapText.size());
  if (!textKeymapSent) {
    upload(devices->textKeyboard, textKeymapText);
    textKeymapSent = true;
  }
  current = Current::kText;
  for (size_t i = 0; i < count; i++) {
    keycodes[i] = textKeycodes[points[i]];
    textLastUse[points[i]] = ++textUses;
  }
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

uint32_t groupForKeys() {
  takeSwayNews();
  return swayGroup().value_or(0);
}

void sendModifiers(uint32_t mask) {
  const WaylandDevices* devices = waylandDevices();
  if (devices == nullptr) return;
  uint32_t group = groupForKeys();
  if (keysStateKnown && keysDepressed == mask && keysGroup == group) return;
  useKeysKeyboard();
  keysStateKnown = true;
  keysDepressed = mask;
  keysGroup = group;
  zwp_virtual_keyboard_v1_modifiers(devices->keyboard, mask, 0, 0, group);
}

void sendKey(uint32_t code, bool down) {
  const WaylandDevices* devices = waylandDevices();
  if (devices == nullptr) return;
  // A press the compositor could not release later posts nothing.
  if (down && heldCodes.count(code) == 0 && heldCodes.size() >= kMostHeldKeys) return;
  useKeysKeyboard();
  zwp_virtual_keyboard_v1_key(
      devices->keyboard, waylandTime(), code,
      down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  if (down) {
    heldCodes.insert(code);
  } else {
    heldCodes.erase(code);
  }
}

void tapTextKey(uint32_t keycode) {
  const WaylandDevices* devices = waylandDevices();
  if (devices == nullptr || current != Current::kText) return;
  uint32_t time = waylandTime();
  zwp_virtual_keyboard_v1_key(devices->textKeyboard, time, keycode - kEvdevOffset,
                              WL_KEYBOARD_KEY_STATE_PRESSED);
  zwp_virtual_keyboard_v1_key(devices->textKeyboard, time, keycode - kEvdevOffset,
                              WL_KEYBOARD_KEY_STATE_RELEASED);
}

void releaseKeys() {
  // A stop asks sway nothing: the group last reported serves.
  askSway = false;
  std::set<uint32_t> held = heldCodes;
  for (uint32_t code : held) sendKey(code, false);
  sendModifiers(0);
}

void askAgainAboutKeyboards() { askSway = true; }

void dropKeyboard() {
  current = Current::kNone;
  askSway = false;
  keysStateKnown = false;
  textKeymapSent = false;
  heldCodes.clear();
}

}  // namespace hidagent
