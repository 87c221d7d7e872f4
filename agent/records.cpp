#include "agent/records.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace hidagent {

namespace {

void appendString(std::string_view text, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void appendInteger(int64_t value, std::string& out) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Whole values print as integers, the way a JSON reader hands them back;
// others in the shortest form that reads back as the same double.
bool appendDouble(double value, std::string& out) {
  if (!std::isfinite(value)) return false;
  if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
    if (value == 0 && std::signbit(value)) {
      out += "-0";
    } else {
      appendInteger(static_cast<int64_t>(value), out);
    }
    return true;
  }
  char digits[32];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
  return true;
}

}  // namespace

bool formatRecord(std::initializer_list<RecordField> record, std::string& out) {
  const RecordField* fields[16];
  size_t count = 0;
  for (const RecordField& field : record) {
    if (count == std::size(fields)) return false;
    fields[count++] = &field;
  }
  std::sort(fields, fields + count,
            [](const RecordField* a, const RecordField* b) { return a->key < b->key; });

  out.clear();
  out += '{';
  for (size_t i = 0; i < count; i++) {
    if (i > 0) out += ',';
    appendString(fields[i]->key, out);
    out += ':';
    const RecordValue& value = fields[i]->value;
    if (auto* b = std::get_if<bool>(&value)) {
      out += *b ? "true" : "false";
    } else if (auto* n = std::get_if<int64_t>(&value)) {
      appendInteger(*n, out);
    } else if (auto* d = std::get_if<double>(&value)) {
      if (!appendDouble(*d, out)) return false;
    } else {
      appendString(std::get<std::string_view>(value), out);
    }
  }
  out += '}';
  return true;
}

void emit(std::initializer_list<RecordField> record) {
  static std::string line;
  if (!formatRecord(record, line)) return;
  // Two writes, as readers of this stream expect; a failed write is not retried.
  [[maybe_unused]] ssize_t ignored = write(1, line.data(), line.size());
  ignored = write(1, "\n", 1);
}

}  // namespace hidagent
