// Test helpers: decoding a command from JSON text, and a clean agent state
// over a fresh platform fake before every test.
#pragma once

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string_view>

#include "agent/state.h"
#include "platform/fake.h"

namespace hidagent {

// The object of `json`, valid until the next call.
inline simdjson::dom::object command(std::string_view json) {
  static simdjson::dom::parser parser;
  return parser.parse(json.data(), json.size()).get_object().value_unsafe();
}

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override { start(false); }
  void start(bool dryRunMode) {
    resetState(dryRunMode);  // gives up a source an earlier test left saved
    fake::reset();
    resetState(dryRunMode);
  }
};

// Every exit status a failed check may end with, for death tests.
inline auto exitsWith(int status) { return ::testing::ExitedWithCode(status); }

}  // namespace hidagent
