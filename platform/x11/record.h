// The record that agents on one display share, on the root window: the
// keycodes each has borrowed and the keysym it bound there. An agent reads and
// writes it only under the server grab in which it changes those keycodes, so
// two agents never take the same keycode, and neither takes the other's for a
// layout key or a spare one.
#pragma once

#include <X11/Xlib.h>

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

// Under the grab: reads the record. Entries whose agent is gone are dropped
// from it and returned, so their keycodes can be emptied if still as left.
std::vector<Binding> readRecord();

// Under the grab: writes the record with `ours` as the agent's own entries.
void writeRecord(const std::vector<Binding>& ours);

}  // namespace hidagent
