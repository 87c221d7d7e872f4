// The agent posting real input to a private headless sway, watched by a
// client of our own (wayland_observer.cpp), and choosing between Wayland and
// X11 at start-up.
#include <gtest/gtest.h>
// Google Test comes before the X headers, whose macros (None, Bool) clash with it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent_process.h"
#include "command_lines.h"
#include "layout_record.h"
#include "platform/linux/backend.h"
#include "random_commands.h"
#include "wayland_session.h"
#include "x11_observer.h"

namespace hidagent::testing {
namespace {

const char kReady[] = "{\"ready\":true}";

class WaylandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("sway")) GTEST_SKIP() << "sway is not installed; scripts/install-deps installs it";
    startCompositor();
  }
  void TearDown() override { stopAll(); }
  void startCompositor(const std::string& config = "", int outputs = 1,
                       const std::vector<std::string>& observerArguments = {}) {
    sway = startSway(config, outputs);
    ASSERT_GT(sway.pid, 0) << "sway did not start";
    observer = startWaylandObserver(sway, observerArguments);
    ASSERT_GT(observer.pid, 0) << "the observer's window was not mapped";
  }
  void stopAll() {
    stopWaylandObserver(second);
    stopWaylandObserver(observer);
    stopCompositor(sway);
  }
  // An empty layout leaves XKB_DEFAULT_LAYOUT unset. The seat has a pointer
  // once the first agent's exists; later agents bring only a new keyboard.
  AgentProcess start(const std::string& layout = "us", bool first = true) {
    // The model set alone keeps the system's keyboard settings out: the default is "us".
    AgentProcess agent =
        startAgent({}, {"WAYLAND_DISPLAY=" + sway.socket, "SWAYSOCK=" + swaySocket(sway), "DISPLAY",
                        layout.empty() ? "XKB_DEFAULT_LAYOUT" : "XKB_DEFAULT_LAYOUT=" + layout,
                        "XKB_DEFAULT_MODEL=pc105"});
    EXPECT_EQ(readLine(agent), kReady);
    if (first) {
      EXPECT_TRUE(waitForDevices(observer)) << "the agent's devices did not reach the client";
    } else {
      EXPECT_TRUE(waitForLines(observer, {"keyboard"})) << "the agent's keyboard did not come";
      collectLines(observer, 0.1);
    }
    return agent;
  }
  // Sends the lines to a running agent and returns what the observer saw.
  std::vector<std::string> drive(AgentProcess& agent, const std::string& lines) {
    send(agent, lines);
    return collectLines(observer);
  }
  void finishWith(AgentProcess& agent, int status) {
    closeInput(agent);
    EXPECT_EQ(readAllLines(agent), std::vector<std::string>{});
    EXPECT_EQ(waitForExit(agent), status);
    EXPECT_EQ(readError(agent), "");
  }

  Compositor sway;
  AgentProcess observer;
  AgentProcess second;  // a second watching client, on another output
};

TEST_F(WaylandTest, KeysArriveAtTheirPlacesWithExactlyTheHeldModifiers) {
  // Lines: key CODE PRESSED KEYSYM UTF32 MODS (S shift, C control, A alt, L logo).
  const struct {
    std::string layout;
    std::string lines;
    std::vector<std::string> keys;
  } cases[] = {
      {"us",
       keyLine(56, true) + keyLine(0, true) + keyLine(0, false) + keyLine(56, false) +
           keyLine(55, true) + keyLine(123, true) + keyLine(123, false) + keyLine(55, false) +
           keyLine(58, true) + keyLine(59, true) + keyLine(1, true) + keyLine(1, false) +
           keyLine(59, false) + keyLine(58, false),
       {"key 42 1 Shift_L 0x0 S", "key 30 1 A 0x41 S", "key 30 0 A 0x41 S",
        "key 42 0 Shift_L 0x0 -", "key 125 1 Super_L 0x0 L", "key 105 1 Left 0x0 L",
        "key 105 0 Left 0x0 L", "key 125 0 Super_L 0x0 -", "key 56 1 Alt_L 0x0 A",
        "key 29 1 Control_L 0x0 CA", "key 31 1 s 0x73 CA", "key 31 0 s 0x73 CA",
        "key 29 0 Control_L 0x0 A", "key 56 0 Alt_L 0x0 -"}},
      // The layout decides the character; right option is AltGr there, yet
      // the keys carry only the option flag, so Q stays Q and not "@".
      {"de",
       keyLine(6, true) + keyLine(6, false) + keyLine(56, true) + keyLine(61, true) +
           keyLine(12, true) + keyLine(12, false) + keyLine(61, false) + keyLine(56, false),
       {"key 44 1 y 0x79 -", "key 44 0 y 0x79 -", "key 42 1 Shift_L 0x0 S",
        "key 100 1 ISO_Level3_Shift 0x0 SA", "key 16 1 Q 0x51 SA", "key 16 0 Q 0x51 SA",
        "key 100 0 ISO_Level3_Shift 0x0 S", "key 42 0 Shift_L 0x0 -"}},
      // Caps Lock is a key like any other: it locks nothing, so a stays a.
      {"us",
       keyLine(57, true) + keyLine(57, false) + keyLine(0, true) + keyLine(0, false),
       {"key 58 1 Caps_Lock 0x0 -", "key 58 0 Caps_Lock 0x0 -", "key 30 1 a 0x61 -",
        "key 30 0 a 0x61 -"}},
      // Print Screen, Scroll Lock and Pause, which Mac keyboards lack, and Menu.
      {"us",
       keyLine(108, true) + keyLine(108, false) + keyLine(112, true) + keyLine(112, false) +
           keyLine(127, true) + keyLine(127, false) + keyLine(110, true) + keyLine(110, false),
       {"key 99 1 Print 0x0 -", "key 99 0 Print 0x0 -", "key 70 1 Scroll_Lock 0x0 -",
        "key 70 0 Scroll_Lock 0x0 -", "key 119 1 Pause 0x0 -", "key 119 0 Pause 0x0 -",
        "key 127 1 Menu 0x0 -", "key 127 0 Menu 0x0 -"}},
  };
  for (const auto& c : cases) {
    AgentProcess agent = start(c.layout);
    EXPECT_EQ(only(drive(agent, c.lines), {"key"}), c.keys) << c.layout;
    finishWith(agent, 0);
    stopAll();
    startCompositor();
  }
}

