// The agent posting real input to a private headless mutter through its
// remote desktop session, watched by the same client of our own as on sway
// (wayland_observer.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent_process.h"
#include "command_lines.h"
#include "gnome_session.h"
#include "layout_record.h"
#include "wayland_session.h"

namespace hidagent::testing {
namespace {

const char kReady[] = "{\"ready\":true}";

std::string textLine(const std::string& escaped) {
  return "{\"type\":\"text\",\"text\":\"" + escaped + "\"}\n";
}

// The key presses among the observer's lines.
std::vector<std::string> presses(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& key : only(lines, {"key"})) {
    std::istringstream words(key);
    std::string kind, code, pressed;
    words >> kind >> code >> pressed;
    if (pressed == "1") out.push_back(key);
  }
  return out;
}

// The motions and buttons among the observer's lines. A pointer entering a
// window is reported as a motion too, just before the motion that brought it.
std::vector<std::string> pointerLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : only(lines, {"motion", "button"})) {
    if (out.empty() || line != out.back() || line.rfind("motion", 0) != 0) out.push_back(line);
  }
  return out;
}

class GnomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"mutter", "pipewire", "dbus-daemon"}) {
      if (!onPath(program)) {
        GTEST_SKIP() << program << " is not installed; scripts/install-deps installs it";
      }
    }
    startDesktop();
  }
  void TearDown() override { stopAll(); }
  void startDesktop(const std::vector<std::string>& monitors = {"1024x768"},
                    const std::vector<std::string>& observerArguments = {},
                    const std::string& layout = "us") {
    gnome = startMutter(monitors, layout);
    ASSERT_GT(gnome.mutter.pid, 0) << "mutter did not start";
    observer = startWaylandObserver(gnome.mutter, observerArguments);
    ASSERT_GT(observer.pid, 0) << "the observer's window was not mapped";
  }
  void stopAll() {
    stopWaylandObserver(second);
    stopWaylandObserver(observer);
    stopMutter(gnome);
  }
  // The agent, once its keyboard has reached the client with the focus
  // (the window mapped last).
  AgentProcess start(AgentProcess* focused = nullptr) {
    if (focused == nullptr) focused = &observer;
    AgentProcess agent = startAgent({}, gnomeEnvironment(gnome));
    EXPECT_EQ(readLine(agent), kReady);
    EXPECT_TRUE(waitForLines(*focused, {"keyboard"})) << "the agent's keyboard did not come";
    collectLines(*focused, 0.1);
    return agent;
  }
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

  GnomeSession gnome;
  AgentProcess observer;
  AgentProcess second;  // a second watching client, on the second monitor
};

// Lines: key CODE PRESSED KEYSYM UTF32 MODS (S shift, C control, A alt, L logo).
TEST_F(GnomeTest, KeysArriveAtTheirPlacesWithExactlyTheHeldModifiers) {
  AgentProcess agent = start();
  std::vector<std::string> keys =
      only(drive(agent, keyLine(56, true) + keyLine(0, true) + keyLine(0, false) +
                            keyLine(56, false) + keyLine(59, true) + keyLine(58, true) +
                            keyLine(1, true) + keyLine(1, false) + keyLine(58, false) +
                            keyLine(59, false) + keyLine(123, true) + keyLine(123, false)),
           {"key"});
  std::vector<std::string> expected = {
      "key 42 1 Shift_L 0x0 -",   "key 30 1 A 0x41 S",        "key 30 0 A 0x41 S",
      "key 42 0 Shift_L 0x0 S",   "key 29 1 Control_L 0x0 -", "key 56 1 Alt_L 0x0 C",
      "key 31 1 s 0x73 CA",       "key 31 0 s 0x73 CA",       "key 56 0 Alt_L 0x0 CA",
      "key 29 0 Control_L 0x0 C", "key 105 1 Left 0x0 -",     "key 105 0 Left 0x0 -",
  };
  EXPECT_EQ(keys, expected);
  finishWith(agent, 0);
}

