#include "agent/records.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace hidagent {
namespace {

const std::string_view kStrings[] = {"x", "", "\"\u00e9"};

const std::vector<std::vector<RecordField>> kScreens = {
    {{"y", -0.5}, {"x", 0.0}, {"width", 1.0}, {"height", int64_t{2}}},
    {},
};

TEST(RecordsTest, KeysAscendWithoutWhitespaceAndNumbersReadBack) {
  const struct {
    std::string expected;
    std::initializer_list<RecordField> record;
  } cases[] = {
      {R"({"ready":true})", {{"ready", true}}},
      {R"({"code":56,"down":false,"type":"key"})",
       {{"type", "key"}, {"down", false}, {"code", int64_t{56}}}},
      {R"({"clickCount":1,"event":1,"type":"mouse","x":10,"y":20})",
       {{"y", 20.0},
        {"x", 10.0},
        {"type", "mouse"},
        {"event", int64_t{1}},
        {"clickCount", int64_t{1}}}},
      {R"({"type":"wheel","x":0.5,"y":-3.25})", {{"x", 0.5}, {"y", -3.25}, {"type", "wheel"}}},
      {R"({"x":0.1,"y":-150000})", {{"x", 0.1}, {"y", -150000.0}}},
      {R"({"x":100000,"y":1e-07})", {{"x", 100000.0}, {"y", 1e-7}}},
      {R"({"x":-0,"y":123456.789})", {{"x", -0.0}, {"y", 123456.789}}},
      {R"({"x":1e+300})", {{"x", 1e300}}},
      {R"({"a\"b\\c\u000a":"\u0001"})", {{"a\"b\\c\n", "\x01"}}},
      {R"({"screens":[{"height":2,"width":1,"x":0,"y":-0.5},{}],"type":"sync"})",
       {{"type", "sync"}, {"screens", RecordObjects(kScreens)}}},
      {R"({"a":[],"b":1})", {{"b", 1.0}, {"a", RecordObjects()}}},
      {R"({"plain":["x","","\"é"],"shift":[]})",
       {{"shift", RecordStrings()}, {"plain", RecordStrings(kStrings)}}},
  };
  for (const auto& c : cases) {
    std::string line;
    ASSERT_TRUE(formatRecord(c.record, line)) << c.expected;
    EXPECT_EQ(line, c.expected);
  }
}

TEST(RecordsTest, ShortestFormRoundTrips) {
  for (double value : {0.1, 1.0 / 3, -2.5e-5, 149999.99999999997, 5e-324}) {
    std::string line;
    ASSERT_TRUE(formatRecord({{"x", value}}, line));
    EXPECT_EQ(std::strtod(line.c_str() + 5, nullptr), value) << line;
  }
}

// Fractions are written in exactly the shortest form that reads back.
TEST(RecordsTest, FractionsMatchTheShortestRoundTripForm) {
  std::vector<double> values = {0.5,          -0.5,      0.0625, -3.25,    2.75, 149999.9375,
                                1048575.9375, 1048576.5, 0.1,    -123.456, 1e-9, 7.0 / 3};
  for (int sixteenths = -40000; sixteenths <= 40000; sixteenths += 7)
    values.push_back(sixteenths / 16.0);
  for (double value : values) {
    if (value == std::trunc(value)) continue;
    char shortest[32];
    std::string expected(shortest, std::to_chars(shortest, shortest + sizeof shortest, value).ptr);
    std::string line;
    ASSERT_TRUE(formatRecord({{"x", value}}, line));
    EXPECT_EQ(line, "{\"x\":" + expected + "}") << value;
  }
}

TEST(RecordsTest, NonFiniteNumbersCannotBeWritten) {
  std::string line;
  EXPECT_FALSE(formatRecord({{"x", 1.0}, {"y", NAN}}, line));
  EXPECT_FALSE(formatRecord({{"x", INFINITY}}, line));
  const std::vector<std::vector<RecordField>> inner = {{{"x", NAN}}};
  EXPECT_FALSE(formatRecord({{"a", RecordObjects(inner)}}, line));
  testing::internal::CaptureStdout();
  emit({{"x", -INFINITY}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(RecordsTest, EmitWritesTheLineAndALineFeed) {
  testing::internal::CaptureStdout();
  emit({{"type", "text"}, {"length", int64_t{5}}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\"length\":5,\"type\":\"text\"}\n");
}

}  // namespace
}  // namespace hidagent