TEST_F(WaylandTest, KeysFollowTheSeatKeyboardsLayoutUnlessOneIsNamed) {
  // The seat's keyboard in use has a de layout (another agent's, here).
  AgentProcess seatKeyboard = start("de");
  const struct {
    std::string layout;  // XKB_DEFAULT_LAYOUT; empty: unset
    std::string before;  // what the seat's keyboard types first
    std::string key;     // what key 6, at the Z place, then gives
  } cases[] = {
      {"", "", "key 44 1 y 0x79 -"},
      {"us", "", "key 44 1 z 0x7a -"},
      // A keymap made to type a text is no layout: sway's for the agent (its default, us) decides.
      {"", "{\"type\":\"text\",\"text\":\"x\"}\n", "key 44 1 z 0x7a -"},
  };
  for (const auto& c : cases) {
    drive(seatKeyboard, c.before);
    AgentProcess agent = start(c.layout, false);
    EXPECT_EQ(only(drive(agent, keyLine(6, true) + keyLine(6, false)), {"key"}).at(0), c.key)
        << c.layout << " " << c.before;
    finishWith(agent, 0);
  }
  finishWith(seatKeyboard, 0);
}

// The layout record tells what each key types under the keymap the agent's keyboard has.
TEST_F(WaylandTest, LayoutTellsWhatEachKeyTypes) {
  const struct {
    std::string layout;
    std::vector<KeyTypes> keys;
  } cases[] = {
      {"us", {{6, "z", "Z"}, {18, "1", "!"}, {36, "", ""}, {108, "", ""}}},
      {"fr", {{6, "w", "W"}, {0, "q", "Q"}, {18, "&", "1"}, {19, "\u00e9", "2"}}},
  };
  bool first = true;
  for (const auto& c : cases) {
    AgentProcess agent = start(c.layout, first);
    first = false;
    send(agent, "{\"type\":\"layout\"}\n");
    std::optional<std::string> record = readLine(agent);
    ASSERT_TRUE(record.has_value()) << c.layout;
    expectKeysType(*record, c.keys, c.layout);
    finishWith(agent, 0);
  }
}

// The layout record follows the group sway switches the user's keyboard to,
// as key commands do.
TEST_F(WaylandTest, LayoutFollowsTheGroupSwayHasNow) {
  stopAll();
  startCompositor("input type:keyboard xkb_layout us,de\n");
  AgentProcess agent = start("");
  const struct {
    const char* command;  // for swaymsg first, when not empty
    std::string z;        // what the key at the place of Z types
  } steps[] = {{"", "z"}, {"input type:keyboard xkb_switch_layout 1", "y"}};
  for (const auto& step : steps) {
    if (*step.command != '\0') {
      ASSERT_TRUE(swaymsg(sway, step.command)) << step.command;
    }
    send(agent, "{\"type\":\"layout\"}\n");
    std::optional<std::string> record = readLine(agent);
    ASSERT_TRUE(record.has_value()) << step.command;
    std::vector<std::string> plain = layoutColumn(*record, "plain");
    ASSERT_EQ(plain.size(), 128u) << *record;
    EXPECT_EQ(plain[6], step.z) << step.command;
    EXPECT_EQ(plain[0], "a") << step.command;
  }
  finishWith(agent, 0);
}

