#include "input/text.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_fixture.h"
#include "input/keys.h"

namespace hidagent {
namespace {

using TextTest = AgentTest;

std::string textCommand(const std::string& text) {
  return R"({"type":"text","text":")" + text + "\"}";
}

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; i++) out += piece;
  return out;
}

// The chunk of every posted press, checking that each press is followed by
// a release of the same chunk on key code 0 without flags.
std::vector<std::u16string> chunks() {
  std::vector<std::u16string> out;
  EXPECT_EQ(fake::posted.size() % 2, 0u);
  for (size_t i = 0; i + 1 < fake::posted.size(); i += 2) {
    const fake::PostedEvent& press = fake::posted[i];
    const fake::PostedEvent& release = fake::posted[i + 1];
    EXPECT_TRUE(press.down);
    EXPECT_FALSE(release.down);
    EXPECT_EQ(press.code, 0);
    EXPECT_EQ(release.text, press.text);
    EXPECT_FALSE(press.flags.has_value());
    EXPECT_FALSE(release.flags.has_value());
    out.push_back(press.text);
  }
  return out;
}

std::vector<size_t> lengths() {
  std::vector<size_t> out;
  for (const std::u16string& chunk : chunks()) out.push_back(chunk.size());
  return out;
}

TEST_F(TextTest, ChunksHoldAtMostTwentyUnitsAndNeverSplitAPair) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const struct {
    const char* name;
    std::string text;
    std::vector<size_t> lengths;
  } cases[] = {
      {"one letter", "a", {1}},
      {"twenty", repeat("a", 20), {20}},
      {"twenty-one", repeat("a", 21), {20, 1}},
      {"512", repeat("a", 512),
       [] {
         std::vector<size_t> v(25, 20);
         v.push_back(12);
         return v;
       }()},
      {"19 letters then a pair", repeat("a", 19) + emoji + "bc", {19, 4}},
      {"21 units, unit 20 a high surrogate", repeat("a", 19) + emoji, {19, 2}},
      {"a pair ending exactly at 20", repeat("a", 18) + emoji + "b", {20, 1}},
      {"only pairs", repeat(emoji, 11), {20, 2}},
      {"20 units ending in a pair", repeat("a", 18) + emoji, {20}},
  };
  for (const auto& c : cases) {
    start(false);
    handleText(command(textCommand(c.text)));
    EXPECT_EQ(lengths(), c.lengths) << c.name;
  }
}

TEST_F(TextTest, EachChunkCarriesItsOwnCharacters) {
  handleText(command(textCommand(repeat("a", 19) + "\xC3\xA9\xF0\x9F\x98\x80\\n")));
  std::vector<std::u16string> expected = {std::u16string(19, u'a') + u"\u00e9", u"\U0001F600\n"};
  EXPECT_EQ(chunks(), expected);
}

TEST_F(TextTest, TextGetsNoFlagsAndLeavesHeldKeysAlone) {
  key(56, true);
  fake::posted.clear();
  handleText(command(textCommand("Hi")));
  chunks();
  EXPECT_EQ(heldKeys, (std::set<uint16_t>{56}));
}

// Reports, as the process ends, what was posted before the stop.
void reportPosted() {
  std::string kinds;
  for (const fake::PostedEvent& e : fake::posted) kinds += e.down ? "P" : "R";
  fprintf(stderr, "posted:%s.\n", kinds.c_str());
}

TEST_F(TextTest, BadTextStopsWithStatus2) {
  for (const std::string& json :
       {textCommand(""), textCommand(repeat("a", 513)), textCommand(repeat("\xC3\xA9", 513)),
        std::string(R"({"type":"text","text":5})"), std::string(R"({"type":"text"})"),
        std::string(R"({"type":"text","text":["a"]})")}) {
    EXPECT_EXIT(handleText(command(json)), exitsWith(2), "") << json.substr(0, 60);
  }
}

TEST_F(TextTest, AnEventThatCannotBeCreatedStopsWithStatus3) {
  fake::script.failCreate = true;
  EXPECT_EXIT(handleText(command(textCommand("abc"))), exitsWith(3), "");
}

TEST_F(TextTest, CharactersThatCannotBeTypedStopWithStatus3AfterReleasingKeys) {
  key(56, true);
  fake::script.failText = true;
  EXPECT_EXIT(
      {
        std::atexit(reportPosted);
        handleText(command(textCommand("abc")));
      },
      exitsWith(3), "posted:PPR\\.");
}

TEST_F(TextTest, AFailedReleaseStopsAfterItsPressWasPosted) {
  fake::script.createsBeforeFailure = 3;  // the first chunk's pair and the second chunk's press
  EXPECT_EXIT(
      {
        std::atexit(reportPosted);
        handleText(command(textCommand(repeat("a", 30))));
      },
      exitsWith(3), "posted:PRP\\.");
}

}  // namespace
}  // namespace hidagent
