#include "input/wheel.h"

#include "command_fixture.h"
#include "input/keys.h"

namespace hidagent {
namespace {

using WheelTest = AgentTest;

TEST_F(WheelTest, AmountsBecomeNegatedWholePixels) {
  const struct {
    const char* json;
    int32_t vertical, horizontal;
  } cases[] = {
      {R"({"x":0,"y":120})", -120, 0},
      {R"({"x":0,"y":-2.7})", 2, 0},
      {R"({"x":0.9,"y":0})", 0, 0},
      {R"({"x":-0.9,"y":0.5})", 0, 0},
      {R"({"x":1000,"y":-1000})", 1000, -1000},
      {R"({"x":-33.99,"y":7.5})", -7, 33},
  };
  for (const auto& c : cases) {
    start(false);
    handleWheel(command(c.json));
    ASSERT_EQ(fake::posted.size(), 1u) << c.json;
    EXPECT_EQ(fake::posted[0].kind, fake::EventKind::kScroll);
    EXPECT_EQ(fake::posted[0].vertical, c.vertical) << c.json;
    EXPECT_EQ(fake::posted[0].horizontal, c.horizontal) << c.json;
    EXPECT_EQ(fake::posted[0].flags, 0u) << c.json;
  }
}

TEST_F(WheelTest, ScrollCarriesTheHeldModifiers) {
  key(59, true);
  handleWheel(command(R"({"x":0,"y":1})"));
  EXPECT_EQ(fake::posted.back().flags, 0x40000u);
}

TEST_F(WheelTest, OutOfRangeOrMissingAmountsStop) {
  for (const char* json : {R"({"x":1000.5,"y":0})", R"({"x":0,"y":-1000.01})", R"({"x":0})",
                           R"({"y":0})", R"({"x":true,"y":0})", R"({"x":0,"y":"1"})"}) {
    EXPECT_EXIT(handleWheel(command(json)), exitsWith(2), "") << json;
  }
}

}  // namespace
}  // namespace hidagent
