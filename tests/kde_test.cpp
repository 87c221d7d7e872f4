// The agent posting real input to a private headless KWin through its fake
// input protocol, watched by the tests' own client (wayland_observer.cpp) on
// each output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent_process.h"
#include "command_lines.h"
#include "layout_record.h"
#include "wayland_session.h"

namespace hidagent::testing {
namespace {

const char kReady[] = "{\"ready\":true}";

std::string wheelLine(double x, double y) {
  char line[96];
  std::snprintf(line, sizeof line, "{\"type\":\"wheel\",\"x\":%g,\"y\":%g}\n", x, y);
  return line;
}

std::string textLine(const std::string& text) {
  return "{\"type\":\"text\",\"text\":\"" + text + "\"}\n";
}

std::vector<std::string> only(const std::vector<std::string>& lines, const std::string& kind) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.rfind(kind + " ", 0) == 0) out.push_back(line);
  }
  return out;
}

// The characters of the key presses among `lines`, as the client's keymap gives them.
std::vector<std::string> typed(const std::vector<std::string>& lines) {
  std::vector<std::string> points;
  for (const std::string& line : only(lines, "key")) {
    std::istringstream words(line);
    std::string kind, code, keysym, point;
    int pressed;
    words >> kind >> code >> pressed >> keysym >> point;
    if (pressed == 1 && point != "0x0") points.push_back(point);
  }
  return points;
}

std::optional<std::string> fileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream all;
  all << file.rdbuf();
  return all.str();
}

KwinSettings twoOutputs() {
  KwinSettings settings;
  settings.outputs = 2;
  return settings;
}

KwinSettings withKxkbrc(const std::optional<std::string>& kxkbrc) {
  KwinSettings settings;
  settings.kxkbrc = kxkbrc;
  return settings;
}

class KdeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/kwin_wayland")) {
      GTEST_SKIP() << "kwin_wayland is not installed; scripts/install-deps installs it";
    }
  }
  void TearDown() override { stopAll(); }
  // KWin with one watching client per output.
  void startDesktop(const KwinSettings& settings = {}) {
    kwin = startKwin(settings);
    ASSERT_GT(kwin.pid, 0) << "kwin did not start";
    for (int i = 0; i < settings.outputs; i++) {
      observers.push_back(startWaylandObserver(kwin, {"--output", std::to_string(i)}));
      ASSERT_GT(observers.back().pid, 0) << "the observer's window was not mapped";
      // KWin's seat has its keyboard from the start.
      ASSERT_TRUE(waitForLines(observers.back(), {"keyboard"}));
    }
  }
  void stopAll() {
    for (AgentProcess& observer : observers) stopWaylandObserver(observer);
    observers.clear();
    stopCompositor(kwin);
  }
  AgentProcess start() {
    AgentProcess agent = startAgent({}, compositorEnvironment(kwin));
    EXPECT_EQ(readLine(agent), kReady);
    // The seat has a pointer once the agent's fake input device exists; the
    // pointer entering a window is not input under test.
    for (AgentProcess& observer : observers) {
      EXPECT_TRUE(waitForLines(observer, {"pointer"})) << "the agent's device did not come";
      collectLines(observer, 0.2);
    }
    return agent;
  }
  // Sends the lines to a running agent and returns what the first client saw.
  std::vector<std::string> drive(AgentProcess& agent, const std::string& lines, size_t client = 0) {
    send(agent, lines);
    return collectLines(observers[client]);
  }
  void finishWith(AgentProcess& agent, int status) {
    closeInput(agent);
    EXPECT_EQ(readAllLines(agent), std::vector<std::string>{});
    EXPECT_EQ(waitForExit(agent), status);
    EXPECT_EQ(readError(agent), "");
  }
  std::string kxkbrc() const { return kwin.configHome + "/kxkbrc"; }

  Compositor kwin;
  std::vector<AgentProcess> observers;
};