// Mutter makes the keyboard at its first event, and a client takes the first
// press after that into its focus: the agent's own first key must still arrive.
TEST_F(GnomeTest, TheFirstKeyOfEachAgentArrives) {
  for (int run = 0; run < 3; run++) {
    AgentProcess agent = startAgent({}, gnomeEnvironment(gnome));
    ASSERT_EQ(readLine(agent), kReady);
    send(agent, keyLine(0, true) + keyLine(0, false));
    closeInput(agent);
    EXPECT_EQ(waitForExit(agent), 0);
    // The agent's start-up key types nothing; on a loaded machine the client
    // may get it as a key rather than take it into its focus.
    std::vector<std::string> typed;
    for (const std::string& press : presses(collectLines(observer))) {
      if (press.rfind("key 240 ", 0) != 0) typed.push_back(press);
    }
    EXPECT_EQ(typed, std::vector<std::string>{"key 30 1 a 0x61 -"}) << "agent " << run;
  }
}

TEST_F(GnomeTest, PointerMovesToRoundedPositionsKeptOnTheMonitor) {
  AgentProcess agent = start();
  std::vector<std::string> seen = pointerLines(drive(
      agent, pointerLine(100, 200, 0) + pointerLine(300.4, 400.6, 1) + pointerLine(310, 400, 1) +
                 pointerLine(310, 400, 2) + pointerLine(5, 6, 4) + pointerLine(5, 6, 0) +
                 pointerLine(150000, -150000, 0) + pointerLine(-20.7, 1e5, 0) +
                 pointerLine(1023, 767, 0) + pointerLine(0, 0, 0)));
  // Buttons: 272 left, 273 right, 274 middle. The monitor is 1024 by 768.
  std::vector<std::string> expected = {
      "motion 100 200", "motion 300 401", "button 272 1",    "motion 310 400", "button 272 0",
      "button 273 1",   "motion 5 6",     "button 273 0",    "button 274 1",   "button 274 0",
      "motion 1023 0",  "motion 0 767",   "motion 1023 767", "motion 0 0",
  };
  EXPECT_EQ(seen, expected);
  finishWith(agent, 0);
}

TEST_F(GnomeTest, PointerReachesEveryMonitorAndStopsAtTheNearestOne) {
  // Meta-0 spans (0,0) to (1024,768); Meta-1 (1024,0) to (1824,600).
  stopAll();
  startDesktop({"1024x768", "800x600"}, {"--output", "0"});
  second = startWaylandObserver(gnome.mutter, {"--output", "1"});
  ASSERT_GT(second.pid, 0);
  AgentProcess agent = start(&second);
  collectLines(observer, 0.1);
  send(agent, pointerLine(100, 100, 0) + pointerLine(1500, 300, 1) + pointerLine(1500, 300, 0) +
                  // Beyond the right edge, then below the second monitor.
                  pointerLine(5000, 100, 0) + pointerLine(1500, 700, 0) +
                  // Beyond the lower left corner of the first.
                  pointerLine(-50, 900, 0) + "{\"type\":\"sync\"}\n");
  EXPECT_EQ(readLine(agent), R"({"screens":[{"height":768,"width":1024,"x":0,"y":0},)"
                             R"({"height":600,"width":800,"x":1024,"y":0}],"type":"sync"})");
  // The clients' surface coordinates: each monitor's own, from its top left.
  EXPECT_EQ(pointerLines(collectLines(observer)),
            (std::vector<std::string>{"motion 100 100", "motion 0 767"}));
  EXPECT_EQ(pointerLines(collectLines(second)),
            (std::vector<std::string>{"motion 476 300", "button 272 1", "button 272 0",
                                      "motion 799 100", "motion 476 599"}));
  finishWith(agent, 0);
}

