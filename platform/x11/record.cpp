#include "platform/x11/record.h"

#include <X11/Xatom.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace hidagent {

namespace {

// Four 32-bit values per entry: the owner's window and mark, the keycode and the keysym.
constexpr long kValuesPerEntry = 4;
// The keycode of an entry that asks for more keycodes rather than holding one:
// no key has it.
constexpr KeyCode kAsking = 0;
constexpr long kMaxValues = kValuesPerEntry * 256;

// An agent: its window, and the mark that window carries. The server gives the
// ids of clients that have left to new ones, so the id alone does not tell.
struct Owner {
  Window window;
  unsigned long mark;
  bool operator==(const Owner&) const = default;
};

struct Entry {
  Owner owner;
  Binding binding;
};

Display* display;
Atom recordAtom = None;
// The agent's own owner: a window that goes away with the connection, so an
// agent that is gone, even killed, can be told apart from one that is running.
Owner self;
// Other agents' entries as last read, and the keycodes they hold.
std::vector<Entry> others;
bool elsewhere[256];
bool stale = true;
// The record's values as last read, so that writing the same again is left out.
std::vector<unsigned long> lastValues;

std::vector<Entry> fetch() {
  std::vector<Entry> entries;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, DefaultRootWindow(display), recordAtom, 0, kMaxValues,
                                  False, XA_CARDINAL, &type, &format, &count, &after, &data);
  lastValues.clear();
  if (status == Success && type == XA_CARDINAL && format == 32) {
    // Xlib hands 32-bit values over as longs, sign-extended.
    const auto* longs = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < count; i++) lastValues.push_back(longs[i] & 0xFFFFFFFFL);
    const std::vector<unsigned long>& values = lastValues;
    for (unsigned long i = 0; i + kValuesPerEntry <= count; i += kValuesPerEntry) {
      entries.push_back(
          {{values[i], values[i + 1]}, {static_cast<KeyCode>(values[i + 2]), values[i + 3]}});
    }
  }
  if (data != nullptr) XFree(data);
  return entries;
}

void keep(std::vector<Entry> entries) {
  others.clear();
  std::fill(std::begin(elsewhere), std::end(elsewhere), false);
  for (const Entry& entry : entries) {
    if (entry.owner == self) continue;
    others.push_back(entry);
    if (entry.binding.keycode != kAsking) elsewhere[entry.binding.keycode] = true;
  }
  stale = false;
}

// Whether the owner's window still exists and still carries its mark.
bool running(const Owner& owner) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, owner.window, recordAtom, 0, 1, False, XA_CARDINAL,
                                  &type, &format, &count, &after, &data);
  bool marked = status == Success && type == XA_CARDINAL && format == 32 && count == 1 &&
                (*reinterpret_cast<const long*>(data) & 0xFFFFFFFFL) == owner.mark;
  if (data != nullptr) XFree(data);
  return marked;
}

}  // namespace

void watchRecord(Display* connection) {
  display = connection;
  Window root = DefaultRootWindow(display);
  recordAtom = XInternAtom(display, "_HIDAGENT_BORROWED_KEYCODES", False);
  XSetWindowAttributes attributes{};
  self.window =
      XCreateWindow(display, root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
  // The process and the moment it connected: no agent before it had both.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  self.mark =
      (static_cast<unsigned long>(getpid()) << 20 ^ static_cast<unsigned long>(now.tv_sec) << 10 ^
       static_cast<unsigned long>(now.tv_nsec)) &
      0xFFFFFFFFUL;
  XChangeProperty(display, self.window, recordAtom, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&self.mark), 1);
  XSelectInput(display, root, PropertyChangeMask);
}

bool noteRecordChange(const XPropertyEvent& event) {
  if (recordAtom == None || event.atom != recordAtom) return false;
  stale = true;
  return true;
}

bool borrowedElsewhere(KeyCode keycode) {
  othersInRecord();
  return elsewhere[keycode];
}

bool othersInRecord() {
  if (stale && display != nullptr && recordAtom != None) keep(fetch());
  return !others.empty();
}

Sharing othersSharing() {
  othersInRecord();
  Sharing sharing{0, 0, false};
  std::vector<Owner> counted;
  // A keycode is listed once for each of its levels.
  bool listed[256] = {};
  for (const Entry& entry : others) {
    if (entry.binding.keycode == kAsking) {
      sharing.asked = true;
    } else if (!listed[entry.binding.keycode]) {
      listed[entry.binding.keycode] = true;
      sharing.keycodes++;
    }
    if (std::find(counted.begin(), counted.end(), entry.owner) != counted.end()) continue;
    counted.push_back(entry.owner);
    sharing.agents++;
  }
  return sharing;
}

std::vector<Binding> readRecord() {
  std::vector<Binding> gone;
  if (display == nullptr || recordAtom == None) return gone;
  std::vector<Entry> entries = fetch(), live;
  std::vector<Owner> checked, dead;
  for (const Entry& entry : entries) {
    if (entry.owner != self &&
        std::find(checked.begin(), checked.end(), entry.owner) == checked.end()) {
      checked.push_back(entry.owner);
      if (!running(entry.owner)) dead.push_back(entry.owner);
    }
    if (std::find(dead.begin(), dead.end(), entry.owner) != dead.end()) {
      gone.push_back(entry.binding);
    } else {
      live.push_back(entry);
    }
  }
  keep(live);
  return gone;
}

void writeRecord(const std::vector<Binding>& ours, bool asking) {
  if (display == nullptr || recordAtom == None) return;
  std::vector<unsigned long> values;
  auto add = [&values](const Owner& owner, const Binding& binding) {
    values.insert(values.end(), {owner.window, owner.mark, binding.keycode, binding.keysym});
  };
  for (const Entry& entry : others) add(entry.owner, entry.binding);
  for (const Binding& binding : ours) add(self, binding);
  if (asking) add(self, {kAsking, NoSymbol});
  if (values == lastValues) return;
  Window root = DefaultRootWindow(display);
  if (values.empty()) {
    XDeleteProperty(display, root, recordAtom);
  } else {
    XChangeProperty(display, root, recordAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
  }
  lastValues = values;
}

}  // namespace hidagent