TEST_F(KdeTest, KeysArriveAtTheirPlacesWithTheModifiersOfTheHeldKeys) {
  startDesktop();
  AgentProcess agent = start();
  const struct {
    std::string lines;
    std::vector<std::string> seen;
  } cases[] = {
      {keyLine(56, true) + keyLine(0, true) + keyLine(0, false) + keyLine(56, false),
       {"key 42 1 Shift_L 0x0 -", "key 30 1 A 0x41 S", "key 30 0 A 0x41 S",
        "key 42 0 Shift_L 0x0 S"}},
      {keyLine(59, true) + keyLine(123, true) + keyLine(123, false) + keyLine(59, false),
       {"key 29 1 Control_L 0x0 -", "key 105 1 Left 0x0 C", "key 105 0 Left 0x0 C",
        "key 29 0 Control_L 0x0 C"}},
      {keyLine(18, true) + keyLine(18, false) + keyLine(36, true) + keyLine(36, false),
       {"key 2 1 1 0x31 -", "key 2 0 1 0x31 -", "key 28 1 Return 0xd -", "key 28 0 Return 0xd -"}},
  };
  for (const auto& c : cases) EXPECT_EQ(only(drive(agent, c.lines), "key"), c.seen) << c.lines;
  finishWith(agent, 0);
}