// The sync record comes once mutter has sent the client every event sent
// before it: mutter frozen the moment the record arrives, the client still
// gets them all, from its socket, and last the motion of nothing by which
// the sync learns that mutter's input thread has passed them on.
TEST_F(GnomeTest, SyncIsAnsweredOnlyOnceTheClientHasTheEvents) {
  AgentProcess agent = start();
  for (int round = 0; round < 20; round++) {
    int x = 10 + round;
    send(agent, "{\"type\":\"heartbeat\"}\n" + pointerLine(x, 20, 0) + keyLine(0, true) +
                    keyLine(0, false) + "{\"type\":\"sync\"}\n");
    ASSERT_EQ(readLine(agent),
              R"({"screens":[{"height":768,"width":1024,"x":0,"y":0}],"type":"sync"})");
    kill(gnome.mutter.pid, SIGSTOP);
    std::vector<std::string> seen = collectLines(observer, 0.2);
    kill(gnome.mutter.pid, SIGCONT);
    std::string motion = "motion " + std::to_string(x) + " 20";
    ASSERT_EQ(only(seen, {"motion", "key"}),
              (std::vector<std::string>{motion, "key 30 1 a 0x61 -", "key 30 0 a 0x61 -", motion}))
        << "round " << round;
  }
  finishWith(agent, 0);
}

