// Reading one column of the agent's layout record: the strings of "plain" or "shift".
#pragma once

#include <string>
#include <vector>

namespace hidagent::testing {

// The strings of the array `key` in the record line, with \" and \\ resolved; empty when
// the record has no such array.
inline std::vector<std::string> layoutColumn(const std::string& record, const std::string& key) {
  std::vector<std::string> strings;
  size_t at = record.find("\"" + key + "\":[");
  if (at == std::string::npos) return strings;
  at += key.size() + 4;
  while (at < record.size() && record[at] == '"') {
    std::string text;
    for (at++; at < record.size() && record[at] != '"'; at++) {
      if (record[at] == '\\') at++;
      text += record[at];
    }
    strings.push_back(text);
    at += 2;  // the closing quote and the comma or bracket
  }
  return strings;
}

// What the layout record says key `code` types alone and with Shift.
struct KeyTypes {
  int code;
  std::string plain;
  std::string shift;
};

}  // namespace hidagent::testing
