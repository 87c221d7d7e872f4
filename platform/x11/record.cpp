#include "platform/x11/record.h"

#include <X11/Xatom.h>
#include <unistd.h>

#include <algorithm>

namespace hidagent {

namespace {

// Three 32-bit values per entry: the owner, the keycode and the keysym.
constexpr long kMaxValues = 3 * 256;

struct Entry {
  Window owner;
  Binding binding;
};

Display* display;
Atom recordAtom = None;
// The agent's own owner: a window that goes away with the connection, so an
// agent that is gone, even killed, can be told apart from one that is running.
Window self = None;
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
    // Xlib hands 32-bit values over as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    lastValues.assign(values, values + count);
    for (unsigned long i = 0; i + 2 < count; i += 3) {
      entries.push_back({values[i], {static_cast<KeyCode>(values[i + 1]), values[i + 2]}});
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
    elsewhere[entry.binding.keycode] = true;
  }
  stale = false;
}

// An owner window that still exists and still carries the mark: window ids of
// clients that have left are given out again.
bool running(Window owner) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, owner, recordAtom, 0, 1, False, XA_CARDINAL, &type,
                                  &format, &count, &after, &data);
  if (data != nullptr) XFree(data);
  return status == Success && type == XA_CARDINAL;
}

}  // namespace

void watchRecord(Display* connection) {
  display = connection;
  Window root = DefaultRootWindow(display);
  recordAtom = XInternAtom(display, "_HIDAGENT_BORROWED_KEYCODES", False);
  XSetWindowAttributes attributes{};
  self =
      XCreateWindow(display, root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
  unsigned long mark = static_cast<unsigned long>(getpid());
  XChangeProperty(display, self, recordAtom, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&mark), 1);
  XSelectInput(display, root, PropertyChangeMask);
}

bool noteRecordChange(const XPropertyEvent& event) {
  if (recordAtom == None || event.atom != recordAtom) return false;
  stale = true;
  return true;
}

bool borrowedElsewhere(KeyCode keycode) {
  if (stale && display != nullptr && recordAtom != None) keep(fetch());
  return elsewhere[keycode];
}

std::vector<Binding> readRecord() {
  std::vector<Binding> gone;
  if (display == nullptr || recordAtom == None) return gone;
  std::vector<Entry> entries = fetch(), live;
  std::vector<Window> checked, dead;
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

void writeRecord(const std::vector<Binding>& ours) {
  if (display == nullptr || recordAtom == None) return;
  std::vector<unsigned long> values;
  auto add = [&values](Window owner, const Binding& binding) {
    values.insert(values.end(), {owner, binding.keycode, binding.keysym});
  };
  for (const Entry& entry : others) add(entry.owner, entry.binding);
  for (const Binding& binding : ours) add(self, binding);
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
