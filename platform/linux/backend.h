// The Linux backends (X11 and Wayland): each fills one table of operations,
// and platform/linux/backend.cpp chooses one at start-up. The platform headers are
// implemented there, once, by forwarding to the chosen table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/events.h"
#include "platform/key_characters.h"

namespace hidagent {

// The most UTF-16 code units one text event carries; longer strings are cut.
constexpr size_t kMaxEventText = 20;

enum class EventKind { kKeyboard, kMouse, kScroll };

// An input event as created and filled through events.h, handed to the backend's post().
struct Event {
  EventKind kind;
  uint16_t code;  // keyboard: the virtual key code, which has a key (linuxKeyCode > 0)
  bool down;
  uint32_t type;  // mouse: the event type number
  Point position;
  uint32_t button;
  int32_t vertical;    // scroll, in pixels: the first wheel, positive up
  int32_t horizontal;  // the second wheel, positive left
  uint64_t flags;
  int64_t clickState;
  char16_t text[kMaxEventText];
  size_t textLength;
  bool hasText;
};

struct Backend {
  // Opens the connection; true when this backend can post input here.
  bool (*connect)();
  // False once the connection is lost; nothing is sent to a lost one.
  bool (*connected)();
  // Calls `lost` as soon as the connection is noticed closed.
  void (*watchConnection)(void (*lost)());
  std::optional<Point> (*cursorLocation)();
  void (*post)(const Event& event);
  void (*flush)();
  // Gives back what the backend borrowed and lets go of what it holds; the last call.
  void (*close)();
  // The user's double-click interval in seconds, when a setting says.
  std::optional<double> (*doubleClickInterval)();
  // Keyboard groups: the one selected, the first that types ASCII letters, and selecting one.
  std::optional<int> (*currentGroup)();
  std::optional<int> (*asciiGroup)();
  bool (*selectGroup)(int group);
  // Waits until the server has taken every event sent, then reads what it tells.
  SyncReport (*sync)();
  // Whether every character of a keyboard event's text can be typed here; none means all can.
  bool (*canType)(const Event& event);
  // What each virtual key code types under the layout in force; none when the backend cannot tell.
  std::optional<KeyCharacters> (*keyCharacters)();
};

// Entries shared by the Wayland backends' tables: Wayland tells clients no
// cursor location (the position starts at (0, 0)); no setting of the
// double-click interval is read (the default applies); and text is typed
// through the one keymap in force, so there is one group and it is never switched.
std::optional<Point> noCursorLocation();
std::optional<double> noDoubleClickInterval();
std::optional<int> onlyGroup();
bool selectOnlyGroup(int group);

extern const Backend waylandBackend;
extern const Backend gnomeBackend;
extern const Backend kdeBackend;
// Adds `pixels` to the `pending` pixels of one axis and returns the whole
// wheel steps they now make, keeping the remainder: one step is 40 pixels,
// what a desktop wheel notch scrolls, so many small scrolls add up to the
// steps of one large one.
int32_t takeWheelSteps(int32_t& pending, int32_t pixels);

// A whole pixel of the screens, in global coordinates, and the screen it is on.
struct ScreenPixel {
  size_t screen;  // an index into the screens given
  double x;
  double y;
};

// Where `point` lands: rounded to a whole pixel and, outside every screen,
// kept on the nearest one, as a physical pointer stops at the edge. None
// while no screen has a size.
std::optional<ScreenPixel> nearestScreenPixel(const std::vector<ScreenBounds>& screens,
                                              Point point);

// A compositor passes events on to the focused client at once and cuts the
// client off when its buffer overflows, so a client slower than the agent
// would be lost. Bursts pass at full speed; a longer flood of text or motion
// is held to about 10,000 client events a second, which ordinary clients keep
// up with. Waits, when needed, until `events` more may go, calling
// `sendQueued` first so that what is queued goes out before the wait.
void paceClientEvents(double events, void (*sendQueued)());

// The keysym (X11 and xkbcommon share their values) that types `point` on a
// key of its own: Return for newline and carriage return, Tab for tab.
uint32_t keysymForCodePoint(uint32_t point);

// The code points of a text event, surrogate pairs joined, into `points`
// (room for kMaxEventText); returns their number. A line feed right after a
// carriage return is left out, also at the start of the text press that
// follows one ending in a carriage return: CR LF types one Return.
size_t textCodePoints(const Event& event, uint32_t* points);

extern const Backend x11Backend;

// The Linux input event code of the key at the same place as virtual key
// `code` on a PC keyboard; 0 when there is none. X keycodes are these plus 8.
uint16_t linuxKeyCode(uint16_t code);

// The Linux input event code of mouse button `button` (0 left, 1 right, 2 middle).
uint32_t evdevButton(uint32_t button);

}  // namespace hidagent
