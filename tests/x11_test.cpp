// The agent posting real input to a real X server, watched by another client.
// Google Test comes before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/XKBlib.h>
#include <X11/keysym.h>
// clang-format on
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent_process.h"
#include "random_commands.h"
#include "x11_observer.h"

namespace hidagent::testing {
namespace {

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    server = startXServer();
    ASSERT_GT(server.pid, 0) << "Xvfb did not start";
    observer = startObserver(server.display);
    ASSERT_NE(observer.display, nullptr);
  }
  void TearDown() override {
    stopObserver(observer);
    stopXServer(server);
  }
  AgentProcess start() {
    // A Wayland session around the tests must not take the agent's input.
    AgentProcess agent = startAgent({}, {"DISPLAY=" + server.display, "WAYLAND_DISPLAY"});
    EXPECT_EQ(readLine(agent), "{\"ready\":true}");
    return agent;
  }
  // Sends the lines to a running agent and returns what the observer saw.
  std::vector<Seen> drive(AgentProcess& agent, const std::string& lines) {
    send(agent, lines);
    return collect(observer);
  }
  void finishWith(AgentProcess& agent, int status) {
    closeInput(agent);
    EXPECT_EQ(readAllLines(agent), std::vector<std::string>{});
    EXPECT_EQ(waitForExit(agent), status);
    EXPECT_EQ(readError(agent), "");
  }

  XServer server;
  Observer observer;
};

std::vector<Seen> only(const std::vector<Seen>& seen, std::initializer_list<int> types) {
  std::vector<Seen> out;
  for (const Seen& s : seen) {
    for (int type : types) {
      if (s.type == type) out.push_back(s);
    }
  }
  return out;
}

std::string keyLine(int code, bool down) {
  return "{\"type\":\"key\",\"code\":" + std::to_string(code) +
         ",\"down\":" + (down ? "true" : "false") + "}\n";
}

std::string pointerLine(int x, int y, int buttons) {
  return "{\"type\":\"pointer\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
         ",\"buttons\":" + std::to_string(buttons) + "}\n";
}

TEST_F(X11Test, KeysArriveAtTheirPhysicalKeycodesWithTheHeldModifiers) {
  AgentProcess agent = start();
  std::vector<Seen> keys =
      only(drive(agent, keyLine(56, true) + keyLine(0, true) + keyLine(0, false) +
                            keyLine(56, false) + keyLine(55, true) + keyLine(123, true) +
                            keyLine(123, false) + keyLine(55, false)),
           {KeyPress, KeyRelease});
  const struct {
    int type;
    unsigned keycode;
    bool shift;
  } expected[] = {
      {KeyPress, 50, false},    {KeyPress, 38, true},     {KeyRelease, 38, true},
      {KeyRelease, 50, true},   {KeyPress, 133, false},   {KeyPress, 113, false},
      {KeyRelease, 113, false}, {KeyRelease, 133, false},
  };
  ASSERT_EQ(keys.size(), std::size(expected));
  for (size_t i = 0; i < keys.size(); i++) {
    EXPECT_EQ(keys[i].type, expected[i].type) << i;
    EXPECT_EQ(keys[i].keycode, expected[i].keycode) << i;
    EXPECT_EQ((keys[i].state & ShiftMask) != 0, expected[i].shift) << i;
  }
  EXPECT_NE(keys[5].state & Mod4Mask, 0u) << "the command key arrives as the super modifier";
  finishWith(agent, 0);
}

TEST_F(X11Test, ButtonsPressWhereTheCommandPutThePointer) {
  AgentProcess agent = start();
  std::vector<Seen> seen =
      drive(agent, pointerLine(100, 200, 0) + pointerLine(300, 400, 1) + pointerLine(310, 400, 1) +
                       pointerLine(310, 400, 2) + pointerLine(5, 6, 4) + pointerLine(5, 6, 0) +
                       pointerLine(150000, -150000, 0));
  std::vector<Seen> buttons = only(seen, {ButtonPress, ButtonRelease});
  const struct {
    int type;
    unsigned button;
    int x, y;
  } expected[] = {
      {ButtonPress, 1, 300, 400}, {ButtonRelease, 1, 310, 400}, {ButtonPress, 3, 310, 400},
      {ButtonRelease, 3, 5, 6},   {ButtonPress, 2, 5, 6},       {ButtonRelease, 2, 5, 6},
  };
  ASSERT_EQ(buttons.size(), std::size(expected));
  for (size_t i = 0; i < buttons.size(); i++) {
    EXPECT_EQ(buttons[i].type, expected[i].type) << i;
    EXPECT_EQ(buttons[i].button, expected[i].button) << i;
    EXPECT_EQ(buttons[i].x, expected[i].x) << i;
    EXPECT_EQ(buttons[i].y, expected[i].y) << i;
  }
  std::vector<Seen> motion = only(seen, {MotionNotify});
  ASSERT_FALSE(motion.empty());
  EXPECT_EQ(motion.front().x, 100);
  EXPECT_EQ(motion.front().y, 200);
  EXPECT_EQ(motion.back().x, 1023) << "a far position stops at the screen's edge";
  EXPECT_EQ(motion.back().y, 0);
  finishWith(agent, 0);
}

