#include "agent/records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "agent/lifecycle.h"
#include "agent/state.h"
#include "platform/clock.h"
#include "platform/loop.h"
#include "platform/process.h"

namespace hidagent {

namespace {

// Records are short: a line that would not fit is one that cannot be written.
constexpr size_t kMaxRecord = 4096;

// Where the next character of the line goes.
struct Output {
  char* at;
  char* end;
  bool full;
};

void put(Output& out, const char* bytes, size_t n) {
  if (out.full || static_cast<size_t>(out.end - out.at) < n) {
    out.full = true;
    return;
  }
  std::memcpy(out.at, bytes, n);
  out.at += n;
}

void put(Output& out, char c) { put(out, &c, 1); }

bool needsEscape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

void putString(Output& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  // Room for the worst case, every byte a six-byte escape, and the quotes.
  if (out.full || static_cast<size_t>(out.end - out.at) < text.size() * 6 + 2) {
    out.full = true;
    return;
  }
  char* at = out.at;
  *at++ = '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (!needsEscape(byte)) {
      *at++ = c;
    } else if (byte < 0x20) {
      at = std::copy_n("\\u00", 4, at);
      *at++ = kHex[byte >> 4];
      *at++ = kHex[byte & 0xF];
    } else {
      *at++ = '\\';
      *at++ = c;
    }
  }
  *at++ = '"';
  out.at = at;
}

void putInteger(Output& out, int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  put(out, digits, static_cast<size_t>(end - digits));
}

// A multiple of 1/16 below 2^20 has an exact decimal form of at most four
// fraction digits, which is then also its shortest form. Coordinates on scaled
// displays are mostly such values, and this is much cheaper than the general case.
bool putSixteenths(Output& out, double value) {
  double scaled = value * 16;  // exact: a power of two
  if (scaled != std::trunc(scaled) || std::fabs(value) >= 1048576.0) return false;
  auto sixteenths = static_cast<int64_t>(std::fabs(scaled));
  if (value < 0) put(out, '-');
  putInteger(out, sixteenths / 16);
  char fraction[5] = {'.'};
  int64_t digits = sixteenths % 16 * 625;  // ten-thousandths
  size_t length = 1;
  for (int64_t unit = 1000; digits > 0; unit /= 10) {
    fraction[length++] = static_cast<char>('0' + digits / unit);
    digits %= unit;
  }
  put(out, fraction, length);
  return true;
}

// Whole values print as integers, the way a JSON reader hands them back;
// others in the shortest form that reads back as the same double.
bool putDouble(Output& out, double value) {
  if (!std::isfinite(value)) return false;
  if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
    if (value == 0 && std::signbit(value)) {
      put(out, "-0", 2);
    } else {
      putInteger(out, static_cast<int64_t>(value));
    }
    return true;
  }
  if (putSixteenths(out, value)) return true;
  char digits[32];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  put(out, digits, static_cast<size_t>(end - digits));
  return true;
}

// Writes one object, keys ascending; false when it cannot be written.
bool putObject(Output& out, const RecordField* begin, const RecordField* end) {
  const RecordField* fields[16];
  size_t count = 0;
  for (const RecordField* field = begin; field != end; field++) {
    if (count == std::size(fields)) return false;
    fields[count++] = field;
  }
  std::sort(fields, fields + count,
            [](const RecordField* a, const RecordField* b) { return a->key < b->key; });

  put(out, '{');
  for (size_t i = 0; i < count; i++) {
    if (i > 0) put(out, ',');
    putString(out, fields[i]->key);
    put(out, ':');
    const RecordValue& value = fields[i]->value;
    if (auto* b = std::get_if<bool>(&value)) {
      *b ? put(out, "true", 4) : put(out, "false", 5);
    } else if (auto* n = std::get_if<int64_t>(&value)) {
      putInteger(out, *n);
    } else if (auto* d = std::get_if<double>(&value)) {
      if (!putDouble(out, *d)) return false;
    } else if (auto* text = std::get_if<std::string_view>(&value)) {
      putString(out, *text);
    } else if (auto* strings = std::get_if<RecordStrings>(&value)) {
      put(out, '[');
      for (size_t j = 0; j < strings->size(); j++) {
        if (j > 0) put(out, ',');
        putString(out, (*strings)[j]);
      }
      put(out, ']');
    } else {
      put(out, '[');
      bool first = true;
      for (const std::vector<RecordField>& object : std::get<RecordObjects>(value)) {
        if (!first) put(out, ',');
        first = false;
        if (!putObject(out, object.data(), object.data() + object.size())) return false;
      }
      put(out, ']');
    }
  }
  put(out, '}');
  return !out.full;
}

// Writes the record's JSON text into [begin, end); returns its length, or 0 when it cannot be
// written.
size_t format(std::initializer_list<RecordField> record, char* begin, char* end) {
  Output out{begin, end, false};
  if (!putObject(out, record.begin(), record.end())) return 0;
  return static_cast<size_t>(out.at - begin);
}

}  // namespace

bool formatRecord(std::initializer_list<RecordField> record, std::string& out) {
  char line[kMaxRecord];
  size_t length = format(record, line, line + sizeof line);
  out.assign(line, length);
  return length > 0;
}

void emit(std::initializer_list<RecordField> record) {
  char line[kMaxRecord + 1];
  size_t length = format(record, line, line + kMaxRecord);
  if (length == 0 || output.closed) return;
  line[length++] = '\n';
  if (output.size + length > sizeof output.bytes) {
    std::memmove(output.bytes, output.bytes + output.start, output.size - output.start);
    output.size -= output.start;
    output.start = 0;
  }
  if (output.size + length > sizeof output.bytes) {
    // The stop's own records are dropped rather than waited for.
    if (!stopping) finish(kExitNoHeartbeat);
    return;
  }
  if (output.start == output.size) output.since = heartbeatClock();
  std::memcpy(output.bytes + output.size, line, length);
  output.size += length;
  flushOutput();
}

void flushOutput() {
  while (output.start < output.size) {
    // One record (or what is left of one) at a time: a pipe takes a short
    // write whole, so the controller never finds half a record when the agent ends.
    const char* from = output.bytes + output.start;
    auto* feed = static_cast<const char*>(std::memchr(from, '\n', output.size - output.start));
    long n = writeOutput(from, static_cast<size_t>(feed - from) + 1);
    if (n == kOutputGone) output.closed = true;
    if (n <= 0) break;
    output.start += static_cast<size_t>(n);
    output.since = heartbeatClock();
  }
  if (output.closed || output.start == output.size) output.start = output.size = 0;
  // A stop has cancelled the source; it drains the queue itself.
  if (writable == nullptr || stopping) return;
  if (output.size != 0) {
    resumeSource(writable);
  } else {
    suspendSource(writable);
  }
}

double outputStalledFor() { return output.size == 0 ? 0 : heartbeatClock() - output.since; }

void drainOutput(double seconds) {
  double deadline = heartbeatClock() + seconds;
  flushOutput();
  for (double left; output.size != 0 && (left = deadline - heartbeatClock()) > 0;) {
    if (!waitForOutput(left)) return;
    flushOutput();
  }
}

}  // namespace hidagent
