// Keyboard input sources through Text Input Sources (Carbon) and CFEqual.
#include "platform/input_sources.h"

#include <Carbon/Carbon.h>

namespace hidagent {

namespace {

TISInputSourceRef tis(InputSource* source) { return reinterpret_cast<TISInputSourceRef>(source); }
InputSource* wrap(TISInputSourceRef source) { return reinterpret_cast<InputSource*>(source); }

}  // namespace

InputSource* copyCurrentKeyboardInputSource() { return wrap(TISCopyCurrentKeyboardInputSource()); }

const InputSourceType* inputSourceType(InputSource* source) {
  return static_cast<const InputSourceType*>(
      TISGetInputSourceProperty(tis(source), kTISPropertyInputSourceType));
}

bool isKeyboardLayoutType(const InputSourceType* type) {
  return CFEqual(static_cast<CFTypeRef>(type), kTISTypeKeyboardLayout);
}

InputSource* copyCurrentASCIICapableKeyboardLayout() {
  return wrap(TISCopyCurrentASCIICapableKeyboardLayoutInputSource());
}

int32_t selectInputSource(InputSource* source) { return TISSelectInputSource(tis(source)); }

void releaseInputSource(InputSource* source) {
  if (source != nullptr) CFRelease(tis(source));
}

}  // namespace hidagent