TEST_F(X11Test, ScrollingBecomesWheelClicksThatAddUp) {
  AgentProcess agent = start();
  const struct {
    std::string lines;
    std::vector<unsigned> buttons;  // X wheel buttons pressed, in order
  } cases[] = {
      {"{\"type\":\"wheel\",\"x\":0,\"y\":120}\n", {5, 5, 5}},
      {"{\"type\":\"wheel\",\"x\":0,\"y\":-40}\n", {4}},
      {"{\"type\":\"wheel\",\"x\":-80,\"y\":0}\n", {6, 6}},
      {"{\"type\":\"wheel\",\"x\":45,\"y\":0}\n", {7}},
      {std::string(4, ' ') +
           "{\"type\":\"wheel\",\"x\":0,\"y\":10}\n{\"type\":\"wheel\",\"x\":0,\"y\":10}\n"
           "{\"type\":\"wheel\",\"x\":0,\"y\":10}\n{\"type\":\"wheel\",\"x\":0,\"y\":10.9}\n",
       {5}},
  };
  for (const auto& c : cases) {
    std::vector<unsigned> pressed;
    for (const Seen& s : only(drive(agent, c.lines), {ButtonPress})) pressed.push_back(s.button);
    EXPECT_EQ(pressed, c.buttons) << c.lines;
  }
  finishWith(agent, 0);
}

TEST_F(X11Test, TextArrivesAsItsCharactersUnderAnotherLayout) {
  ASSERT_EQ(system(("setxkbmap -display " + server.display + " de").c_str()), 0);
  std::vector<KeySym> before = keymap(observer.display);
  AgentProcess agent = start();
  // "zy" swap places on a German keyboard; the rest is not on its keys without modifiers.
  std::vector<Seen> presses = only(
      drive(agent, "{\"type\":\"text\",\"text\":\"zyA\\u00e4@\\u20ac\\ud83d\\ude00\\n\\tzz\"}\n"),
      {KeyPress});
  std::vector<KeySym> typed;
  for (const Seen& s : presses) typed.push_back(s.keysym);
  std::vector<KeySym> expected = {XK_z,      XK_y,      XK_A,   XK_adiaeresis, XK_at, 0x10020ac,
                                  0x101f600, XK_Return, XK_Tab, XK_z,          XK_z};
  EXPECT_EQ(typed, expected);
  // A key under the Z position types what that layout puts there.
  std::vector<Seen> key = only(drive(agent, keyLine(6, true) + keyLine(6, false)), {KeyPress});
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(key[0].keysym, XK_y);
  finishWith(agent, 0);
  EXPECT_EQ(keymap(observer.display), before) << "every borrowed keycode is restored";
}

TEST_F(X11Test, EveryStopLeavesAllKeysAndButtonsUp) {
  const struct {
    const char* name;
    std::string last;  // sent after keys and a button are held; empty: end of input
    int signal;
    int status;
  } cases[] = {
      {"end of input", "", 0, 0},
      {"SIGTERM", "", SIGTERM, 0},
      {"a bad line", "{\"type\":\"key\",\"code\":300,\"down\":true}\n", 0, 2},
  };
  for (const auto& c : cases) {
    AgentProcess agent = start();
    drive(agent, keyLine(56, true) + keyLine(0, true) + pointerLine(50, 50, 5) +
                     "{\"type\":\"text\",\"text\":\"\\u00e9\"}\n");
    EXPECT_TRUE(anyKeyDown(observer.display)) << c.name;
    EXPECT_TRUE(anyButtonDown(observer.display)) << c.name;
    if (c.signal) kill(agent.pid, c.signal);
    send(agent, c.last);
    closeInput(agent);
    EXPECT_EQ(waitForExit(agent), c.status) << c.name;
    XSync(observer.display, False);
    EXPECT_FALSE(anyKeyDown(observer.display)) << c.name;
    EXPECT_FALSE(anyButtonDown(observer.display)) << c.name;
  }
}

