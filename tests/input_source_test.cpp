#include "input/input_source.h"

#include "command_fixture.h"
#include "input/text.h"

namespace hidagent {
namespace {

using InputSourceTest = AgentTest;

const fake::Source kUS{"US", fake::kKeyboardLayout};
const fake::Source kMethodA{"Kotoeri", "TISTypeKeyboardInputMode"};
const fake::Source kMethodB{"Pinyin", "TISTypeKeyboardInputMethodWithoutAsciiMode"};
const fake::Source kUntyped{"Untyped", ""};

TEST_F(InputSourceTest, APlainLayoutIsLeftAloneAndNothingIsRestored) {
  fake::script.current = fake::Source{"German", fake::kKeyboardLayout};
  fake::script.asciiLayout = kUS;
  useASCIIInput();
  restoreInputSource();
  EXPECT_TRUE(fake::selected.empty());
  EXPECT_EQ(fake::liveSources, 0);
}

TEST_F(InputSourceTest, TheFirstSourceLeftIsTheOneRestored) {
  fake::script.current = kMethodA;
  fake::script.asciiLayout = kUS;
  useASCIIInput();
  fake::script.current = kMethodB;  // the user switches between the two commands
  useASCIIInput();
  restoreInputSource();
  EXPECT_EQ(fake::selected, (std::vector<std::string>{"US", "US", "Kotoeri"}));
  EXPECT_EQ(savedInputSource, nullptr);
  EXPECT_EQ(fake::liveSources, 0);
  restoreInputSource();
  EXPECT_EQ(fake::selected.size(), 3u);
}

TEST_F(InputSourceTest, ASourceWithoutATypeIsSwitchedAwayFrom) {
  fake::script.current = kUntyped;
  fake::script.asciiLayout = kUS;
  useASCIIInput();
  restoreInputSource();
  EXPECT_EQ(fake::selected, (std::vector<std::string>{"US", "Untyped"}));
}

TEST_F(InputSourceTest, FailuresSwitchAndSaveNothing) {
  const struct {
    const char* name;
    std::optional<fake::Source> current, ascii;
    int32_t status;
    std::vector<std::string> selected;
  } cases[] = {
      {"no current source", std::nullopt, kUS, 0, {}},
      {"no ASCII-capable layout", kMethodA, std::nullopt, 0, {}},
      {"selection fails", kMethodA, kUS, -50, {"US"}},
  };
  for (const auto& c : cases) {
    start(false);
    fake::script.current = c.current;
    fake::script.asciiLayout = c.ascii;
    fake::script.selectStatus = c.status;
    useASCIIInput();
    EXPECT_EQ(savedInputSource, nullptr) << c.name;
    EXPECT_EQ(fake::selected, c.selected) << c.name;
    EXPECT_EQ(fake::liveSources, 0) << c.name;
  }
}

TEST_F(InputSourceTest, TextSelectsTheASCIILayoutAgainOnlyWhileASwitchIsInForce) {
  fake::script.current = kMethodA;
  fake::script.asciiLayout = kUS;
  handleText(command(R"({"type":"text","text":"a"})"));
  EXPECT_TRUE(fake::selected.empty());
  useASCIIInput();
  fake::script.current = kMethodB;
  handleText(command(R"({"type":"text","text":"a"})"));
  EXPECT_EQ(fake::selected, (std::vector<std::string>{"US", "US"}));
}

TEST_F(InputSourceTest, DryRunSelectsNothing) {
  start(true);
  fake::script.current = kMethodA;
  fake::script.asciiLayout = kUS;
  testing::internal::CaptureStdout();
  useASCIIInput();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\"type\":\"asciiInput\"}\n");
  EXPECT_EQ(savedInputSource, nullptr);
  EXPECT_TRUE(fake::selected.empty());
}

}  // namespace
}  // namespace hidagent