// The keysym of each key press among the observer's `lines`.
std::vector<std::string> pressedKeysyms(const std::vector<std::string>& lines) {
  std::vector<std::string> keysyms;
  for (const std::string& line : only(lines, {"key"})) {
    std::istringstream words(line);
    std::string kind, code, pressed, keysym;
    words >> kind >> code >> pressed >> keysym;
    if (pressed == "1") keysyms.push_back(keysym);
  }
  return keysyms;
}

TEST_F(WaylandTest, KeysFollowTheLayoutAsSwayHasItNow) {
  const std::string z = keyLine(6, true) + keyLine(6, false);
  const std::string shiftZ = keyLine(56, true) + z + keyLine(56, false);
  const std::string text = "{\"type\":\"text\",\"text\":\"x\"}\n";
  struct Step {
    std::string command;  // for swaymsg first, when not empty
    std::string lines;
  };
  enum class Before { kNothing, kAnotherAgent, kAnotherTool };
  const struct {
    const char* name;
    std::string config;
    Before before;
    std::vector<Step> steps;
    std::vector<std::string> keysyms;
  } cases[] = {
      {"a later xkb_layout de",
       "",
       Before::kNothing,
       {{"", z + text}, {"input type:keyboard xkb_layout de", z + text + z}},
       {"z", "x", "y", "x", "y"}},
      {"us,de on its second group",
       "input type:keyboard xkb_layout us,de\n",
       Before::kNothing,
       {{"", z}, {"input type:keyboard xkb_switch_layout 1", z + shiftZ + text + z}},
       {"z", "y", "Shift_L", "Y", "x", "y"}},
      {"after another agent exited",
       "input type:keyboard xkb_layout de\n",
       Before::kAnotherAgent,
       {{"", z + text + z}},
       {"y", "x", "y"}},
      // wtype's keyboard, the one in use, has a keymap of its own typing "a" only.
      {"while wtype types",
       "input type:keyboard xkb_layout de\n",
       Before::kAnotherTool,
       {{"", z + text + z}},
       {"y", "x", "y"}},
      // The key at the place of = is acute there, not dead_acute as in plain de.
      {"while wtype types, a variant",
       "input type:keyboard xkb_layout de\ninput type:keyboard xkb_variant nodeadkeys\n",
       Before::kAnotherTool,
       {{"", z + keyLine(24, true) + keyLine(24, false)}},
       {"y", "acute"}},
  };
  for (const auto& c : cases) {
    stopAll();
    startCompositor(c.config);
    AgentProcess tool;
    if (c.before == Before::kAnotherAgent) {
      AgentProcess before = start("us");
      drive(before, z);
      finishWith(before, 0);
    } else if (c.before == Before::kAnotherTool) {
      // Typing for 3 s, well past the agent's start.
      tool = startProcess("wtype", {"-d", "40", std::string(75, 'a')},
                          {"WAYLAND_DISPLAY=" + sway.socket});
      std::optional<std::string> line;
      while ((line = readLine(observer, 10)) && line->rfind("key ", 0) != 0) {
      }
      ASSERT_TRUE(line) << "wtype's keys did not come";
    }
    // No layout named: the agent takes the user's.
    AgentProcess agent = start("", c.before == Before::kNothing);
    std::vector<std::string> seen;
    for (const Step& step : c.steps) {
      if (!step.command.empty()) {
        ASSERT_TRUE(swaymsg(sway, step.command)) << c.name;
        collectLines(observer, 0.2);
      }
      for (const std::string& keysym : pressedKeysyms(drive(agent, step.lines))) {
        if (c.before != Before::kAnotherTool || keysym != "a") seen.push_back(keysym);
      }
    }
    EXPECT_EQ(seen, c.keysyms) << c.name;
    finishWith(agent, 0);
    if (tool.pid > 0) {
      EXPECT_EQ(waitForExit(tool, 10), 0);
      closeInput(tool);
      close(tool.output);
      close(tool.error);
    }
  }
}

TEST_F(WaylandTest, PointerMovesToRoundedPositionsKeptOnTheOutput) {
  AgentProcess agent = start();
  std::vector<std::string> seen =
      only(drive(agent, pointerLine(100, 200, 0) + pointerLine(300.4, 400.6, 1) +
                            pointerLine(310, 400, 1) + pointerLine(310, 400, 2) +
                            pointerLine(5, 6, 4) + pointerLine(5, 6, 0) +
                            pointerLine(150000, -150000, 0) + pointerLine(-20.7, 1e5, 0)),
           {"motion", "button"});
  // Buttons: 272 left, 273 right, 274 middle. The output is 1280 by 720.
  std::vector<std::string> expected = {
      "motion 100 200", "motion 300 401", "button 272 1",  "motion 310 400",
      "button 272 0",   "button 273 1",   "motion 5 6",    "button 273 0",
      "button 274 1",   "button 274 0",   "motion 1279 0", "motion 0 719",
  };
  EXPECT_EQ(seen, expected);
  finishWith(agent, 0);
}

