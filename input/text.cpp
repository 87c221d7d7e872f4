#include "input/text.h"

#include <algorithm>
#include <cstdint>

#include "agent/lifecycle.h"
#include "agent/records.h"
#include "agent/state.h"
#include "input/input_source.h"
#include "input/utf16.h"
#include "platform/events.h"

namespace hidagent {

namespace {

constexpr size_t kMaxTextUnits = 512;
constexpr size_t kChunkUnits = 20;
constexpr uint16_t kTextKeyCode = 0;

// One press or release carrying the chunk's characters. An event that cannot be made, or
// characters the system cannot type, stop the agent: text is never lost without a word.
void postChunk(bool down, const char16_t* units, size_t count) {
  Event* event = createKeyboardEvent(kTextKeyCode, down);
  if (event == nullptr) finish(kExitNoPermission);
  bool typeable = setUnicodeString(event, units, count);
  post(event);
  if (!typeable) finish(kExitNoPermission);
}

}  // namespace

void handleText(const Command& command) {
  std::optional<std::string_view> text = string(command, "text");
  if (!text || text->empty()) finish(kExitBadInput);
  char16_t units[kMaxTextUnits];
  std::optional<size_t> count = utf8ToUtf16(*text, units, kMaxTextUnits);
  if (!count) finish(kExitBadInput);

  // While a switch is in force, type with the ASCII-capable layout the user may have left.
  if (savedInputSource != nullptr) useASCIIInput();

  size_t n = *count;
  for (size_t start = 0; start < n;) {
    size_t end = std::min(start + kChunkUnits, n);
    // Never split a surrogate pair: the pair moves whole into the next chunk.
    if (start + kChunkUnits < n && isHighSurrogate(units[end - 1])) end--;
    size_t length = end - start;
    if (dryRun) {
      emit({{"length", static_cast<int64_t>(length)}, {"type", "text"}});
    } else {
      postChunk(true, units + start, length);
      postChunk(false, units + start, length);
    }
    start = end;
  }
}

}  // namespace hidagent
