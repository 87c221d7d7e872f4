// The record that agents on one display share, on the root window: the
// keycodes each has borrowed and the keysym it bound there. An agent reads and
// writes it only under the server grab in which it changes those keycodes, so
// two agents never take the same keycode, and neither takes the other's for a
// layout key or a spare one. An agent that has too few keycodes says so in
// the record; the others then give back, of their keycodes idle past the
// reuse age, all beyond an even share (keymap.h).
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <vector>

namespace hidagent {

// A borrowed keycode and the keysym bound there.
struct Binding {
  KeyCode keycode;
  KeySym keysym;
};

// Makes the agent's own entry owner (a window, gone with the connection) and
// follows the record's changes. Once, after connecting.
void watchRecord(Display* display);

// A property notice: when it is another agent's change of the record, the
// record is read again when next needed. Returns whether it was such a change.
bool noteRecordChange(const XPropertyEvent& event);

// Whether another agent's entry in the record, as last read, holds the keycode.
bool borrowedElsewhere(KeyCode keycode);

// Whether the record, as last read, lists keycodes of other agents.
bool othersInRecord();

// How the record, as last read, shares the keycodes out: how many other
// agents it lists, how many keycodes they hold, and whether one of them has
// asked for more than it holds.
struct Sharing {
  int agents;
  size_t keycodes;
  bool asked;
};
Sharing othersSharing();

// Under the grab: reads the record. Entries whose agent is gone are dropped
// from it and returned, so their keycodes can be emptied if still as left.
std::vector<Binding> readRecord();

// Under the grab: writes the record with `ours` as the agent's own entries,
// and with a request for more keycodes when `asking`.
void writeRecord(const std::vector<Binding>& ours, bool asking);

}  // namespace hidagent