TEST_F(GnomeTest, ScrollingSendsWholeNotchesAndCarriesTheRest) {
  AgentProcess agent = start();
  drive(agent, pointerLine(50, 50, 0));  // the pointer over the window
  // Axis 0 is vertical, positive down; 1 horizontal, positive right. A notch
  // is 40 pixels, which clients get as one discrete step of 10.
  const struct {
    std::string lines;
    std::vector<std::string> seen;
  } cases[] = {
      {wheelLine(0, 80), {"discrete 0 1", "axis 0 10", "discrete 0 1", "axis 0 10"}},
      {wheelLine(0, -40), {"discrete 0 -1", "axis 0 -10"}},
      {wheelLine(-40, 0), {"discrete 1 -1", "axis 1 -10"}},
      {wheelLine(0, 10) + wheelLine(0, 10) + wheelLine(0, 10), {}},
      {wheelLine(0, 10.9), {"discrete 0 1", "axis 0 10"}},
      {wheelLine(0, -39), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(only(drive(agent, c.lines), {"axis", "discrete"}), c.seen) << c.lines;
  }
  finishWith(agent, 0);
}

TEST_F(GnomeTest, TextInTheLayoutArrivesOnItsKeysWithoutHeldModifiers) {
  AgentProcess agent = start();
  std::vector<std::string> seen =
      presses(drive(agent, keyLine(56, true) + textLine("Hi, you!\\n\\t~") + textLine("\\r\\nok") +
                               keyLine(6, true) + keyLine(6, false) + keyLine(56, false)));
  std::vector<std::string> typed;
  for (const std::string& key : seen) {
    std::istringstream words(key);
    std::string kind, code, pressed, keysym, utf32, mods;
    words >> kind >> code >> pressed >> keysym >> utf32 >> mods;
    // The level keys pressed around a character.
    if (keysym != "Shift_L") typed.push_back(keysym + " " + mods);
  }
  std::vector<std::string> expected = {"H S", "i -", "comma -", "space -", "y -", "o -", "u -",
                                       "exclam S", "Return -", "Tab -", "asciitilde S", "Return -",
                                       "o -", "k -",
                                       // The held shift is back for the key after the text.
                                       "Z S"};
  EXPECT_EQ(typed, expected);
  finishWith(agent, 0);
}

// A character on a key the agent holds: the key is let go and pressed again,
// which types it and leaves it down until its own release.
TEST_F(GnomeTest, TextOnAHeldKeyTypesItAndLeavesItHeld) {
  AgentProcess agent = start();
  std::vector<std::string> keys =
      only(drive(agent, keyLine(0, true) + textLine("ba") + keyLine(0, false)), {"key"});
  EXPECT_EQ(keys, (std::vector<std::string>{"key 30 1 a 0x61 -", "key 48 1 b 0x62 -",
                                            "key 48 0 b 0x62 -", "key 30 0 a 0x61 -",
                                            "key 30 1 a 0x61 -", "key 30 0 a 0x61 -"}));
  finishWith(agent, 0);
}

// Caps Lock pressed by the agent locks in mutter; text right after it is
// still exact, typed on the levels the lock leaves.
TEST_F(GnomeTest, TextRightAfterCapsLockIsExact) {
  AgentProcess agent = start();
  std::string capsLock = keyLine(57, true) + keyLine(57, false);
  std::vector<std::string> typed;
  for (const std::string& key :
       presses(drive(agent, capsLock + textLine("aB1") + capsLock + textLine("aB1")))) {
    std::istringstream words(key);
    std::string kind, code, pressed, keysym;
    words >> kind >> code >> pressed >> keysym;
    if (keysym != "Shift_L" && keysym != "Caps_Lock") typed.push_back(keysym);
  }
  EXPECT_EQ(typed, (std::vector<std::string>{"a", "B", "1", "a", "B", "1"}));
  finishWith(agent, 0);
}

// Keys and text follow the layout mutter's keyboard has, which it takes from
// the system's locale service: the keymap of the seat.
TEST_F(GnomeTest, KeysAndTextFollowTheSeatsLayout) {
  stopAll();
  startDesktop({"1024x768"}, {}, "de");
  AgentProcess agent = start();
  std::vector<std::string> typed;
  for (const std::string& key :
       presses(drive(agent, keyLine(6, true) + keyLine(6, false) + textLine("zy@\u00e4\u00df")))) {
    // The level keys (Shift, AltGr) pressed around a character.
    if (key.find("_L ") == std::string::npos && key.find("Level3") == std::string::npos) {
      typed.push_back(key);
    }
  }
  // The key at the place of Z types y there; z, y, @ (AltGr and Q), a umlaut, sharp s.
  EXPECT_EQ(typed,
            (std::vector<std::string>{"key 44 1 y 0x79 -", "key 21 1 z 0x7a -", "key 44 1 y 0x79 -",
                                      "key 16 1 at 0x40 -", "key 40 1 adiaeresis 0xe4 -",
                                      "key 12 1 ssharp 0xdf -"}));
  finishWith(agent, 0);
}

// The layout record: what each key types under the seat's keymap; with two
// layouts, only what both type alike.
TEST_F(GnomeTest, LayoutTellsWhatEachKeyTypes) {
  const struct {
    std::string layout;
    std::vector<KeyTypes> keys;
  } cases[] = {
      {"de", {{6, "y", "Y"}, {16, "z", "Z"}, {41, "\u00f6", "\u00d6"}, {36, "", ""}}},
      {"us,de", {{0, "a", "A"}, {6, "", ""}, {41, "", ""}, {18, "1", "!"}}},
  };
  for (const auto& c : cases) {
    stopAll();
    startDesktop({"1024x768"}, {}, c.layout);
    AgentProcess agent = start();
    send(agent, "{\"type\":\"layout\"}\n");
    std::optional<std::string> record = readLine(agent);
    ASSERT_TRUE(record.has_value()) << c.layout;
    expectKeysType(*record, c.keys, c.layout);
    finishWith(agent, 0);
  }
}

// With two layouts the agent cannot tell which one mutter has in force: what
// both type alike is typed, anything else stops it before its chunk.
TEST_F(GnomeTest, WithSeveralLayoutsOnlyWhatAllTypeAlikeIsTyped) {
  stopAll();
  startDesktop({"1024x768"}, {}, "us,de");
  AgentProcess agent = start();
  std::vector<std::string> seen = drive(agent, textLine("ab") + textLine("az"));
  EXPECT_EQ(waitForExit(agent), 3);
  EXPECT_EQ(readError(agent), "");
  std::vector<std::string> after = collectLines(observer);
  seen.insert(seen.end(), after.begin(), after.end());
  EXPECT_EQ(presses(seen), (std::vector<std::string>{"key 30 1 a 0x61 -", "key 48 1 b 0x62 -"}));
}

// A character the layout lacks stops the agent before any of its chunk is
// typed; what came before it arrived, and nothing is left down.
TEST_F(GnomeTest, TextOutsideTheLayoutStopsWithStatus3BeforeItsChunk) {
  for (const std::string& outside : {std::string("\\u00e9"), std::string("\\ud83d\\ude00")}) {
    AgentProcess agent = start();
    std::vector<std::string> seen =
        drive(agent, keyLine(56, true) + textLine("ab") + textLine("cd" + outside + "e"));
    EXPECT_EQ(waitForExit(agent), 3) << outside;
    EXPECT_EQ(readError(agent), "");
    std::vector<std::string> after = collectLines(observer);
    seen.insert(seen.end(), after.begin(), after.end());
    std::vector<std::string> typed;
    for (const std::string& key : presses(seen)) {
      if (key.find("Shift_L") == std::string::npos) typed.push_back(key);
    }
    EXPECT_EQ(typed, (std::vector<std::string>{"key 30 1 a 0x61 -", "key 48 1 b 0x62 -"}))
        << outside;
    EXPECT_EQ(heldAfter(seen), std::set<std::string>{}) << outside;
  }
}

TEST_F(GnomeTest, EveryStopLeavesNoKeyOrButtonDown) {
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
        drive(agent, keyLine(56, true) + keyLine(0, true) + pointerLine(50, 50, 5));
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
  }
}

