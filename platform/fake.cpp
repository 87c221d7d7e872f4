#include "platform/fake.h"

#include "platform/access.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/input_sources.h"
#include "platform/key_characters.h"
#include "platform/process.h"

namespace hidagent {

namespace fake {

Script script;
std::vector<PostedEvent> posted;
std::vector<std::string> selected;
int liveSources;
int closeCalls;
int flushCalls;
int syncCalls;
int boundStops;
double stopDueIn;

void reset() {
  script = Script{};
  posted.clear();
  selected.clear();
  liveSources = 0;
  closeCalls = 0;
  flushCalls = 0;
  syncCalls = 0;
  boundStops = 0;
  stopDueIn = 0;
}

}  // namespace fake

struct Event {
  fake::PostedEvent recorded;
};

struct InputSource {
  fake::Source source;
};

struct InputSourceType {};

namespace {

InputSourceType keyboardLayoutType, otherType;

Event* create(fake::PostedEvent recorded) {
  if (fake::script.failCreate) return nullptr;
  if (fake::script.createsBeforeFailure == 0) return nullptr;
  if (fake::script.createsBeforeFailure > 0) fake::script.createsBeforeFailure--;
  return new Event{recorded};
}

InputSource* copy(const std::optional<fake::Source>& source) {
  if (!source) return nullptr;
  fake::liveSources++;
  return new InputSource{*source};
}

}  // namespace

bool isProcessTrusted() { return fake::script.trusted; }
void watchPermission(void (*)()) {}

double heartbeatClock() { return fake::script.heartbeatClock; }
double systemUptime() { return fake::script.uptime; }
double doubleClickInterval() { return fake::script.doubleClickInterval; }

std::optional<Point> cursorLocation() { return fake::script.cursor; }

Event* createKeyboardEvent(uint16_t code, bool down) {
  fake::PostedEvent e;
  e.kind = fake::EventKind::kKeyboard;
  e.code = code;
  e.down = down;
  return create(e);
}

Event* createMouseEvent(uint32_t type, Point position, uint32_t button) {
  fake::PostedEvent e;
  e.kind = fake::EventKind::kMouse;
  e.type = type;
  e.position = position;
  e.button = button;
  return create(e);
}

Event* createScrollWheelEvent(int32_t vertical, int32_t horizontal) {
  fake::PostedEvent e;
  e.kind = fake::EventKind::kScroll;
  e.vertical = vertical;
  e.horizontal = horizontal;
  return create(e);
}

void setFlags(Event* event, uint64_t flags) { event->recorded.flags = flags; }
void setClickState(Event* event, int64_t count) { event->recorded.clickState = count; }
bool setUnicodeString(Event* event, const char16_t* units, size_t count) {
  event->recorded.text.assign(units, count);
  event->recorded.hasText = true;
  return !fake::script.failText;
}

void post(Event* event) {
  fake::posted.push_back(event->recorded);
  delete event;
}

void flushEvents() { fake::flushCalls++; }

// The stop bound would end the test process; its calls are only counted.
void boundStop(int) { fake::boundStops++; }
void boundStopIn(double seconds, int) { fake::stopDueIn = seconds; }

SyncReport syncEvents() {
  fake::syncCalls++;
  return fake::script.syncReport;
}

void closeEvents() { fake::closeCalls++; }

std::optional<KeyCharacters> keyCharacters() { return fake::script.keyCharacters; }

InputSource* copyCurrentKeyboardInputSource() { return copy(fake::script.current); }

const InputSourceType* inputSourceType(InputSource* source) {
  if (source->source.type.empty()) return nullptr;
  return source->source.type == fake::kKeyboardLayout ? &keyboardLayoutType : &otherType;
}

bool isKeyboardLayoutType(const InputSourceType* type) { return type == &keyboardLayoutType; }

InputSource* copyCurrentASCIICapableKeyboardLayout() { return copy(fake::script.asciiLayout); }

int32_t selectInputSource(InputSource* source) {
  fake::selected.push_back(source->source.name);
  if (fake::script.selectStatus == 0) fake::script.current = source->source;
  return fake::script.selectStatus;
}

void releaseInputSource(InputSource* source) {
  if (source == nullptr) return;
  fake::liveSources--;
  delete source;
}

}  // namespace hidagent