// The agent's sync record: the output's logical rectangle, and no position,
// which Wayland tells no client, after the motion sent before it.
TEST_F(WaylandTest, SyncRecordHoldsTheOutputAndNoPosition) {
  AgentProcess agent = start();
  send(agent, pointerLine(100, 200, 0) + "{\"type\":\"sync\"}\n");
  EXPECT_EQ(readLine(agent),
            R"({"screens":[{"height":720,"width":1280,"x":0,"y":0}],"type":"sync"})");
  EXPECT_EQ(only(collectLines(observer), {"motion"}), std::vector<std::string>{"motion 100 200"});
  finishWith(agent, 0);
}

// The observer's motion lines, each one "motion X Y".
std::vector<std::string> motions(const std::vector<std::string>& lines) {
  return only(lines, {"motion"});
}

TEST_F(WaylandTest, PointerLandsExactlyAtAnyScaleAndTransform) {
  // The corners and the centre of the output in its logical pixels, then a
  // point beyond its far corner, which stays on it.
  const struct {
    std::string config;
    int width, height;  // the output's logical size
  } cases[] = {
      {"output HEADLESS-1 scale 2\n", 640, 360},
      {"output HEADLESS-1 scale 1.5\n", 853, 480},
      {"output HEADLESS-1 transform 90\n", 720, 1280},
  };
  for (const auto& c : cases) {
    stopAll();
    startCompositor(c.config);
    AgentProcess agent = start();
    int right = c.width - 1, bottom = c.height - 1;
    std::vector<std::string> seen = motions(
        drive(agent, pointerLine(right, 0, 0) + pointerLine(0, bottom, 0) +
                         pointerLine(right, bottom, 0) + pointerLine(c.width / 2, c.height / 2, 0) +
                         pointerLine(0, 0, 0) + pointerLine(c.width + 300, c.height + 300, 0)));
    auto at = [](int x, int y) { return "motion " + std::to_string(x) + " " + std::to_string(y); };
    std::vector<std::string> expected = {at(right, 0),      at(0, bottom),
                                         at(right, bottom), at(c.width / 2, c.height / 2),
                                         at(0, 0),          at(right, bottom)};
    EXPECT_EQ(seen, expected) << c.config;
    finishWith(agent, 0);
  }
}

TEST_F(WaylandTest, PointerReachesEveryOutputAndStopsAtTheNearestOne) {
  // HEADLESS-1 spans (0,0) to (1280,720); HEADLESS-2, at scale 2, (1280,200) to (1920,560).
  stopAll();
  startCompositor("output HEADLESS-1 position 0 0\noutput HEADLESS-2 position 1280 200 scale 2\n",
                  2, {"--output", "0"});
  second = startWaylandObserver(sway, {"--output", "1"});
  ASSERT_GT(second.pid, 0);
  AgentProcess agent = start();
  // The pointer first goes to the first output while both clients settle.
  drive(agent, pointerLine(90, 90, 0));
  collectLines(second);
  send(agent, pointerLine(100, 100, 0) + pointerLine(1500, 300, 0) +
                  // Beyond the right edge, then in the gap above the second output.
                  pointerLine(5000, 100, 0) + pointerLine(1500, 50, 0) +
                  // Beyond the lower left corner of the first.
                  pointerLine(-50, 900, 0));
  // The clients' surface coordinates: each output's own, from its top left.
  EXPECT_EQ(motions(collectLines(observer)),
            (std::vector<std::string>{"motion 100 100", "motion 0 719"}));
  EXPECT_EQ(motions(collectLines(second)),
            (std::vector<std::string>{"motion 220 100", "motion 639 0", "motion 220 0"}));
  finishWith(agent, 0);
}

// The backend in this process: a sync reports each output's logical
// rectangle, in the compositor's order, as the outputs are at that moment.
TEST_F(WaylandTest, SyncReportsTheOutputsLogicalRectanglesAsTheyChange) {
  stopAll();
  startCompositor(
      "output HEADLESS-1 position 0 0 scale 1.5 transform 90\n"
      "output HEADLESS-2 position 1000 100 scale 2\n",
      2);
  auto rectangles = [](const SyncReport& report) {
    EXPECT_FALSE(report.position) << "Wayland tells no pointer position";
    std::vector<std::string> out;
    for (const ScreenBounds& screen : report.screens) {
      char text[96];
      std::snprintf(text, sizeof text, "%g %g %g %g", screen.x, screen.y, screen.width,
                    screen.height);
      out.push_back(text);
    }
    return out;
  };
  ASSERT_NE(waylandBackend.sync, nullptr);
  setenv("WAYLAND_DISPLAY", sway.socket.c_str(), 1);
  ASSERT_TRUE(waylandBackend.connect());
  EXPECT_EQ(rectangles(waylandBackend.sync()),
            (std::vector<std::string>{"0 0 480 853", "1000 100 640 360"}));
  ASSERT_TRUE(swaymsg(sway, "output HEADLESS-2 position 2000 0 scale 1"));
  EXPECT_EQ(rectangles(waylandBackend.sync()),
            (std::vector<std::string>{"0 0 480 853", "2000 0 1280 720"}));
  waylandBackend.close();
  unsetenv("WAYLAND_DISPLAY");
}