TEST_F(X11Test, SIGTERMAtRandomMomentsLeavesNothingHeldOrBorrowed) {
  std::vector<KeySym> before = keymap(observer.display);
  for (unsigned seed = 1; seed <= 4; seed++) {
    std::mt19937 rng(seed);
    std::vector<std::string> lines = randomCommands(rng, 200);
    size_t stopAt = 20 + rng() % (lines.size() - 20);
    AgentProcess agent = start();
    for (size_t i = 0; i < stopAt; i++) send(agent, lines[i]);
    usleep(rng() % 20000);
    kill(agent.pid, SIGTERM);
    for (size_t i = stopAt; i < lines.size(); i++) send(agent, lines[i]);
    EXPECT_EQ(waitForExit(agent), 0) << "seed " << seed;
    XSync(observer.display, False);
    EXPECT_FALSE(anyKeyDown(observer.display)) << "seed " << seed;
    EXPECT_FALSE(anyButtonDown(observer.display)) << "seed " << seed;
    EXPECT_EQ(keymap(observer.display), before) << "seed " << seed;
  }
}

TEST_F(X11Test, AMissedHeartbeatLetsGoOfHeldInput) {
  AgentProcess agent = start();
  drive(agent, keyLine(59, true) + pointerLine(10, 10, 2));
  EXPECT_TRUE(anyKeyDown(observer.display));
  EXPECT_EQ(waitForExit(agent, 8), 4);
  XSync(observer.display, False);
  EXPECT_FALSE(anyKeyDown(observer.display));
  EXPECT_FALSE(anyButtonDown(observer.display));
}

TEST_F(X11Test, AsciiInputKeepsThePlainLayout) {
  ASSERT_EQ(system(("setxkbmap -display " + server.display + " us,ru -option ''").c_str()), 0);
  AgentProcess agent = start();
  send(agent, "{\"type\":\"asciiInput\"}\n");
  collect(observer, 0.2);
  XkbStateRec state;
  XkbGetState(observer.display, XkbUseCoreKbd, &state);
  EXPECT_EQ(state.group, 0);
  finishWith(agent, 0);
}

// A frozen server cannot hold a stop: the agent ends within its bound, and the
// releases and keymap restores it sent first reach the server when it wakes.
TEST_F(X11Test, AStoppedServerCannotHoldTheStop) {
  std::vector<KeySym> before = keymap(observer.display);
  const struct {
    const char* name;
    int signal;
    bool heartbeat;  // keep the watchdog satisfied
    int status;
  } cases[] = {
      {"end of input", 0, true, 0},
      {"SIGTERM", SIGTERM, true, 0},
      {"missed heartbeat", 0, false, 4},
  };
  for (const auto& c : cases) {
    AgentProcess agent = start();
    drive(agent,
          keyLine(56, true) + pointerLine(20, 20, 1) + "{\"type\":\"text\",\"text\":\"\u4e2d\"}\n");
    EXPECT_TRUE(anyKeyDown(observer.display)) << c.name;
    kill(server.pid, SIGSTOP);
    if (c.heartbeat) send(agent, "{\"type\":\"heartbeat\"}\n");
    if (c.signal) kill(agent.pid, c.signal);
    if (c.heartbeat && !c.signal) closeInput(agent);
    // The watchdog needs up to 5 s to notice; the stop itself at most about 1 s.
    EXPECT_EQ(waitForExit(agent, c.heartbeat ? 2 : 7), c.status) << c.name;
    kill(server.pid, SIGCONT);
    collect(observer);  // the server now reads what the agent left in its connection
    EXPECT_FALSE(anyKeyDown(observer.display)) << c.name;
    EXPECT_FALSE(anyButtonDown(observer.display)) << c.name;
    EXPECT_EQ(keymap(observer.display), before) << c.name;
  }
}

TEST_F(X11Test, LosingTheServerStopsWithStatus3) {
  AgentProcess agent = start();
  drive(agent, keyLine(56, true));
  stopObserver(observer);
  kill(server.pid, SIGKILL);
  EXPECT_EQ(waitForExit(agent, 3), 3);
  EXPECT_EQ(readAllLines(agent, 1), std::vector<std::string>{});
  EXPECT_EQ(readError(agent), "");
  waitpid(server.pid, nullptr, 0);
  server.pid = -1;
}

TEST(X11StartTest, NoDisplayMeansStatus3AndNothingWritten) {
  for (const std::vector<std::string>& environment :
       {std::vector<std::string>{"DISPLAY"}, {"DISPLAY="}, {"DISPLAY=:12345"}}) {
    std::vector<std::string> noWayland = environment;
    noWayland.push_back("WAYLAND_DISPLAY");
    AgentProcess agent = startAgent({}, noWayland);
    EXPECT_EQ(readAllLines(agent), std::vector<std::string>{}) << environment[0];
    EXPECT_EQ(waitForExit(agent), 3) << environment[0];
    EXPECT_EQ(readError(agent), "") << environment[0];
  }
}

}  // namespace
}  // namespace hidagent::testing
