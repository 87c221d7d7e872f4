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

// Queues the record as JSON with its keys in ascending order and no
// whitespace, then a line feed, and writes what standard output takes at
// once; the rest goes out as it can take it (flushOutput). A record holding a
// non-finite number, or too long for one line (over 4096 bytes), cannot be
// written and is dropped; so is every record once the output is gone. A
// queue with no room is a controller that reads nothing: the agent stops
// with the missed heartbeat's status.
void emit(std::initializer_list<RecordField> record);

// The handler of the `writable` source: writes what standard output takes
// now, and watches it only while records wait.
void flushOutput();

// Seconds that records have waited with standard output taking nothing; 0 when none wait.
double outputStalledFor();

// Gives standard output up to `seconds` in all to take what waits; for the
// stop, which never waits longer.
void drainOutput(double seconds);

// The record's line without its line feed; false when it cannot be serialized.
// Exposed for tests; emit() writes what this makes.
bool formatRecord(std::initializer_list<RecordField> record, std::string& out);

}  // namespace hidagent