TEST_F(WaylandTest, ScrollingSendsPixelsWithWholeWheelSteps) {
  AgentProcess agent = start();
  drive(agent, pointerLine(50, 50, 0));  // the pointer over the window
  // Axis 0 is vertical, positive down; 1 horizontal, positive right. A step is 40 pixels.
  const struct {
    std::string lines;
    std::vector<std::string> seen;
  } cases[] = {
      {wheelLine(0, 120), {"discrete 0 3", "axis 0 120"}},
      {wheelLine(0, -40), {"discrete 0 -1", "axis 0 -40"}},
      {wheelLine(-80, 0), {"discrete 1 -2", "axis 1 -80"}},
      {wheelLine(45.9, 0), {"discrete 1 1", "axis 1 45"}},
      {wheelLine(0, 10) + wheelLine(0, 10) + wheelLine(0, 10) + wheelLine(0, 10.9),
       {"axis 0 10", "axis 0 10", "axis 0 10", "discrete 0 1", "axis 0 10"}},
      {wheelLine(0, -2.7), {"axis 0 -2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(only(drive(agent, c.lines), {"axis", "discrete"}), c.seen) << c.lines;
  }
  finishWith(agent, 0);
}

TEST_F(WaylandTest, TextArrivesAsItsCharactersUnderAnyLayoutWithoutHeldModifiers) {
  const std::vector<std::string> typed = {"0x7a",   "0x79",    "0x41",   "0xe4",   "0x40",
                                          "0x20ac", "0x1f600", "0x4e2d", "0x6587", "0xd",
                                          "0x9",    "0x7a",    "0x7a"};
  const struct {
    std::string layout;
    int held;          // the modifier key held around the texts
    bool keeps;        // a client that keeps its modifiers across a new keymap
    std::string zKey;  // the key at the Z place, typed with the modifier after the text
  } cases[] = {
      {"us", 56, false, "key 44 1 Z 0x5a S"}, {"de", 56, false, "key 44 1 Y 0x59 S"},
      {"us", 56, true, "key 44 1 Z 0x5a S"},  {"us", 59, true, "key 44 1 z 0x7a C"},
      {"us", 58, true, "key 44 1 z 0x7a A"},
  };
  for (const auto& c : cases) {
    std::string name = c.layout + " " + std::to_string(c.held) + (c.keeps ? " keeps" : "");
    stopAll();
    startCompositor(
        "", 1, c.keeps ? std::vector<std::string>{"--keep-modifiers"} : std::vector<std::string>{});
    AgentProcess agent = start(c.layout);
    std::vector<std::string> keys =
        only(drive(agent, keyLine(c.held, true) +
                              // The second text's characters are all in the first one's keymap,
                              // while the modifier was restored between them.
                              "{\"type\":\"text\",\"text\":\"zyA\\u00e4@\\u20ac\\ud83d\\ude00"
                              "\\u4e2d\\u6587\\n\\t\"}\n{\"type\":\"text\",\"text\":\"zz\"}\n" +
                              keyLine(6, true) + keyLine(6, false) + keyLine(c.held, false)),
             {"key"});
    std::vector<std::string> presses;
    for (const std::string& key : keys) {
      std::istringstream words(key);
      std::string kind, code, pressed;
      words >> kind >> code >> pressed;
      if (pressed == "1") presses.push_back(key);
    }
    ASSERT_EQ(presses.size(), typed.size() + 2) << name;
    for (size_t i = 0; i < typed.size(); i++) {
      std::istringstream words(presses[i + 1]);
      std::string kind, code, pressed, keysym, utf32, mods;
      words >> kind >> code >> pressed >> keysym >> utf32 >> mods;
      EXPECT_EQ(utf32, typed[i]) << name << " " << i;
      EXPECT_EQ(mods, "-") << name << " " << presses[i + 1];
    }
    EXPECT_EQ(presses.back(), c.zKey) << name << ": the layout keymap and the modifier are back";
    finishWith(agent, 0);
  }
}

TEST_F(WaylandTest, ManyDistinctCharactersAllArrive) {
  // More characters than one keymap has keycodes for, in chunks of 20.
  AgentProcess agent = start();
  std::vector<std::string> typed;
  std::string text;
  for (int i = 0; i < 512; i++) {
    char escape[8], point[16];
    std::snprintf(escape, sizeof escape, "\\u%04x", 0x4e00 + i);
    std::snprintf(point, sizeof point, "0x%x", 0x4e00 + i);
    text += escape;
    typed.push_back(point);
  }
  std::vector<std::string> seen;
  for (const std::string& key :
       only(drive(agent, "{\"type\":\"text\",\"text\":\"" + text + "\"}\n"), {"key"})) {
    std::istringstream words(key);
    std::string kind, code, pressed, keysym, utf32;
    words >> kind >> code >> pressed >> keysym >> utf32;
    if (pressed == "1") seen.push_back(utf32);
  }
  EXPECT_EQ(seen, typed);
  finishWith(agent, 0);
}

TEST_F(WaylandTest, ALongTextOfManyDistinctCharactersReachesASlowClientExactly) {
  // Each new text keymap costs every client a compile; this one takes as long as foot.
  stopAll();
  startCompositor("", 1, {"--slow-keymaps"});
  AgentProcess agent = start();
  std::vector<unsigned> points = distinctCjk(3000, 600, 27);
  std::vector<std::string> typed;
  for (unsigned point : points) {
    char name[16];
    std::snprintf(name, sizeof name, "0x%x", point);
    typed.push_back(name);
  }
  std::string lines = textLines(points);
  send(agent, lines);
  closeInput(agent);
  std::vector<std::string> seen;
  while (seen.size() < typed.size()) {
    std::optional<std::string> line = readLine(observer, 10);
    if (!line) break;
    std::istringstream words(*line);
    std::string kind, code, pressed, keysym, utf32;
    words >> kind >> code >> pressed >> keysym >> utf32;
    if (kind == "key" && pressed == "1") seen.push_back(utf32);
  }
  EXPECT_EQ(seen, typed);
  EXPECT_TRUE(running(observer)) << "the client is still connected";
  EXPECT_EQ(waitForExit(agent), 0);
}

// The same into foot itself, a terminal that writes what it receives to a file.
TEST_F(WaylandTest, ALongTextOfManyDistinctCharactersArrivesExactlyInFoot) {
  if (!onPath("foot")) GTEST_SKIP() << "foot is not installed; scripts/install-deps installs it";
  stopAll();
  sway = startSway();
  ASSERT_GT(sway.pid, 0) << "sway did not start";
  std::string file = sway.directory + "/typed";
  AgentProcess foot = startProcess(
      "foot",
      {"-o", "tweak.font-monospace-warning=no", "sh", "-c", "stty raw -echo; exec cat >" + file},
      {"WAYLAND_DISPLAY=" + sway.socket});
  AgentProcess agent = startAgent({}, {"WAYLAND_DISPLAY=" + sway.socket, "DISPLAY",
                                       "XKB_DEFAULT_LAYOUT=us", "XKB_DEFAULT_MODEL=pc105"});
  EXPECT_EQ(readLine(agent), kReady);
  auto typed = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // foot has the focus and reads its terminal once a probe arrives in the file.
  for (double end = now() + 10; typed().empty() && now() < end; usleep(100000)) {
    send(agent, "{\"type\":\"text\",\"text\":\".\"}\n");
  }
  std::string probe = typed();
  ASSERT_FALSE(probe.empty()) << "foot took no text";
  std::vector<unsigned> points = distinctCjk(3000, 600, 27);
  std::string expected = probe;
  for (unsigned point : points) {
    // Three bytes of UTF-8 each.
    expected += static_cast<char>(0xe0 | point >> 12);
    expected += static_cast<char>(0x80 | (point >> 6 & 0x3f));
    expected += static_cast<char>(0x80 | (point & 0x3f));
  }
  send(agent, textLines(points));
  closeInput(agent);
  EXPECT_EQ(waitForExit(agent, 30), 0);
  for (double end = now() + 10; typed().size() < expected.size() && now() < end;) usleep(100000);
  std::string got = typed();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "foot received other characters";
  EXPECT_TRUE(running(foot)) << "foot is still connected";
  kill(foot.pid, SIGTERM);
  waitForExit(foot, 5);
  closeInput(foot);
  close(foot.output);
  close(foot.error);
}

TEST_F(WaylandTest, AFloodOfTextReachesTheClientWhole) {
  // Far more than a client's buffer holds: unpaced, the compositor would cut the client off.
  AgentProcess agent = start();
  std::string text(500, 'x');
  std::string lines;
  for (int i = 0; i < 30; i++) lines += "{\"type\":\"text\",\"text\":\"" + text + "\"}\n";
  lines += "{\"type\":\"text\",\"text\":\"~\"}\n";
  send(agent, lines);
  size_t presses = 0;
  bool last = false;
  while (std::optional<std::string> line = readLine(observer, 10)) {
    std::istringstream words(*line);
    std::string kind, code, pressed;
    words >> kind >> code >> pressed;
    if (kind != "key" || pressed != "1") continue;
    presses++;
    last = line->find("asciitilde") != std::string::npos;
    if (last) break;
  }
  EXPECT_TRUE(last) << "the client received " << presses << " presses";
  EXPECT_EQ(presses, 30u * 500 + 1);
  EXPECT_TRUE(running(observer)) << "the client is still connected";
  finishWith(agent, 0);
}

TEST_F(WaylandTest, EveryStopLeavesNoKeyOrButtonDown) {
  const struct {
    const char* name;
    std::string last;  // sent after keys and buttons are held; empty: end of input
    int signal;
    int status;
    double wait;
  } cases[] = {
      {"end of input", "", 0, 0, 10},
      {"SIGTERM", "", SIGTERM, 0, 10},
      {"a bad line", "{\"type\":\"key\",\"code\":300,\"down\":true}\n", 0, 2, 10},
      {"a missed heartbeat", "", 0, 4, 8},
  };
  for (const auto& c : cases) {
    AgentProcess agent = start();
    std::vector<std::string> seen =
        drive(agent, keyLine(56, true) + keyLine(0, true) + pointerLine(50, 50, 5) +
                         "{\"type\":\"text\",\"text\":\"\\u00e9\"}\n");
    std::set<std::string> held = {"key 42", "key 30", "button 272", "button 274"};
    EXPECT_EQ(heldAfter(seen), held) << c.name;
    if (c.signal) kill(agent.pid, c.signal);
    send(agent, c.last);
    if (c.status != 4) closeInput(agent);
    EXPECT_EQ(waitForExit(agent, c.wait), c.status) << c.name;
    EXPECT_EQ(readError(agent), "") << c.name;
    std::vector<std::string> after = collectLines(observer);
    seen.insert(seen.end(), after.begin(), after.end());
    EXPECT_EQ(heldAfter(seen), std::set<std::string>{}) << c.name;
    stopAll();
    startCompositor();
  }
}

// The compositor's pace makes the agent wait between events; a stream without
// heartbeats still stops at the first tick more than 5 s after start-up.
TEST_F(WaylandTest, APacedPointerFloodWithoutHeartbeatsStopsWithStatus4) {
  AgentProcess agent = start();
  double began = now();
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    std::string lines;
    for (int i = 0; i < 2000; i++) lines += pointerLine(i % 640, i % 480, 0);
    while (!stop && running(agent)) send(agent, lines);
  });
  int status = waitForExit(agent, 10);
  double took = now() - began;
  stop = true;
  flood.join();
  EXPECT_EQ(status, 4);
  EXPECT_LT(took, 7);
  EXPECT_FALSE(only(collectLines(observer), {"motion"}).empty()) << "the flood reached the client";
}

