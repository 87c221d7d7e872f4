#include "input/layout.h"

#include <unistd.h>

#include "command_fixture.h"
#include "layout_record.h"
#include "platform/process.h"

namespace hidagent {
namespace {

using LayoutTest = AgentTest;

// What handleLayout writes, read through a pipe standing in for standard output.
std::string layoutRecord() {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  int saved = dup(1);
  dup2(fds[1], 1);
  close(fds[1]);
  handleLayout(command(R"({"type":"layout"})"));
  waitForOutput(5.0);  // where a thread of its own writes the output, it has written it
  dup2(saved, 1);
  close(saved);
  char bytes[8192];
  ssize_t n = read(fds[0], bytes, sizeof bytes);
  close(fds[0]);
  return std::string(bytes, n > 0 ? static_cast<size_t>(n) : 0);
}

TEST_F(LayoutTest, ASystemThatTellsNoneGivesARecordWithoutKeys) {
  EXPECT_EQ(layoutRecord(), "{\"type\":\"layout\"}\n");
}

TEST_F(LayoutTest, PrintableCharactersAreToldAsUTF8AndOthersAsEmpty) {
  KeyCharacters characters{};
  const struct {
    char32_t character;
    std::string told;
  } cases[] = {
      {U'a', "a"},   {U'\u00e9', "\u00e9"}, {U'\u20ac', "\u20ac"}, {U'\U0001F600', "\U0001F600"},
      {U'"', "\""},  {U'\\', "\\"},         {U'\r', ""},           {U'\x1b', ""},
      {U'\x7f', ""}, {U'\x85', ""},         {0xD800, ""},          {0x110000, ""},
      {0, ""},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    characters.plain[i] = cases[i].character;
    characters.shifted[127 - i] = cases[i].character;
  }
  fake::script.keyCharacters = characters;
  std::string record = layoutRecord();
  std::vector<std::string> plain = testing::layoutColumn(record, "plain");
  std::vector<std::string> shift = testing::layoutColumn(record, "shift");
  ASSERT_EQ(plain.size(), 128u) << record;
  ASSERT_EQ(shift.size(), 128u) << record;
  for (size_t i = 0; i < std::size(cases); i++) {
    EXPECT_EQ(plain[i], cases[i].told) << i;
    EXPECT_EQ(shift[127 - i], cases[i].told) << i;
  }
}

}  // namespace
}  // namespace hidagent
