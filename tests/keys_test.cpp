#include "input/keys.h"

#include "command_fixture.h"
#include "input/release.h"

namespace hidagent {
namespace {

using KeysTest = AgentTest;

struct Press {
  uint16_t code;
  bool down;
  uint64_t flags;  // expected on the event
};

TEST_F(KeysTest, EachEventCarriesTheFlagsOfTheKeysHeldAfterIt) {
  const struct {
    const char* name;
    std::vector<Press> presses;
  } cases[] = {
      {"shift then a", {{56, true, 0x20000}, {0, true, 0x20000}}},
      {"releases after shift",
       {{56, true, 0x20000}, {0, true, 0x20000}, {56, false, 0}, {0, false, 0}}},
      {"both shifts, one released",
       {{56, true, 0x20000}, {60, true, 0x20000}, {60, false, 0x20000}}},
      {"command option control",
       {{55, true, 0x100000}, {58, true, 0x180000}, {59, true, 0x1C0000}, {1, true, 0x1C0000}}},
      {"right-hand modifiers", {{54, true, 0x100000}, {61, true, 0x180000}, {62, true, 0x1C0000}}},
      {"plain keys carry none", {{0, true, 0}, {127, true, 0}, {57, true, 0}}},
      {"release of a key not held", {{12, false, 0}}},
  };
  for (const auto& c : cases) {
    start(false);
    for (const Press& p : c.presses) key(p.code, p.down);
    ASSERT_EQ(fake::posted.size(), c.presses.size()) << c.name;
    for (size_t i = 0; i < c.presses.size(); i++) {
      const fake::PostedEvent& e = fake::posted[i];
      EXPECT_EQ(e.kind, fake::EventKind::kKeyboard) << c.name;
      EXPECT_EQ(e.code, c.presses[i].code) << c.name << " #" << i;
      EXPECT_EQ(e.down, c.presses[i].down) << c.name << " #" << i;
      EXPECT_EQ(e.flags, c.presses[i].flags) << c.name << " #" << i;
    }
  }
}

TEST_F(KeysTest, RepeatedPressPostsAgainAndKeepsOneEntry) {
  key(4, true);
  key(4, true);
  EXPECT_EQ(fake::posted.size(), 2u);
  EXPECT_EQ(heldKeys, (std::set<uint16_t>{4}));
}

TEST_F(KeysTest, AnEventThatCannotBeCreatedStillChangesTheHeldKeys) {
  fake::script.failCreate = true;
  key(56, true);
  EXPECT_TRUE(fake::posted.empty());
  EXPECT_EQ(heldKeys, (std::set<uint16_t>{56}));
  EXPECT_EQ(flags(), 0x20000u);
}

TEST_F(KeysTest, ReleaseAllGoesInAscendingOrderWithTheFlagsStillHeld) {
  for (uint16_t code : {56, 0, 59, 30}) key(code, true);
  fake::posted.clear();
  releaseAll();
  const Press expected[] = {
      {0, false, 0x60000}, {30, false, 0x60000}, {56, false, 0x40000}, {59, false, 0}};
  ASSERT_EQ(fake::posted.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(fake::posted[i].code, expected[i].code) << i;
    EXPECT_FALSE(fake::posted[i].down) << i;
    EXPECT_EQ(fake::posted[i].flags, expected[i].flags) << i;
  }
  EXPECT_TRUE(heldKeys.empty());
  fake::posted.clear();
  releaseAll();
  EXPECT_TRUE(fake::posted.empty());
}

TEST_F(KeysTest, ReleaseAllForgetsKeysWhoseReleaseCannotBeCreated) {
  key(3, true);
  fake::script.failCreate = true;
  releaseAll();
  EXPECT_TRUE(heldKeys.empty());
}

TEST_F(KeysTest, HandleKeyChecksCodeAndDown) {
  const struct {
    const char* json;
    int status;  // -1: accepted
  } cases[] = {
      {R"({"type":"key","code":127,"down":true})", -1},
      {R"({"type":"key","code":0,"down":false})", -1},
      {R"({"type":"key","code":5.0,"down":true})", -1},
      {R"({"type":"key","code":128,"down":true})", 2},
      {R"({"type":"key","code":-1,"down":true})", 2},
      {R"({"type":"key","code":12.5,"down":true})", 2},
      {R"({"type":"key","code":"12","down":true})", 2},
      {R"({"type":"key","code":true,"down":true})", 2},
      {R"({"type":"key","down":true})", 2},
      {R"({"type":"key","code":3})", 2},
      {R"({"type":"key","code":3,"down":1})", 2},
      {R"({"type":"key","code":3,"down":"true"})", 2},
  };
  for (const auto& c : cases) {
    if (c.status < 0) {
      handleKey(command(c.json));
      EXPECT_EQ(fake::posted.size(), 1u) << c.json;
      fake::posted.clear();
    } else {
      EXPECT_EXIT(handleKey(command(c.json)), exitsWith(c.status), "") << c.json;
    }
  }
}

}  // namespace
}  // namespace hidagent
