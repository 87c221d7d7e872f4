// The platform operations on Linux: the backend is chosen once, at the
// start-up permission check, and every operation goes to it from then on.
#include "platform/linux/backend.h"

#include <algorithm>
#include <cstring>

#include "platform/access.h"
#include "platform/clock.h"
#include "platform/input_sources.h"

namespace hidagent {

namespace {

constexpr double kDefaultDoubleClickInterval = 0.5;  // seconds, where no setting says

// None until the first permission check, and in dry-run mode, which posts nothing.
const Backend* chosen;
bool choiceMade;
// Whether the last event posted was a text press ending in a carriage return:
// a line feed right after it, in the next chunk or the next text, completes
// the same line break.
bool afterCarriageReturn;

// The first backend that can post input here: Wayland when WAYLAND_DISPLAY
// names a compositor with virtual devices, else KDE when it names a KWin that
// offers the agent fake input, else GNOME's remote desktop session, else X11.
const Backend* choose() {
  const Backend* candidates[] = {&waylandBackend, &kdeBackend, &gnomeBackend, &x11Backend};
  for (const Backend* candidate : candidates) {
    if (candidate->connect()) return candidate;
  }
  return nullptr;
}

// The chosen backend while its connection lasts.
const Backend* live() { return chosen != nullptr && chosen->connected() ? chosen : nullptr; }

Event* newEvent(EventKind kind) {
  if (live() == nullptr) return nullptr;
  Event* event = new Event{};
  event->kind = kind;
  return event;
}

}  // namespace

std::optional<Point> noCursorLocation() { return std::nullopt; }
std::optional<double> noDoubleClickInterval() { return std::nullopt; }
std::optional<int> onlyGroup() { return 0; }
bool selectOnlyGroup(int group) { return group == 0; }

bool isProcessTrusted() {
  if (!choiceMade) {
    choiceMade = true;
    chosen = choose();
  }
  return live() != nullptr;
}

void watchPermission(void (*lost)()) {
  if (live() != nullptr) chosen->watchConnection(lost);
}

std::optional<Point> cursorLocation() {
  return live() != nullptr ? chosen->cursorLocation() : std::nullopt;
}

Event* createKeyboardEvent(uint16_t code, bool down) {
  if (linuxKeyCode(code) == 0) return nullptr;
  Event* event = newEvent(EventKind::kKeyboard);
  if (event == nullptr) return nullptr;
  event->code = code;
  event->down = down;
  return event;
}

Event* createMouseEvent(uint32_t type, Point position, uint32_t button) {
  Event* event = newEvent(EventKind::kMouse);
  if (event == nullptr) return nullptr;
  event->type = type;
  event->position = position;
  event->button = button;
  return event;
}

Event* createScrollWheelEvent(int32_t vertical, int32_t horizontal) {
  Event* event = newEvent(EventKind::kScroll);
  if (event == nullptr) return nullptr;
  event->vertical = vertical;
  event->horizontal = horizontal;
  return event;
}

void setFlags(Event* event, uint64_t flags) { event->flags = flags; }
void setClickState(Event* event, int64_t count) { event->clickState = count; }

bool setUnicodeString(Event* event, const char16_t* units, size_t count) {
  event->textLength = std::min(count, kMaxEventText);
  std::memcpy(event->text, units, event->textLength * sizeof(char16_t));
  event->hasText = true;
  if (live() == nullptr || chosen->canType == nullptr || chosen->canType(*event)) return true;
  event->textLength = 0;
  return false;
}

int32_t takeWheelSteps(int32_t& pending, int32_t pixels) {
  constexpr int32_t kPixelsPerWheelStep = 40;
  pending += pixels;
  int32_t steps = pending / kPixelsPerWheelStep;
  pending -= steps * kPixelsPerWheelStep;
  return steps;
}

uint32_t keysymForCodePoint(uint32_t point) {
  constexpr uint32_t kReturn = 0xff0d, kTab = 0xff09, kUnicode = 0x01000000;
  if (point == '\n' || point == '\r') return kReturn;
  if (point == '\t') return kTab;
  // Latin-1 keysyms equal their code points; every other character has a Unicode keysym.
  if ((point >= 0x20 && point <= 0x7E) || (point >= 0xA0 && point <= 0xFF)) return point;
  return kUnicode | point;
}

size_t textCodePoints(const Event& event, uint32_t* points) {
  size_t count = 0;
  bool lineFeedEnds = afterCarriageReturn;
  for (size_t i = 0; i < event.textLength; i++) {
    uint32_t point = event.text[i];
    if (point >= 0xD800 && point <= 0xDBFF && i + 1 < event.textLength) {
      point = 0x10000 + ((point - 0xD800) << 10) + (event.text[++i] - 0xDC00);
    }
    // CR LF is one line break, typed as one Return.
    bool skip = point == '\n' && lineFeedEnds;
    lineFeedEnds = point == '\r';
    if (!skip) points[count++] = point;
  }
  return count;
}

void post(Event* event) {
  if (live() != nullptr) chosen->post(*event);
  // The release of a text press carries the same text; any other event ends a line break.
  bool textRelease = event->kind == EventKind::kKeyboard && event->hasText && !event->down;
  if (!textRelease) {
    afterCarriageReturn = event->kind == EventKind::kKeyboard && event->hasText &&
                          event->textLength > 0 && event->text[event->textLength - 1] == '\r';
  }
  delete event;
}

void flushEvents() {
  if (live() != nullptr) chosen->flush();
}

SyncReport syncEvents() {
  if (live() == nullptr) return {};
  if (chosen->sync != nullptr) return chosen->sync();
  chosen->flush();
  return {};
}

std::optional<KeyCharacters> keyCharacters() {
  if (live() == nullptr || chosen->keyCharacters == nullptr) return std::nullopt;
  return chosen->keyCharacters();
}

void closeEvents() {
  if (live() != nullptr) chosen->close();
}

double doubleClickInterval() {
  std::optional<double> seconds = live() != nullptr ? chosen->doubleClickInterval() : std::nullopt;
  return seconds.value_or(kDefaultDoubleClickInterval);
}

// Input sources are the keyboard groups of the layout. Every group is a plain
// keyboard layout, so the current source always has the keyboard-layout type.
struct InputSource {
  int group;
};

struct InputSourceType {};

namespace {

InputSourceType keyboardLayoutType;

InputSource* sourceOf(std::optional<int> group) {
  return group ? new InputSource{*group} : nullptr;
}

}  // namespace

InputSource* copyCurrentKeyboardInputSource() {
  return live() != nullptr ? sourceOf(chosen->currentGroup()) : nullptr;
}

const InputSourceType* inputSourceType(InputSource*) { return &keyboardLayoutType; }

bool isKeyboardLayoutType(const InputSourceType* type) { return type == &keyboardLayoutType; }

InputSource* copyCurrentASCIICapableKeyboardLayout() {
  return live() != nullptr ? sourceOf(chosen->asciiGroup()) : nullptr;
}

int32_t selectInputSource(InputSource* source) {
  return live() != nullptr && chosen->selectGroup(source->group) ? 0 : 1;
}

void releaseInputSource(InputSource* source) { delete source; }

}  // namespace hidagent