// A compositor frozen through a stop, longer than a send may wait while the
// agent runs: the stop's hand-over still waits for it, and the releases
// reach the client once it runs again.
TEST_F(WaylandTest, ACompositorFrozenThroughTheStopStillGetsTheReleases) {
  AgentProcess agent = start();
  std::vector<std::string> seen = drive(agent, keyLine(56, true) + pointerLine(50, 50, 1));
  EXPECT_EQ(heldAfter(seen), (std::set<std::string>{"key 42", "button 272"}));
  kill(sway.pid, SIGSTOP);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    std::string lines;
    for (int i = 0; i < 2000; i++) lines += pointerLine(i % 640, i % 480, 1);
    while (!stop && running(agent)) send(agent, lines);
  });
  usleep(1500000);  // long enough for the compositor's socket to fill
  kill(agent.pid, SIGTERM);
  EXPECT_EQ(waitForExit(agent, 5), 0);
  stop = true;
  flood.join();
  usleep(10000000);
  kill(sway.pid, SIGCONT);
  for (double until = now() + 15; now() < until && !heldAfter(seen).empty();) {
    std::vector<std::string> more = collectLines(observer);
    seen.insert(seen.end(), more.begin(), more.end());
  }
  EXPECT_EQ(heldAfter(seen), std::set<std::string>{});
}

