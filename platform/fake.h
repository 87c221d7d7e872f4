// A scriptable stand-in for the platform backend that tests link instead:
// it records every event posted and every source selected, and answers the
// permission, cursor, clock and input-source questions as a test sets them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/key_characters.h"

namespace hidagent::fake {

enum class EventKind { kKeyboard, kMouse, kScroll };

// An event as it was posted.
struct PostedEvent {
  EventKind kind = EventKind::kKeyboard;
  uint16_t code = 0;  // keyboard
  bool down = false;
  uint32_t type = 0;  // mouse
  Point position{0, 0};
  uint32_t button = 0;
  int64_t clickState = -1;  // -1: never set
  int32_t vertical = 0;     // scroll
  int32_t horizontal = 0;
  std::optional<uint64_t> flags;  // none: never set
  std::u16string text;
  bool hasText = false;
};

// A keyboard input source; `type` empty means it has no type value.
struct Source {
  std::string name;
  std::string type;
};

struct Script {
  bool trusted = true;
  std::optional<Point> cursor;
  double heartbeatClock = 1000.0;
  double uptime = 100.0;
  double doubleClickInterval = 0.5;
  // Creating an event fails while this is true; from the given count on, when set.
  bool failCreate = false;
  int createsBeforeFailure = -1;  // -1: never fails this way
  // Text events refuse their characters, as when the keyboard cannot type them.
  bool failText = false;
  std::optional<Source> current;
  std::optional<Source> asciiLayout;
  int32_t selectStatus = 0;
  SyncReport syncReport;
  std::optional<KeyCharacters> keyCharacters;  // none: the system tells none
};

extern Script script;
extern std::vector<PostedEvent> posted;
extern std::vector<std::string> selected;  // names of sources selected, in order
extern int liveSources;                    // references handed out and not yet given up
extern int closeCalls;
extern int flushCalls;
extern int syncCalls;
extern int boundStops;    // stops bound so far
extern double stopDueIn;  // seconds to the watchdog's stop, as last set

// Forgets everything recorded and restores the default script.
void reset();

// The type value of a plain keyboard layout.
inline const char* kKeyboardLayout = "TISTypeKeyboardLayout";

}  // namespace hidagent::fake
