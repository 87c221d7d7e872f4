#include "input/pointer.h"

#include <cmath>

#include "command_fixture.h"
#include "input/keys.h"
#include "input/release.h"

namespace hidagent {
namespace {

using PointerTest = AgentTest;

// Moves to (x, y) with `mask` held, as a "pointer" command would.
void at(double x, double y, int64_t mask) {
  position = {x, y};
  pointer(mask);
}

std::vector<int64_t> clickStates() {
  std::vector<int64_t> states;
  for (const fake::PostedEvent& e : fake::posted) states.push_back(e.clickState);
  return states;
}

TEST_F(PointerTest, ButtonTransitionsPostOneEventPerChangedButton) {
  struct Posted {
    uint32_t type;
    uint32_t button;
  };
  const struct {
    int64_t from, to;
    std::vector<Posted> events;
  } cases[] = {
      {0, 3, {{1, 0}, {3, 1}}},
      {3, 0, {{2, 0}, {4, 1}}},
      {1, 2, {{2, 0}, {3, 1}}},
      {1, 1, {{6, 0}}},
      {2, 2, {{7, 1}}},
      {3, 3, {{6, 0}}},
      {4, 4, {{27, 2}}},
      {6, 6, {{7, 1}}},
      {0, 0, {{5, 0}}},
      {0, 7, {{1, 0}, {3, 1}, {25, 2}}},
      {5, 2, {{2, 0}, {3, 1}, {26, 2}}},
  };
  for (const auto& c : cases) {
    start(false);
    buttons = c.from;
    at(30, 40, c.to);
    ASSERT_EQ(fake::posted.size(), c.events.size()) << c.from << "->" << c.to;
    for (size_t i = 0; i < c.events.size(); i++) {
      const fake::PostedEvent& e = fake::posted[i];
      EXPECT_EQ(e.type, c.events[i].type) << c.from << "->" << c.to << " #" << i;
      EXPECT_EQ(e.button, c.events[i].button) << c.from << "->" << c.to << " #" << i;
      EXPECT_EQ(e.position.x, 30);
      EXPECT_EQ(e.position.y, 40);
    }
    EXPECT_EQ(buttons, c.to);
  }
}

TEST_F(PointerTest, ClicksCountUpToThreeWithinTheIntervalAndRadius) {
  for (int i = 0; i < 4; i++) {
    fake::script.uptime += 0.1;
    at(10, 20, 1);
    at(10, 20, 0);
  }
  EXPECT_EQ(clickStates(), (std::vector<int64_t>{1, 1, 2, 2, 3, 3, 3, 3}));
}

TEST_F(PointerTest, ClickCountDependsOnTheDistanceAndTimeOfThePress) {
  const struct {
    const char* name;
    double secondX;       // where the second press lands (first at 0, 0)
    double moveX;         // a move between the presses, with no button; NaN for none
    double delay;         // seconds between the presses
    int64_t secondCount;  // expected
  } cases[] = {
      {"same spot", 0, NAN, 0.2, 2},
      {"exactly 4.0 away", 4.0, NAN, 0.2, 2},
      {"5 away", 5.0, NAN, 0.2, 1},
      {"move 3 away, press there", 3.0, 3.0, 0.2, 2},
      {"move 6 away and back", 0, 6.0, 0.2, 1},
      {"exactly the interval", 0, NAN, 0.5, 2},
      {"past the interval", 0, NAN, 0.51, 1},
  };
  for (const auto& c : cases) {
    start(false);
    at(0, 0, 1);
    at(0, 0, 0);
    if (!std::isnan(c.moveX)) at(c.moveX, 0, 0);
    fake::script.uptime += c.delay;
    fake::posted.clear();
    at(c.secondX, 0, 1);
    ASSERT_EQ(fake::posted.size(), 1u) << c.name;
    EXPECT_EQ(fake::posted[0].clickState, c.secondCount) << c.name;
  }
}

TEST_F(PointerTest, AReleaseCountsFromItsPressNotFromItsOwnDistance) {
  at(0, 0, 1);
  at(2, 0, 1);  // a drag within the radius keeps the entry
  at(3, 0, 0);
  at(0, 0, 1);
  at(9, 0, 1);   // a drag beyond the radius removes it
  at(50, 0, 0);  // released far away, with no entry: 1
  EXPECT_EQ(clickStates(), (std::vector<int64_t>{1, 0, 1, 2, 0, 1}));
}

TEST_F(PointerTest, MotionCarriesTheModifierFlagsAndClickStateZero) {
  key(55, true);
  fake::posted.clear();
  at(1, 1, 0);
  at(1, 1, 1);
  ASSERT_EQ(fake::posted.size(), 2u);
  EXPECT_EQ(fake::posted[0].clickState, 0);
  EXPECT_EQ(fake::posted[0].flags, 0x100000u);
  EXPECT_EQ(fake::posted[1].flags, 0x100000u);
}

TEST_F(PointerTest, HistoryIsKeptWhenTheEventCannotBeCreated) {
  fake::script.failCreate = true;
  at(0, 0, 1);
  at(0, 0, 0);
  fake::script.failCreate = false;
  at(0, 0, 1);
  ASSERT_EQ(fake::posted.size(), 1u);
  EXPECT_EQ(fake::posted[0].clickState, 2);
}

TEST_F(PointerTest, ReleaseAllLetsGoOfButtonsWithTheirCountsAndForgetsHistory) {
  at(5, 5, 1);
  at(5, 5, 0);
  at(5, 5, 5);  // left (second click) and centre
  fake::posted.clear();
  releaseAll();
  ASSERT_EQ(fake::posted.size(), 2u);
  EXPECT_EQ(fake::posted[0].type, 2u);
  EXPECT_EQ(fake::posted[0].clickState, 2);
  EXPECT_EQ(fake::posted[1].type, 26u);
  EXPECT_EQ(fake::posted[1].clickState, 1);
  EXPECT_EQ(buttons, 0);
  EXPECT_TRUE(clicks.empty());
  fake::posted.clear();
  at(5, 5, 1);
  EXPECT_EQ(fake::posted[0].clickState, 1);
}

TEST_F(PointerTest, ReleaseAllWithNothingHeldPostsNothing) {
  at(5, 5, 1);
  at(5, 5, 0);
  fake::posted.clear();
  releaseAll();
  EXPECT_TRUE(fake::posted.empty());
  EXPECT_TRUE(clicks.empty());
}

TEST_F(PointerTest, HandlePointerChecksItsMembers) {
  const struct {
    const char* json;
    int status;  // -1: accepted
  } cases[] = {
      {R"({"x":-150000,"y":150000,"buttons":0})", -1},
      {R"({"x":1.5,"y":-2.25,"buttons":7})", -1},
      {R"({"x":150001,"y":0,"buttons":0})", 2},
      {R"({"x":0,"y":-150000.5,"buttons":0})", 2},
      {R"({"x":0,"y":0,"buttons":8})", 2},
      {R"({"x":0,"y":0,"buttons":-1})", 2},
      {R"({"x":0,"y":0,"buttons":1.5})", 2},
      {R"({"x":"0","y":0,"buttons":0})", 2},
      {R"({"y":0,"buttons":0})", 2},
      {R"({"x":0,"y":0})", 2},
      {R"({"x":0,"y":null,"buttons":0})", 2},
  };
  for (const auto& c : cases) {
    start(false);
    if (c.status < 0) {
      handlePointer(command(c.json));
      EXPECT_FALSE(fake::posted.empty()) << c.json;
    } else {
      EXPECT_EXIT(handlePointer(command(c.json)), exitsWith(c.status), "") << c.json;
    }
  }
}

}  // namespace
}  // namespace hidagent