TEST_F(KdeTest, PointerLandsExactlyOnEachOutputAndStopsAtTheDesktopsEdge) {
  startDesktop(twoOutputs());
  AgentProcess agent = start();
  const struct {
    double x, y;
    size_t client;
    std::string seen;
  } cases[] = {
      {100, 200, 0, "motion 100 200"}, {1500.4, 300, 1, "motion 476 300"},
      {1023.6, 10, 1, "motion 0 10"},  {1023.4, 767, 0, "motion 1023 767"},
      {5000, -30, 1, "motion 1023 0"}, {-10, 900, 0, "motion 0 767"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen =
        only(drive(agent, pointerLine(c.x, c.y, 0), c.client), "motion");
    EXPECT_EQ(seen, std::vector<std::string>{c.seen}) << c.x << "," << c.y;
  }
  finishWith(agent, 0);
}

TEST_F(KdeTest, ButtonsPressWhereThePointerIsAndTheWheelScrollsWholeNotches) {
  startDesktop();
  AgentProcess agent = start();
  drive(agent, pointerLine(50, 60, 0));
  EXPECT_EQ(only(drive(agent, pointerLine(70, 80, 1) + pointerLine(70, 80, 0)), "button"),
            (std::vector<std::string>{"button 272 1", "button 272 0"}));
  EXPECT_EQ(only(drive(agent, pointerLine(70, 80, 2) + pointerLine(70, 80, 0)), "button"),
            (std::vector<std::string>{"button 273 1", "button 273 0"}));
  // Axis 0 is vertical, positive down; 1 horizontal, positive right. A
  // notch is 40 pixels and 15 of KWin's units; remainders are carried.
  const struct {
    std::string lines;
    std::vector<std::string> seen;
  } cases[] = {
      {wheelLine(0, 120), {"axis 0 45"}},
      {wheelLine(0, -40), {"axis 0 -15"}},
      {wheelLine(-80, 0), {"axis 1 -30"}},
      {wheelLine(0, 10), {}},
      {wheelLine(0, 10) + wheelLine(0, 10) + wheelLine(0, 10), {"axis 0 15"}},
  };
  for (const auto& c : cases) EXPECT_EQ(only(drive(agent, c.lines), "axis"), c.seen) << c.lines;
  finishWith(agent, 0);
}

TEST_F(KdeTest, SyncComesAfterTheEventsWithEveryOutput) {
  startDesktop(twoOutputs());
  AgentProcess agent = start();
  std::string taps;
  for (int i = 0; i < 200; i++) taps += keyLine(0, true) + keyLine(0, false);
  send(agent, taps + "{\"type\":\"sync\"}\n");
  EXPECT_EQ(readLine(agent),
            "{\"screens\":[{\"height\":768,\"width\":1024,\"x\":0,\"y\":0},"
            "{\"height\":768,\"width\":1024,\"x\":1024,\"y\":0}],\"type\":\"sync\"}");
  // By the sync record KWin has handed every key on, to the window mapped last.
  EXPECT_EQ(only(collectLines(observers[1], 0.2), "key").size(), 400u);
  finishWith(agent, 0);
}

TEST_F(KdeTest, TextArrivesExactlyInAndOutsideTheLayoutAndTheLayoutComesBack) {
  const std::string userKxkbrc = "[Layout]\nLayoutList=us,de\nUse=true\n\n[Other]\nKept=1\n";
  const struct {
    const char* name;
    std::optional<std::string> kxkbrc;
    std::string text;  // as JSON
    std::vector<std::string> typed;
    bool layoutChanges;
    int selected;  // the user's layout KWin has selected
  } cases[] = {
      {"in the layout",
       std::nullopt,
       "Hi, 5!\\n\\t",
       {"0x48", "0x69", "0x2c", "0x20", "0x35", "0x21", "0xd", "0x9"},
       false,
       0},
      {"outside it",
       std::nullopt,
       "\\u00fc\\u20ac\\ud83d\\ude00\\u4e2d a",
       {"0xfc", "0x20ac", "0x1f600", "0x4e2d", "0x20", "0x61"},
       true,
       0},
      {"in a layout not selected",
       userKxkbrc,
       "\\u00fcber",
       {"0xfc", "0x62", "0x65", "0x72"},
       true,
       0},
      {"in the layout selected",
       userKxkbrc,
       "\\u00fcber",
       {"0xfc", "0x62", "0x65", "0x72"},
       false,
       1},
      {"longer than a chunk",
       std::nullopt,
       "\\u00e0\\u00e1\\u00e2\\u00e3\\u00e4\\u00e5\\u00e6\\u00e7\\u00e8\\u00e9\\u00ea\\u00eb"
       "\\u00ec\\u00ed\\u00ee\\u00ef\\u00f0\\u00f1\\u00f2\\u00f3\\u00f4\\u00f5",
       {"0xe0", "0xe1", "0xe2", "0xe3", "0xe4", "0xe5", "0xe6", "0xe7", "0xe8", "0xe9", "0xea",
        "0xeb", "0xec", "0xed", "0xee", "0xef", "0xf0", "0xf1", "0xf2", "0xf3", "0xf4", "0xf5"},
       true,
       0},
  };
  for (const auto& c : cases) {
    startDesktop(withKxkbrc(c.kxkbrc));
    if (c.selected != 0) {
      AgentProcess select = startProcess(
          "/usr/bin/dbus-send",
          {"--session", "--print-reply", "--dest=org.kde.keyboard", "/Layouts",
           "org.kde.KeyboardLayouts.setLayout", "uint32:" + std::to_string(c.selected)},
          {"DBUS_SESSION_BUS_ADDRESS=" + kwin.busAddress});
      ASSERT_EQ(waitForExit(select), 0) << c.name;
    }
    // KDE keeps its configuration private; so does the file put back.
    if (c.kxkbrc)
      std::filesystem::permissions(
          kxkbrc(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    AgentProcess agent = start();
    std::vector<std::string> seen = drive(agent, textLine(c.text));
    EXPECT_EQ(typed(seen), c.typed) << c.name;
    if (c.kxkbrc) {
      EXPECT_EQ(std::filesystem::status(kxkbrc()).permissions(),
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
          << c.name;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "keymap") > 0, c.layoutChanges) << c.name;
    EXPECT_EQ(fileText(kxkbrc()), c.kxkbrc) << c.name;
    EXPECT_FALSE(std::filesystem::exists(kwin.configHome + "/xkb/symbols")) << c.name;
    // The user's layout is back: a key types what it did before.
    EXPECT_EQ(typed(drive(agent, keyLine(0, true) + keyLine(0, false))),
              std::vector<std::string>{"0x61"})
        << c.name;
    finishWith(agent, 0);
    stopAll();
  }
}

// The layout record: what each key types in the user's layout KWin has
// selected, also while the agent's own layout for text is in force.
TEST_F(KdeTest, LayoutTellsWhatEachKeyTypesInTheSelectedLayout) {
  const struct {
    const char* name;
    std::string kxkbrc;
    std::string before;  // lines sent first
    std::vector<KeyTypes> keys;
  } cases[] = {
      {"de",
       "[Layout]\nLayoutList=de\nUse=true\n",
       "",
       {{6, "y", "Y"}, {16, "z", "Z"}, {36, "", ""}}},
      {"us,de, the first selected",
       "[Layout]\nLayoutList=us,de\nUse=true\n",
       "",
       {{6, "z", "Z"}, {41, ";", ":"}}},
      {"de after text outside it",
       "[Layout]\nLayoutList=de\nUse=true\n",
       "{\"type\":\"text\",\"text\":\"\\u4e2d\"}\n",
       {{6, "y", "Y"}, {41, "\u00f6", "\u00d6"}}},
  };
  for (const auto& c : cases) {
    stopAll();
    startDesktop(withKxkbrc(c.kxkbrc));
    AgentProcess agent = start();
    send(agent, c.before + "{\"type\":\"layout\"}\n");
    std::optional<std::string> record = readLine(agent);
    ASSERT_TRUE(record.has_value()) << c.name;
    expectKeysType(*record, c.keys, c.name);
    finishWith(agent, 0);
  }
}

TEST_F(KdeTest, TextIsTypedWithoutTheHeldModifiersWhichAreHeldAgainAfterIt) {
  startDesktop();
  AgentProcess agent = start();
  std::vector<std::string> seen =
      drive(agent, keyLine(56, true) + textLine("ab") + keyLine(1, true) + keyLine(1, false) +
                       keyLine(56, false));
  EXPECT_EQ(
      only(seen, "key"),
      (std::vector<std::string>{"key 42 1 Shift_L 0x0 -", "key 42 0 Shift_L 0x0 S",
                                "key 30 1 a 0x61 -", "key 30 0 a 0x61 -", "key 48 1 b 0x62 -",
                                "key 48 0 b 0x62 -", "key 42 1 Shift_L 0x0 -", "key 31 1 S 0x53 S",
                                "key 31 0 S 0x53 S", "key 42 0 Shift_L 0x0 S"}));
  finishWith(agent, 0);
}

TEST_F(KdeTest, TextLeavesAHeldKeyHeldAndTypesItsCharacterElsewhere) {
  startDesktop();
  AgentProcess agent = start();
  drive(agent, keyLine(0, true));  // A, held
  std::vector<std::string> seen = drive(agent, textLine("a"));
  EXPECT_EQ(typed(seen), std::vector<std::string>{"0x61"});
  // Not on the held key, which a press and release there would have let go.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "key 30 0 a 0x61 -"), 0);
  EXPECT_EQ(only(drive(agent, keyLine(0, false)), "key"),
            std::vector<std::string>{"key 30 0 a 0x61 -"});
  finishWith(agent, 0);
}

TEST_F(KdeTest, TextIsExactWhileCapsLockIsLockedByTheAgentsKey) {
  startDesktop();
  AgentProcess agent = start();
  std::vector<std::string> seen =
      drive(agent, keyLine(57, true) + keyLine(57, false) + textLine("aB") + keyLine(0, true) +
                       keyLine(0, false));
  // The text as written; the key after it as Caps Lock makes it.
  EXPECT_EQ(typed(seen), (std::vector<std::string>{"0x61", "0x42", "0x41"}));
  drive(agent, keyLine(57, true) + keyLine(57, false));
  finishWith(agent, 0);
}

TEST_F(KdeTest, TextOutsideTheLayoutWithNoRouteStopsWith3BeforeAnyOfItsChunk) {
  const struct {
    const char* name;
    bool xkbFolder;  // KWin reads layouts of the user's own only from a folder there at its start
    bool bus;        // the agent asks KWin for a layout on the session bus
  } cases[] = {
      {"no XKB folder as KWin started", false, true},
      {"no session bus", true, false},
  };
  for (const auto& c : cases) {
    KwinSettings settings;
    settings.xkbFolder = c.xkbFolder;
    startDesktop(settings);
    std::vector<std::string> environment = compositorEnvironment(kwin);
    if (!c.bus)
      environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + kwin.directory + "/none");
    AgentProcess agent = startAgent({}, environment);
    EXPECT_EQ(readLine(agent), kReady);
    std::vector<std::string> seen = drive(agent, textLine("ab\\u4e2d"));
    EXPECT_EQ(waitForExit(agent), 3) << c.name;
    seen.push_back("");
    std::vector<std::string> after = collectLines(observers[0]);
    seen.insert(seen.end(), after.begin(), after.end());
    EXPECT_EQ(typed(seen), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(readError(agent), "") << c.name;
    EXPECT_FALSE(std::filesystem::exists(kxkbrc())) << c.name;
    EXPECT_EQ(std::filesystem::exists(kwin.configHome + "/xkb"), c.xkbFolder) << c.name;
    stopAll();
  }
}

TEST_F(KdeTest, EveryStopReleasesEverythingAndPutsTheLayoutBack) {
  const std::string userKxkbrc = "[Layout]\nLayoutList=us\n";
  const struct {
    const char* name;
    std::string last;  // sent after keys, a button and text are held; empty: end of input
    int signal;
    bool killKwin;
    int status;
  } cases[] = {
      {"end of input", "", 0, false, 0},
      {"SIGTERM", "", SIGTERM, false, 0},
      {"a bad line right after text outside the layout",
       textLine("\\u20ac") + "{\"type\":\"key\",\"code\":300,\"down\":true}\n", 0, false, 2},
      {"a missed heartbeat", "", 0, false, 4},
      {"KWin gone", "", 0, true, 3},
  };
  for (const auto& c : cases) {
    startDesktop(withKxkbrc(userKxkbrc));
    AgentProcess agent = start();
    std::vector<std::string> seen = drive(
        agent, keyLine(56, true) + keyLine(0, true) + pointerLine(50, 50, 5) + textLine("\\u00e9"));
    EXPECT_EQ(heldAfter(seen),
              (std::set<std::string>{"key 42", "key 30", "button 272", "button 274"}))
        << c.name;
    if (c.signal) kill(agent.pid, c.signal);
    if (c.killKwin) {
      kill(kwin.pid, SIGKILL);
      waitpid(kwin.pid, nullptr, 0);
      kwin.pid = -1;
    }
    send(agent, c.last);
    if (c.status != 4) closeInput(agent);
    EXPECT_EQ(waitForExit(agent, 10), c.status) << c.name;
    EXPECT_EQ(readError(agent), "") << c.name;
    EXPECT_EQ(fileText(kxkbrc()), userKxkbrc) << c.name;
    if (!c.killKwin) {
      std::vector<std::string> after = collectLines(observers[0]);
      seen.insert(seen.end(), after.begin(), after.end());
      EXPECT_EQ(heldAfter(seen), std::set<std::string>{}) << c.name;
    }
    stopAll();
  }
}

// A stop in the middle of a long text outside the layout, while the agent's
// layout is in force (it is, but for a moment at every quarter second).
TEST_F(KdeTest, AStopWhileTypingOutsideTheLayoutPutsTheLayoutBack) {
  const std::string userKxkbrc = "[Layout]\nLayoutList=us\n";
  const struct {
    const char* name;
    bool killKwin;
    int status;
  } cases[] = {{"SIGTERM", false, 0}, {"KWin gone", true, 3}};
  std::string text;
  for (int i = 0; i < 500; i++) text += "\\u00e9";
  std::string texts;
  for (int i = 0; i < 40; i++) texts += textLine(text);
  for (const auto& c : cases) {
    startDesktop(withKxkbrc(userKxkbrc));
    AgentProcess agent = start();
    send(agent, texts);
    usleep(1000000);
    ASSERT_TRUE(running(agent)) << c.name << ": the text ended too soon to test a stop within it";
    if (c.killKwin) {
      kill(kwin.pid, SIGKILL);
      waitpid(kwin.pid, nullptr, 0);
      kwin.pid = -1;
    } else {
      kill(agent.pid, SIGTERM);
    }
    EXPECT_EQ(waitForExit(agent), c.status) << c.name;
    EXPECT_EQ(readError(agent), "") << c.name;
    EXPECT_EQ(fileText(kxkbrc()), userKxkbrc) << c.name;
    EXPECT_FALSE(std::filesystem::exists(kwin.configHome + "/xkb/symbols/hidagent")) << c.name;
    stopAll();
  }
}

TEST_F(KdeTest, OnlyAnAgentKWinLetsInGetsFakeInput) {
  for (bool desktopFile : {false, true}) {
    KwinSettings settings;
    settings.permitted = false;
    kwin = startKwin(settings);
    ASSERT_GT(kwin.pid, 0);
    if (desktopFile) {
      // The desktop file `make install` writes, naming this agent.
      std::string text = fileText(HIDAGENT_DESKTOP_TEMPLATE).value_or("");
      size_t exec = text.find("@HIDAGENT_EXEC@");
      ASSERT_NE(exec, std::string::npos);
      text.replace(exec, 15, std::filesystem::canonical(HIDAGENT_BINARY).string());
      std::ofstream(kwin.directory + "/data/applications/hidagent.desktop") << text;
    }
    AgentProcess agent = startAgent({}, compositorEnvironment(kwin));
    if (desktopFile) {
      EXPECT_EQ(readLine(agent), kReady);
      finishWith(agent, 0);
    } else {
      // Refused, and with no X display to fall back to: status 3, nothing written.
      EXPECT_EQ(waitForExit(agent), 3);
      EXPECT_EQ(readAllLines(agent, 1), std::vector<std::string>{});
      EXPECT_EQ(readError(agent), "");
    }
    stopAll();
  }
}

}  // namespace
}  // namespace hidagent::testing
