// Reading, comparing and selecting keyboard input sources.
#pragma once

#include <cstdint>

namespace hidagent {

// A counted reference to an input source; copy* functions return one the caller owns.
struct InputSource;
// A source's type value, owned by its source.
struct InputSourceType;

// The keyboard input source now selected, or nullptr.
InputSource* copyCurrentKeyboardInputSource();
// The source's type value, or nullptr when it has none.
const InputSourceType* inputSourceType(InputSource* source);
// True when `type` is the keyboard-layout type.
bool isKeyboardLayoutType(const InputSourceType* type);
// The ASCII-capable keyboard layout the system would use now, or nullptr.
InputSource* copyCurrentASCIICapableKeyboardLayout();
// Selects the source; 0 on success.
int32_t selectInputSource(InputSource* source);
// Gives up a reference returned by a copy* function. Accepts nullptr.
void releaseInputSource(InputSource* source);

}  // namespace hidagent
