// Key codes on X11: the fixed translation of virtual key codes, and the
// spare keycodes borrowed to type characters the keymap lacks. Borrowed
// keycodes change only under a server grab, in which the agent first reads
// them again and lists them in the record other agents read (record.h).
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

namespace hidagent {

// The X keycode of the key at the same place as virtual key `code`; 0 when there is none.
KeyCode x11KeyCode(uint16_t code);

// Whether a spare keycode is there to borrow (or already bound), or other
// agents hold keycodes they can give back. With none spare, the keycodes
// agents now gone left bound are taken back first.
bool canBorrow();

// The keysym a binding is known by: the lower case of a character with case,
// whose keycode types both cases (Shift chosen by the lock state, as on the
// layout's letters).
KeySym bindingKeysym(KeySym keysym);

// Whether this agent or another has bound the keycode to a character: it is
// no key of the layout.
bool isBorrowed(KeyCode keycode);

// The borrowed keycode bound to `keysym`, at whichever level; 0 when none is.
KeyCode borrowedKeycode(KeySym keysym);

// Binds as many of `wanted` (binding keysyms not bound yet, in the order they
// are needed) as the spare keycodes allow, in one change of the keymap: a
// character with case takes a keycode alone, characters without case share
// one, a level each (borrowedLevelMods() tells the modifiers). It takes
// the least recently used keycodes, sparing those bound to a keysym of
// `keep`, and first waits, taking events, until each has been left alone
// long enough for clients to have read its last use. A chosen keycode that
// another client has taken by then leaves the pool; the keysyms go to the
// others, in order. Returns how many it bound, the first of `wanted` first.
//
// While another agent asks for keycodes, the agent binds no more than an
// even share and gives back what it holds beyond that once idle past the
// reuse age. With no keycode to be had, it asks the others and waits a
// bounded time for one. The server stays grabbed on return, so that the keys
// typed next see the keymap and locks as read here: releaseKeymap() ends it.
size_t bindKeysyms(const KeySym* wanted, size_t count, const KeySym* keep, size_t keepCount);

// Ends the grab bindKeysyms left, if any.
void releaseKeymap();

// Another agent changed the record: when it asks for keycodes, the agent
// gives back its idle ones beyond an even share from now on.
void noteSharingChange();

// Notes that a borrowed keycode was just typed.
void markUsed(KeyCode keycode);

// Gives every keycode still bound by the agent its empty mapping back, after
// the last use has had time to be read, and takes them out of the record.
// Keycodes another client or a new layout has taken since are left as they are.
void restoreBorrowedKeycodes();

}  // namespace hidagent