// A compositor frozen while the agent connects: SIGTERM still ends it within
// the bound, and it writes nothing, not even the ready record.
TEST_F(WaylandTest, SIGTERMWhileConnectingToAFrozenCompositorEndsWithinTheBound) {
  kill(sway.pid, SIGSTOP);
  AgentProcess agent =
      startAgent({}, {"WAYLAND_DISPLAY=" + sway.socket, "DISPLAY", "XKB_DEFAULT_LAYOUT=us"});
  usleep(500000);
  double signalled = now();
  kill(agent.pid, SIGTERM);
  int status = waitForExit(agent, 5);
  double took = now() - signalled;
  kill(sway.pid, SIGCONT);
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 1.5);
  EXPECT_EQ(readAllLines(agent, 1), std::vector<std::string>{});
  EXPECT_EQ(readError(agent), "");
}

TEST_F(WaylandTest, SIGTERMAtRandomMomentsLeavesNothingDown) {
  for (unsigned seed = 1; seed <= 3; seed++) {
    std::mt19937 rng(seed);
    std::vector<std::string> lines = randomCommands(rng, 200);
    size_t stopAt = 20 + rng() % (lines.size() - 20);
    AgentProcess agent = start();
    for (size_t i = 0; i < stopAt; i++) send(agent, lines[i]);
    usleep(rng() % 20000);
    kill(agent.pid, SIGTERM);
    for (size_t i = stopAt; i < lines.size(); i++) send(agent, lines[i]);
    EXPECT_EQ(waitForExit(agent), 0) << "seed " << seed;
    EXPECT_EQ(readError(agent), "") << "seed " << seed;
    std::vector<std::string> seen = collectLines(observer);
    // The watching client saw the stream, so "nothing held" is not a blind result.
    EXPECT_FALSE(only(seen, {"key", "button"}).empty()) << "seed " << seed;
    EXPECT_EQ(heldAfter(seen), std::set<std::string>{}) << "seed " << seed;
  }
}