TEST_F(GnomeTest, LosingMutterStopsWithStatus3) {
  AgentProcess agent = start();
  drive(agent, keyLine(56, true) + pointerLine(10, 10, 1));
  stopWaylandObserver(observer);
  kill(gnome.mutter.pid, SIGKILL);
  EXPECT_EQ(waitForExit(agent, 3), 3);
  EXPECT_EQ(readAllLines(agent, 1), std::vector<std::string>{});
  EXPECT_EQ(readError(agent), "");
}

// Mutter frozen while the agent connects: SIGTERM still ends it within the
// bound, and it writes nothing, not even the ready record.
TEST_F(GnomeTest, SIGTERMWhileConnectingToAFrozenMutterEndsWithinTheBound) {
  kill(gnome.mutter.pid, SIGSTOP);
  AgentProcess agent = startAgent({}, gnomeEnvironment(gnome));
  usleep(500000);
  double signalled = now();
  kill(agent.pid, SIGTERM);
  int status = waitForExit(agent, 5);
  double took = now() - signalled;
  kill(gnome.mutter.pid, SIGCONT);
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 1.5);
  EXPECT_EQ(readAllLines(agent, 1), std::vector<std::string>{});
  EXPECT_EQ(readError(agent), "");
}

// Mutter frozen while the agent holds keys and a button: end of input still
// ends it within the bound, and once mutter runs again nothing is down.
TEST_F(GnomeTest, AStopWhileMutterIsFrozenEndsWithinTheBoundAndLeavesNothingDown) {
  AgentProcess agent = start();
  std::vector<std::string> seen = drive(agent, keyLine(56, true) + pointerLine(50, 50, 1));
  EXPECT_EQ(heldAfter(seen), (std::set<std::string>{"key 42", "button 272"}));
  kill(gnome.mutter.pid, SIGSTOP);
  double stopped = now();
  closeInput(agent);
  int status = waitForExit(agent, 5);
  double took = now() - stopped;
  kill(gnome.mutter.pid, SIGCONT);
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 1.5);
  std::vector<std::string> after = collectLines(observer, 1);
  seen.insert(seen.end(), after.begin(), after.end());
  EXPECT_EQ(heldAfter(seen), std::set<std::string>{});
}

// A session bus without mutter's remote desktop, beside a compositor that
// offers no virtual devices either: nothing can post, so status 3 and no output.
TEST_F(GnomeTest, NoRemoteDesktopOnTheBusMeansStatus3AndNothingWritten) {
  Compositor bare = startBareCompositor();
  ASSERT_GT(bare.pid, 0);
  const std::vector<std::string> environments[] = {
      {"WAYLAND_DISPLAY=" + bare.socket, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus",
       "DISPLAY"},
      // The bus is there, but the compositor named is not mutter's: no seat keymap to type with.
      {"WAYLAND_DISPLAY=" + bare.socket, "DBUS_SESSION_BUS_ADDRESS=" + gnome.mutter.busAddress,
       "DISPLAY"},
  };
  for (const std::vector<std::string>& environment : environments) {
    AgentProcess agent = startAgent({}, environment);
    EXPECT_EQ(readAllLines(agent), std::vector<std::string>{}) << environment[1];
    EXPECT_EQ(waitForExit(agent), 3) << environment[1];
    EXPECT_EQ(readError(agent), "") << environment[1];
  }
  stopCompositor(bare);
}

}  // namespace
}  // namespace hidagent::testing
