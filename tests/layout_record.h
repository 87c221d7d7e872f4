// Reading one column of the agent's layout record: the strings of "plain" or "shift".
#pragma once

#include <gtest/gtest.h>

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

// Checks that the layout `record` has all 128 keys and says each of `keys`
// types what it gives; `what` names the case in a failure.
inline void expectKeysType(const std::string& record, const std::vector<KeyTypes>& keys,
                           const std::string& what) {
  std::vector<std::string> plain = layoutColumn(record, "plain");
  std::vector<std::string> shift = layoutColumn(record, "shift");
  ASSERT_EQ(plain.size(), 128u) << what << ": " << record;
  ASSERT_EQ(shift.size(), 128u) << what << ": " << record;
  for (const KeyTypes& key : keys) {
    EXPECT_EQ(plain[key.code], key.plain) << what << " " << key.code;
    EXPECT_EQ(shift[key.code], key.shift) << what << " " << key.code;
  }
}

}  // namespace hidagent::testing