TEST_F(WaylandTest, LosingTheCompositorStopsWithStatus3) {
  AgentProcess agent = start();
  drive(agent, keyLine(56, true) + pointerLine(10, 10, 1));
  stopWaylandObserver(observer);
  kill(sway.pid, SIGKILL);
  waitpid(sway.pid, nullptr, 0);
  sway.pid = -1;
  EXPECT_EQ(waitForExit(agent, 3), 3);
  EXPECT_EQ(readAllLines(agent, 1), std::vector<std::string>{});
  EXPECT_EQ(readError(agent), "");
}

// Which backend the agent chooses: Wayland when WAYLAND_DISPLAY names a
// compositor with both managers, else X11 when DISPLAY names a server, else none.
class BackendChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = startXServer();
    ASSERT_GT(server.pid, 0) << "Xvfb did not start";
    x = startObserver(server.display);
    ASSERT_NE(x.display, nullptr);
    bare = startBareCompositor();
    ASSERT_GT(bare.pid, 0) << "the bare compositor did not start";
  }
  void TearDown() override {
    stopCompositor(bare);
    stopObserver(x);
    stopXServer(server);
  }
  // True when a key the agent presses reaches the X client.
  bool keyReachesX(const std::vector<std::string>& environment) {
    AgentProcess agent = startAgent({}, environment);
    EXPECT_EQ(readLine(agent), kReady);
    send(agent, keyLine(0, true) + keyLine(0, false));
    bool reached = false;
    for (const Seen& seen : collect(x)) reached = reached || seen.type == KeyPress;
    closeInput(agent);
    EXPECT_EQ(waitForExit(agent), 0);
    EXPECT_EQ(readError(agent), "");
    return reached;
  }

  XServer server;
  Observer x;
  Compositor bare;
};

TEST_F(BackendChoiceTest, WithoutACapableCompositorX11IsUsed) {
  EXPECT_TRUE(keyReachesX({"WAYLAND_DISPLAY", "DISPLAY=" + server.display}));
  EXPECT_TRUE(keyReachesX({"WAYLAND_DISPLAY=", "DISPLAY=" + server.display}));
  EXPECT_TRUE(keyReachesX({"WAYLAND_DISPLAY=" + bare.socket, "DISPLAY=" + server.display}))
      << "a compositor without the virtual devices";
  EXPECT_TRUE(keyReachesX({"WAYLAND_DISPLAY=/nonexistent/wayland-9", "DISPLAY=" + server.display}));
}

TEST_F(BackendChoiceTest, ACapableCompositorIsPreferredToX11) {
  if (!onPath("sway")) GTEST_SKIP() << "sway is not installed; scripts/install-deps installs it";
  Compositor sway = startSway();
  ASSERT_GT(sway.pid, 0);
  AgentProcess observer = startWaylandObserver(sway);
  ASSERT_GT(observer.pid, 0);
  AgentProcess agent =
      startAgent({}, {"WAYLAND_DISPLAY=" + sway.socket, "DISPLAY=" + server.display});
  EXPECT_EQ(readLine(agent), kReady);
  EXPECT_TRUE(waitForDevices(observer));
  send(agent, keyLine(0, true) + keyLine(0, false));
  EXPECT_EQ(only(collectLines(observer), {"key"}).size(), 2u);
  EXPECT_TRUE(collect(x).empty()) << "nothing reaches the X server";
  closeInput(agent);
  EXPECT_EQ(waitForExit(agent), 0);
  stopWaylandObserver(observer);
  stopCompositor(sway);
}

TEST_F(BackendChoiceTest, NoCapableCompositorAndNoDisplayMeansStatus3AndNothingWritten) {
  for (const std::vector<std::string>& environment :
       {std::vector<std::string>{"WAYLAND_DISPLAY=" + bare.socket, "DISPLAY"},
        {"WAYLAND_DISPLAY=/nonexistent/wayland-9", "DISPLAY"}}) {
    AgentProcess agent = startAgent({}, environment);
    EXPECT_EQ(readAllLines(agent), std::vector<std::string>{}) << environment[0];
    EXPECT_EQ(waitForExit(agent), 3) << environment[0];
    EXPECT_EQ(readError(agent), "") << environment[0];
  }
}

}  // namespace
}  // namespace hidagent::testing
