#include "input/input_source.h"

#include "agent/records.h"
#include "agent/state.h"
#include "platform/input_sources.h"

namespace hidagent {

void useASCIIInput() {
  if (dryRun) {
    emit({{"type", "asciiInput"}});
    return;
  }
  InputSource* current = copyCurrentKeyboardInputSource();
  if (current == nullptr) return;
  const InputSourceType* type = inputSourceType(current);
  // Every plain keyboard layout stays, whatever characters it produces.
  if (type != nullptr && isKeyboardLayoutType(type)) {
    releaseInputSource(current);
    return;
  }
  InputSource* ascii = copyCurrentASCIICapableKeyboardLayout();
  if (ascii == nullptr) {
    releaseInputSource(current);
    return;
  }
  int32_t status = selectInputSource(ascii);
  releaseInputSource(ascii);
  // The source to go back to is the one the user had before the first switch.
  if (status != 0 || savedInputSource != nullptr) {
    releaseInputSource(current);
    return;
  }
  savedInputSource = current;
}

void restoreInputSource() {
  if (savedInputSource == nullptr) return;
  InputSource* saved = savedInputSource;
  savedInputSource = nullptr;
  selectInputSource(saved);
  releaseInputSource(saved);
}

}  // namespace hidagent
