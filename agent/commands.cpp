#include "agent/commands.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "agent/lifecycle.h"
#include "agent/state.h"
#include "input/input_source.h"
#include "input/keys.h"
#include "input/layout.h"
#include "input/pointer.h"
#include "input/release.h"
#include "input/sync.h"
#include "input/text.h"
#include "input/wheel.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/loop.h"

namespace hidagent {

namespace {

// Each widened literal has at least 19 digits and a separator, and gains two bytes.
constexpr size_t kMaxWidenedLine = kMaxLine + kMaxLine / 8;

// One parser carries out commands; the other looks at lines read ahead for
// heartbeats while a command decoded by the first may still be running.
enum ParserUse { kCarryingOut, kLookingAhead };

simdjson::dom::parser& parser(ParserUse use) {
  static simdjson::dom::parser parsers[2];
  static bool allocated;
  if (!allocated) {
    allocated = true;
    for (simdjson::dom::parser& p : parsers)
      [[maybe_unused]] auto error = p.allocate(kMaxWidenedLine);
  }
  return parsers[use];
}

// A heartbeat counts when it arrives and again when it is carried out in
// order, so that a recorded stream replays as it was written.
void carryOutHeartbeat(const Command&) { heartbeatArrived(); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNumberPart(char c) {
  return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The decoder refuses integer literals beyond 64 bits, which are valid JSON.
// Every member is read as a double, so such a literal is rewritten with a
// fraction (".0") and decodes to the double it stands for. Returns the new
// length; a literal left as it was (no room) keeps the line undecodable.
size_t widenLongIntegers(std::string_view line, char* out, size_t capacity) {
  constexpr size_t kLongestExactInteger = 18;  // digits; longer ones may not fit 64 bits
  size_t n = 0;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '"') {  // a string is copied whole, escapes included
      out[n++] = line[i++];
      while (i < line.size() && line[i] != '"') {
        if (line[i] == '\\' && i + 1 < line.size()) out[n++] = line[i++];
        out[n++] = line[i++];
      }
      if (i < line.size()) out[n++] = line[i++];
      continue;
    }
    if (!isNumberPart(line[i])) {
      out[n++] = line[i++];
      continue;
    }
    size_t begin = i;
    while (i < line.size() && isNumberPart(line[i])) out[n++] = line[i++];
    std::string_view literal = line.substr(begin, i - begin);
    std::string_view digits = literal.substr(literal[0] == '-' ? 1 : 0);
    bool integer = !digits.empty() && std::all_of(digits.begin(), digits.end(), isDigit);
    if (integer && digits.size() > kLongestExactInteger && n + 2 + (line.size() - i) <= capacity) {
      out[n++] = '.';
      out[n++] = '0';
    }
  }
  return n;
}

struct CommandEntry {
  std::string_view type;
  void (*handler)(const Command&);
};

const CommandEntry kCommands[] = {
    {"heartbeat", carryOutHeartbeat},
    {"releaseAll", [](const Command&) { releaseAll(); }},
    {"asciiInput", [](const Command&) { useASCIIInput(); }},
    {"pointer", handlePointer},
    {"key", handleKey},
    {"wheel", handleWheel},
    {"text", handleText},
    {"sync", handleSync},
    {"layout", handleLayout},
};

// The decoder reads a little past the end of its input, so it gets a padded
// copy in `padded`, with room for a line whose long integers all gain a fraction.
using PaddedLine = char[kMaxWidenedLine + simdjson::SIMDJSON_PADDING];

// The line decoded by `parser` as a JSON object, or none.
std::optional<simdjson::dom::object> decode(simdjson::dom::parser& parser, PaddedLine& padded,
                                            std::string_view line) {
  std::memcpy(padded, line.data(), line.size());
  simdjson::dom::element root;
  simdjson::error_code error = parser.parse(padded, line.size(), false).get(root);
  if (error == simdjson::NUMBER_ERROR) {
    size_t length = widenLongIntegers(line, padded, kMaxWidenedLine);
    error = parser.parse(padded, length, false).get(root);
  }
  simdjson::dom::object object;
  if (error || root.get_object().get(object)) return std::nullopt;
  return object;
}

bool isHeartbeat(std::string_view line) {
  // Only a line that names it, or spells it with escapes, can be one.
  if (line.size() > kMaxLine || (line.find("heartbeat") == std::string_view::npos &&
                                 line.find('\\') == std::string_view::npos)) {
    return false;
  }
  static PaddedLine padded;
  std::optional<simdjson::dom::object> command = decode(parser(kLookingAhead), padded, line);
  std::string_view type;
  return command && !(*command)["type"].get_string().get(type) && type == "heartbeat";
}

// Notes the heartbeats among the lines completed since the last look.
void noteHeartbeats() {
  for (;;) {
    char* begin = buffer.bytes + buffer.noted;
    auto* feed = static_cast<char*>(std::memchr(begin, '\n', buffer.size - buffer.noted));
    if (feed == nullptr) return;
    if (isHeartbeat(std::string_view(begin, static_cast<size_t>(feed - begin)))) heartbeatArrived();
    buffer.noted = static_cast<size_t>(feed - buffer.bytes) + 1;
  }
}

// Moves what is not yet carried out to the front. Offsets into the buffer stay
// valid: a line being carried out was copied before its command began.
void compact() {
  std::memmove(buffer.bytes, buffer.bytes + buffer.start, buffer.size - buffer.start);
  buffer.size -= buffer.start;
  buffer.noted -= buffer.start;
  buffer.start = 0;
}

// The end of input, or a read error: nothing more will come. What was read is
// still carried out, while the last heartbeat is recent enough.
void endInput(bool failed) {
  buffer.ended = true;
  buffer.failed = failed;
  suspendSource(source);
}

// One read onto the end of the buffer; false when nothing was read. Beyond
// the read-ahead bound only what waits is read, and only while a heartbeat
// is overdue, up to the look-ahead bound: a controller whose heartbeat sits
// behind a full read-ahead is still heard, and a stream without heartbeats
// still stops.
bool readAhead() {
  if (buffer.ended || source == nullptr) return false;
  size_t held = buffer.size - buffer.start;
  if (held > kMaxReadAhead && (held > kMaxLookAhead || !heartbeatOverdue())) {
    buffer.full = true;
    suspendSource(source);
    return false;
  }
  if (sizeof buffer.bytes - buffer.size < kReadSize) compact();
  long n = readSource(source, buffer.bytes + buffer.size, kReadSize);
  if (n == kReadInterrupted) return false;
  if (n == kReadEnd || n == kReadFailed) {
    endInput(n == kReadFailed);
    return false;
  }
  buffer.size += static_cast<size_t>(n);
  noteHeartbeats();
  return true;
}

// Carries out every complete line in order. Signals, the watchdog and reading
// ahead get their turn between commands, and inside the backend's pauses; the
// events of a long burst leave at the same moments.
void carryOut() {
  constexpr double kEventsEvery = 0.25;  // seconds between two looks at the other sources
  double nextLook = systemUptime() + kEventsEvery;
  buffer.draining = true;
  // A flush may wait too (a backend putting the user's layout back), and
  // lines read ahead meanwhile are carried out here, in order, not inside it.
  do {
    while (buffer.start < buffer.noted) {
      char* begin = buffer.bytes + buffer.start;
      auto* feed = static_cast<char*>(std::memchr(begin, '\n', buffer.noted - buffer.start));
      size_t length = static_cast<size_t>(feed - begin);
      if (length > kMaxLine) finish(kExitBadInput);
      handle(std::string_view(begin, length));
      buffer.start += length + 1;
      if (buffer.full && buffer.size - buffer.start <= kMaxReadAhead) {
        buffer.full = false;
        resumeSource(source);
      }
      if (signalPending() || systemUptime() >= nextLook) {
        flushEvents();
        takeEvents();
        nextLook = systemUptime() + kEventsEvery;
      }
    }
    if (buffer.size - buffer.start > kMaxLine) finish(kExitBadInput);
    compact();
    // The events of these commands leave together, before the next wait for input.
    flushEvents();
  } while (buffer.start < buffer.noted);
  buffer.draining = false;
  if (buffer.ended) finish(buffer.failed || buffer.size != 0 ? kExitBadInput : kExitStopped);
}

}  // namespace

void readWaitingInput() {
  while (readAhead()) {
  }
}

void carryOutRead() {
  if (!buffer.draining) carryOut();
}

void readInput() {
  readAhead();
  // Entered again from inside a command, it only reads ahead.
  carryOutRead();
}

void handle(std::string_view line) {
  static PaddedLine padded;
  if (line.size() > kMaxLine) finish(kExitBadInput);
  std::optional<simdjson::dom::object> command = decode(parser(kCarryingOut), padded, line);
  if (!command) finish(kExitBadInput);
  std::string_view type;
  if ((*command)["type"].get_string().get(type)) finish(kExitBadInput);
  for (const CommandEntry& entry : kCommands) {
    if (entry.type == type) {
      entry.handler(*command);
      return;
    }
  }
  finish(kExitBadInput);
}

std::optional<double> number(const Command& command, std::string_view key) {
  simdjson::dom::element value;
  if (command[key].get(value) || !value.is_number()) return std::nullopt;
  double result;
  if (value.get_double().get(result) || !std::isfinite(result)) return std::nullopt;
  return result;
}

std::optional<bool> boolean(const Command& command, std::string_view key) {
  bool result;
  if (command[key].get_bool().get(result)) return std::nullopt;
  return result;
}

std::optional<std::string_view> string(const Command& command, std::string_view key) {
  std::string_view result;
  if (command[key].get_string().get(result)) return std::nullopt;
  return result;
}

}  // namespace hidagent
