#include "agent/commands.h"

#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "agent/lifecycle.h"
#include "agent/state.h"
#include "input/input_source.h"
#include "input/keys.h"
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

simdjson::dom::parser& parser() {
  static simdjson::dom::parser instance = [] {
    simdjson::dom::parser p;
    [[maybe_unused]] auto error = p.allocate(kMaxWidenedLine);
    return p;
  }();
  return instance;
}

void refreshHeartbeat(const Command&) { lastHeartbeat = heartbeatClock(); }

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
    {"heartbeat", refreshHeartbeat},
    {"releaseAll", [](const Command&) { releaseAll(); }},
    {"asciiInput", [](const Command&) { useASCIIInput(); }},
    {"pointer", handlePointer},
    {"key", handleKey},
    {"wheel", handleWheel},
    {"text", handleText},
    {"sync", handleSync},
};

}  // namespace

void readInput() {
  double waitedBefore = secondsWaited();
  ssize_t n = read(0, buffer.bytes + buffer.size, kReadSize);
  if (n == 0) finish(buffer.size == 0 ? kExitStopped : kExitBadInput);
  if (n < 0) {
    if (errno == EINTR) return;
    finish(kExitBadInput);
  }
  size_t end = buffer.size + static_cast<size_t>(n);
  size_t start = 0;           // first byte of the line being cut
  size_t scan = buffer.size;  // the bytes before this hold no line feed
  for (;;) {
    auto* feed = static_cast<char*>(std::memchr(buffer.bytes + scan, '\n', end - scan));
    if (feed == nullptr) {
      if (end - start > kMaxLine) finish(kExitBadInput);
      break;
    }
    size_t length = static_cast<size_t>(feed - buffer.bytes) - start;
    if (length > kMaxLine) finish(kExitBadInput);
    handle(std::string_view(buffer.bytes + start, length));
    start += length + 1;
    scan = start;
  }
  // Keep the partial line, if any, at the front for the next read.
  std::memmove(buffer.bytes, buffer.bytes + start, end - start);
  buffer.size = end - start;
  // The events of this read's commands leave together, before the next wait for input.
  flushEvents();
  // The heartbeat age measures the controller's silence, not the agent's own
  // backlog: the pauses the backend made while carrying out these commands (to
  // let clients keep up with typing) do not count. Heartbeats written meanwhile
  // are still waiting behind them in the input.
  double waited = secondsWaited() - waitedBefore;
  if (waited > 0) lastHeartbeat = std::min(heartbeatClock(), lastHeartbeat + waited);
}

void handle(std::string_view line) {
  // The decoder reads a little past the end of its input, so it gets a padded
  // copy, with room for a line whose long integers all gain a fraction.
  static char padded[kMaxWidenedLine + simdjson::SIMDJSON_PADDING];
  if (line.size() > kMaxLine) finish(kExitBadInput);
  std::memcpy(padded, line.data(), line.size());

  simdjson::dom::element root;
  simdjson::error_code error = parser().parse(padded, line.size(), false).get(root);
  if (error == simdjson::NUMBER_ERROR) {
    size_t length = widenLongIntegers(line, padded, kMaxWidenedLine);
    error = parser().parse(padded, length, false).get(root);
  }
  if (error) finish(kExitBadInput);
  simdjson::dom::object command;
  if (root.get_object().get(command)) finish(kExitBadInput);
  std::string_view type;
  if (command["type"].get_string().get(type)) finish(kExitBadInput);
  for (const CommandEntry& entry : kCommands) {
    if (entry.type == type) {
      entry.handler(command);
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
