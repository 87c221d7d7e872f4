// Switching to an ASCII-capable keyboard layout and back.
#pragma once

namespace hidagent {

// When the current keyboard input source is not a plain keyboard layout,
// selects the ASCII-capable layout and remembers the source it left (only the
// first one). Failures end it quietly.
void useASCIIInput();

// Selects the remembered source again, if any, and forgets it.
void restoreInputSource();

}  // namespace hidagent
