// Output records: one JSON object per line on standard output.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace hidagent {

struct RecordField;

// An array of objects, each written with the same rules as a record.
using RecordObjects = std::span<const std::vector<RecordField>>;
// An array of strings.
using RecordStrings = std::span<const std::string_view>;

using RecordValue =
    std::variant<bool, int64_t, double, std::string_view, RecordObjects, RecordStrings>;

struct RecordField {
  std::string_view key;
  RecordValue value;
};

// Writes the record as JSON with its keys in ascending order and no whitespace,
// then a line feed: two unbuffered writes to descriptor 1 whose results are
// ignored. A record holding a non-finite number, or too long for one line
// (over 4096 bytes), cannot be written and is dropped.
void emit(std::initializer_list<RecordField> record);

// The record's line without its line feed; false when it cannot be serialized.
// Exposed for tests; emit() writes what this makes.
bool formatRecord(std::initializer_list<RecordField> record, std::string& out);

}  // namespace hidagent
