// The agent posting real input into the tests' own fullscreen window, which
// reports every message it gets (receiver.cpp). Keys go by position under the
// US layout; Windows derives the modifiers and double clicks itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../command_lines.h"
#include "../layout_record.h"
#include "process.h"

namespace hidagent::testing {
namespace {

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

bool startsWith(const std::string& line, const std::string& prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

class WindowsEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startReceiver({}); }
  static void startReceiver(const std::vector<std::string>& args) {
    receiver = new Process(startProcess(builtProgram("hidagent_receiver.exe"), args));
    // Messages of the window's showing may come first.
    std::optional<std::string> ready;
    startLines.clear();
    do {
      ready = readLine(*receiver, 30);
      ASSERT_FALSE(ready && startsWith(*ready, "not in front")) << "the receiver is " << *ready;
      if (ready) startLines.push_back(*ready);
    } while (ready && !startsWith(*ready, "ready "));
    ASSERT_TRUE(ready) << "the receiver did not start";
    std::vector<std::string> parts = words(*ready);
    left = std::stoi(parts[1]);
    top = std::stoi(parts[2]);
    width = std::stoi(parts[3]);
    height = std::stoi(parts[4]);
  }
  static void TearDownTestSuite() {
    kill(*receiver);
    delete receiver;
  }

  void SetUp() override {
    // Keys go to the window in front; a console or another program there would take them.
    DWORD owner = 0;
    HWND front = GetForegroundWindow();
    GetWindowThreadProcessId(front, &owner);
    char title[256] = "";
    if (front != nullptr) GetWindowTextA(front, title, sizeof title);
    ASSERT_EQ(owner, receiver->id) << "the receiver is not in front: \"" << title << "\" is";
    drain();
    agent = startAgent({});
    ASSERT_EQ(readLine(agent, 30), "{\"ready\":true}");
  }
  void TearDown() override {
    closeInput(agent);
    EXPECT_EQ(waitForExit(agent), 0);
    // Nothing is left down by any test.
    for (int key : {VK_SHIFT, VK_CONTROL, VK_MENU, int{'A'}, VK_LBUTTON, VK_RBUTTON, VK_MBUTTON}) {
      EXPECT_FALSE(GetAsyncKeyState(key) & 0x8000) << "key " << key;
    }
  }

  // The receiver's lines that have arrived and nothing more.
  static void drain() {
    while (readLine(*receiver, 0.05)) {
    }
  }

  // The receiver's lines, moves left out unless asked for, up to and
  // including the first that starts with `last`; empty when it never comes.
  static std::vector<std::string> linesUntil(const std::string& last, bool withMoves = false) {
    std::vector<std::string> lines;
    for (;;) {
      std::optional<std::string> line = readLine(*receiver, 10);
      if (!line) return {};
      if (!withMoves && startsWith(*line, "move ")) continue;
      lines.push_back(*line);
      if (startsWith(*line, last)) return lines;
    }
  }

  // Moves the pointer to (x, y) and waits until the receiver has seen it
  // land on (landX, landY): the system merges moves queued together, so each
  // must land before the next. A pointer already there is moved off it first,
  // or no move would come.
  void moveTo(int x, int y, int landX, int landY) {
    POINT now;
    if (GetCursorPos(&now) && now.x == landX && now.y == landY) {
      int offX = landX > left ? landX - 1 : landX + 1;
      moveTo(offX, landY, offX, landY);
    }
    send(agent, pointerLine(x, y, 0));
    std::string expected = std::to_string(landX) + " " + std::to_string(landY);
    EXPECT_FALSE(linesUntil("move " + expected + " ", true).empty())
        << "(" << x << ", " << y << ") never reached " << expected;
  }
  void moveTo(int x, int y) { moveTo(x, y, x, y); }

  // Waits, with a heartbeat first so the agent keeps running through long tests.
  void pause(DWORD milliseconds) {
    send(agent, "{\"type\":\"heartbeat\"}\n");
    Sleep(milliseconds);
  }

  static Process* receiver;
  static std::vector<std::string> startLines;  // the receiver's lines up to its ready line
  static int left, top, width, height;
  Process agent;
};

Process* WindowsEndToEndTest::receiver;
std::vector<std::string> WindowsEndToEndTest::startLines;
int WindowsEndToEndTest::left;
int WindowsEndToEndTest::top;
int WindowsEndToEndTest::width;
int WindowsEndToEndTest::height;

TEST_F(WindowsEndToEndTest, KeysArriveAsTheKeysAtTheirPlaceUnderTheUSLayout) {
  const struct {
    int code;
    const char* down;   // virtual key, scan code, extended
    const char* chars;  // the WM_CHAR units it types, if any
  } cases[] = {
      {0, "65 30 0", "char 97"},    // A
      {18, "49 2 0", "char 49"},    // 1
      {27, "189 12 0", "char 45"},  // -
      {33, "219 26 0", "char 91"},  // [
      {41, "186 39 0", "char 59"},  // ;
      {50, "192 41 0", "char 96"},  // `
      {49, "32 57 0", "char 32"},   // space
      {36, "13 28 0", "char 13"},   // Return
      {48, "9 15 0", "char 9"},     // Tab
      {51, "8 14 0", "char 8"},     // Backspace
      {53, "27 1 0", "char 27"},    // Escape
      {122, "112 59 0", nullptr},   // F1
      {111, "123 88 0", nullptr},   // F12
      {123, "37 75 1", nullptr},    // left arrow
      {126, "38 72 1", nullptr},    // up arrow
      {115, "36 71 1", nullptr},    // Home
      {117, "46 83 1", nullptr},    // forward delete
      {76, "13 28 1", "char 13"},   // keypad Enter
      {78, "109 74 0", "char 45"},  // keypad -
      {69, "107 78 0", "char 43"},  // keypad +
      {108, "44 55 1", nullptr},    // Print Screen
      {112, "145 70 0", nullptr},   // Scroll Lock
      {127, "19 69 0", nullptr},    // Pause
      {110, "93 93 1", nullptr},    // Menu
  };
  for (const auto& c : cases) {
    send(agent, keyLine(c.code, true) + keyLine(c.code, false));
    std::vector<std::string> lines = linesUntil("key up ");
    std::vector<std::string> expected = {std::string("key down ") + c.down + " -"};
    if (c.chars != nullptr) expected.push_back(c.chars);
    expected.push_back(std::string("key up ") + c.down + " -");
    EXPECT_EQ(lines, expected) << "code " << c.code;
  }
}

TEST_F(WindowsEndToEndTest, ModifierKeysSetTheStateOfKeysAndClicks) {
  const struct {
    int code;
    const char* down;
    const char* letter;
  } modifiers[] = {
      {56, "16 42 0", "s"},  // left shift
      {60, "16 54 0", "s"},  // right shift
      {59, "17 29 0", "c"},  // left control
      {62, "17 29 1", "c"},  // right control
      {58, "18 56 0", "a"},  // left option: Alt
      {61, "18 56 1", "a"},  // right option: AltGr's place
  };
  // The clicks go where the pointer already is, so that no move is under
  // way. Under wine a move warps the X pointer inside a pointer grab, and the
  // X server's answer to its end (a keymap with no key down) resets the
  // modifiers to none: when it comes after the next modifier press, as it can
  // on a slow machine, that modifier is gone, with no key-up message.
  POINT at;
  ASSERT_TRUE(GetCursorPos(&at));
  for (const auto& m : modifiers) {
    send(agent, keyLine(m.code, true));
    EXPECT_EQ(linesUntil("key down "),
              std::vector<std::string>{std::string("key down ") + m.down + " " + m.letter})
        << "code " << m.code;
    send(agent, keyLine(0, true) + keyLine(0, false));
    std::vector<std::string> lines = linesUntil("key up 65");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), std::string("key down 65 30 0 ") + m.letter) << "code " << m.code;
    send(agent, pointerLine(at.x, at.y, 1));
    lines = linesUntil("button L down");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(words(lines.back()).back(), std::string(m.letter) + "l") << "code " << m.code;
    send(agent, pointerLine(at.x, at.y, 0) + keyLine(m.code, false));
    linesUntil("key up ");
    // Clicks far apart in time, so that none makes a double click with the next.
    pause(600);
  }
  send(agent, keyLine(56, true) + keyLine(0, true) + keyLine(0, false) + keyLine(56, false));
  EXPECT_EQ(linesUntil("key up 16"),
            (std::vector<std::string>{"key down 16 42 0 s", "key down 65 30 0 s", "char 65",
                                      "key up 65 30 0 s", "key up 16 42 0 -"}));
}

TEST_F(WindowsEndToEndTest, TextArrivesUnitByUnitWithoutTheModifiersHeld) {
  // "aZ 日本😀é", then CR LF split over two texts (one Return), then "q".
  send(agent,
       "{\"type\":\"text\",\"text\":\"aZ \xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80\xc3\xa9\\r\"}\n"
       "{\"type\":\"text\",\"text\":\"\\nq\"}\n");
  std::vector<std::string> chars;
  for (const std::string& line : linesUntil("char 113")) {
    if (startsWith(line, "char ")) chars.push_back(line);
  }
  EXPECT_EQ(chars, (std::vector<std::string>{"char 97", "char 90", "char 32", "char 26085",
                                             "char 26412", "char 55357", "char 56832", "char 233",
                                             "char 13", "char 113"}));
  // Text longer than one chunk, typed while shift is held: shift is lifted
  // before the first unit and pressed again after the last.
  send(agent, keyLine(56, true));
  linesUntil("key down 16");
  std::string text(45, 'x');
  send(agent, "{\"type\":\"text\",\"text\":\"" + text + "\"}\n" + keyLine(56, false) +
                  keyLine(122, true) + keyLine(122, false));
  std::string sequence;
  size_t units = 0;
  for (const std::string& line : linesUntil("key up 112")) {
    std::vector<std::string> parts = words(line);
    if (line == "char 120") {
      units++;
      if (sequence.empty() || sequence.back() != 'x') sequence += 'x';
    } else if (parts[0] == "char") {
      ADD_FAILURE() << line;
    } else if (parts[2] == "16" && (parts[1] == "down" || parts[1] == "up")) {
      sequence += parts[1] == "down" ? 'D' : 'U';
    } else if (parts[2] == "231" && parts[1] == "down") {
      // Each unit arrives as a key of its own (VK_PACKET), with no modifier down.
      EXPECT_EQ(parts.back(), "-");
    }
  }
  EXPECT_EQ(units, text.size());
  // Three text events of at most 20 units, each with shift lifted around it, then shift's release.
  EXPECT_EQ(sequence, "UxDUxDUxDU");
}

TEST_F(WindowsEndToEndTest, PointerLandsOnTheExactPixelUpToTheEdges) {
  const int right = left + width - 1, bottom = top + height - 1;
  const struct {
    int x, y;          // sent
    int landX, landY;  // where the receiver must see the pointer
  } cases[] = {
      {left + width / 2, top + height / 2, left + width / 2, top + height / 2},
      {left, top, left, top},
      {right, bottom, right, bottom},
      {left + 1, bottom - 1, left + 1, bottom - 1},
      {right - 1, top + 1, right - 1, top + 1},
      {right + 100, top - 50, right, top},
      {left - 5000, bottom + 5000, left, bottom},
      {left + 333, top + 77, left + 333, top + 77},
  };
  for (const auto& c : cases) moveTo(c.x, c.y, c.landX, c.landY);
  // A fraction rounds to the nearest pixel.
  send(agent, "{\"type\":\"pointer\",\"x\":10.4,\"y\":20.6,\"buttons\":0}\n");
  EXPECT_FALSE(linesUntil("move 10 21 ", true).empty());
}

// The receiver as an ordinary application: system keys pass on to
// DefWindowProc, and the window has a menu bar that a lone Alt tap would open.
class WindowsMenuEndToEndTest : public WindowsEndToEndTest {
 protected:
  static void SetUpTestSuite() { startReceiver({"menu"}); }
};

TEST_F(WindowsMenuEndToEndTest, TextUnderAHeldModifierIsExactAndOpensNoMenu) {
  // Longer than one text event: the modifier is lifted and pressed again between them.
  const std::string text = "hello world, typed with a modifier held";
  for (int code : {56, 59, 58}) {  // shift, control, option (Alt)
    send(agent, keyLine(code, true));
    linesUntil("key down ");
    send(agent, "{\"type\":\"text\",\"text\":\"" + text + "\"}\n" + keyLine(code, false) +
                    keyLine(122, true) + keyLine(122, false));
    std::string typed;
    std::vector<std::string> wrong;  // characters typed as Alt combinations, menus opened
    for (const std::string& line : linesUntil("key up 112")) {
      std::vector<std::string> parts = words(line);
      if (parts[0] == "char") typed += static_cast<char>(std::stoi(parts[1]));
      if (parts[0] == "syschar" || parts[0] == "menu") wrong.push_back(line);
    }
    EXPECT_EQ(typed, text) << "code " << code;
    EXPECT_EQ(wrong, std::vector<std::string>{}) << "code " << code;
  }
  // The receiver does see a menu open: a lone Alt tap opens it.
  send(agent, keyLine(58, true) + keyLine(58, false) + keyLine(122, true) + keyLine(122, false));
  std::vector<std::string> lines = linesUntil("key up 112");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "menu"), lines.end());
}

// A plain layout is left as it is: keys type what they typed before. (A
// switch away from an input method needs one installed; see the workflow.)
// The layout record tells what the keys type under the layout of the window in front.
TEST_F(WindowsEndToEndTest, LayoutTellsWhatTheKeysTypeUnderTheUSLayout) {
  send(agent, "{\"type\":\"layout\"}\n");
  std::optional<std::string> record = readLine(agent);
  ASSERT_TRUE(record.has_value());
  std::vector<std::string> plain = layoutColumn(*record, "plain");
  std::vector<std::string> shift = layoutColumn(*record, "shift");
  ASSERT_EQ(plain.size(), 128u) << *record;
  ASSERT_EQ(shift.size(), 128u) << *record;
  const KeyTypes cases[] = {{0, "a", "A"},  {6, "z", "Z"},   {18, "1", "!"}, {42, "\\", "|"},
                            {49, " ", " "}, {50, "`", "~"},  {36, "", ""},  {122, "", ""},
                            {127, "", ""},  {108, "", ""}};
  for (const KeyTypes& c : cases) {
    EXPECT_EQ(plain[c.code], c.plain) << c.code;
    EXPECT_EQ(shift[c.code], c.shift) << c.code;
  }
}

TEST_F(WindowsEndToEndTest, AsciiInputKeepsAPlainLayout) {
  HKL before = GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr));
  send(agent, "{\"type\":\"asciiInput\"}\n" + keyLine(0, true) + keyLine(0, false));
  EXPECT_EQ(linesUntil("key up "),
            (std::vector<std::string>{"key down 65 30 0 -", "char 97", "key up 65 30 0 -"}));
  EXPECT_EQ(GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr)), before);
}

// The receiver's thread in the Japanese input method: the switch away from it
// and back, on a real Windows with the method installed (wine has none).
class WindowsJapaneseEndToEndTest : public WindowsEndToEndTest {
 protected:
  static void SetUpTestSuite() { startReceiver({"japanese"}); }
};

bool isJapanese(const std::string& languageLine) {
  std::vector<std::string> parts = words(languageLine);
  return parts.size() == 2 && (std::stoull(parts[1], nullptr, 16) & 0x3FF) == LANG_JAPANESE;
}

TEST_F(WindowsJapaneseEndToEndTest, AsciiInputTypesASCIIAndEveryStopGoesBack) {
  if (startLines.empty() || !isJapanese(startLines.front())) {
    // A run that installed the method for this test asks for a failure instead.
    std::string got = startLines.empty() ? "nothing" : startLines.front();
    ASSERT_EQ(std::getenv("HIDAGENT_TEST_JAPANESE"), nullptr)
        << "the receiver did not start in the Japanese input method: " << got;
    GTEST_SKIP() << "no Japanese input method here: " << got;
  }
  send(agent, "{\"type\":\"asciiInput\"}\n" + keyLine(0, true) + keyLine(0, false));
  std::vector<std::string> lines = linesUntil("key up 65");
  // Away to a plain layout where one is installed, else the method's conversion off.
  bool toLayout = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return startsWith(line, "language ") && !isJapanese(line);
  });
  bool conversionOff = std::find(lines.begin(), lines.end(), "ime 0") != lines.end();
  std::printf("asciiInput: %s\n", toLayout ? "a plain layout" : "the conversion off");
  EXPECT_TRUE(toLayout || conversionOff);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "char 97"), lines.end());
  // The stop goes back: to the Japanese input language, or the conversion on.
  closeInput(agent);
  EXPECT_EQ(waitForExit(agent), 0);
  lines = linesUntil(toLayout ? "language " : "ime ");
  ASSERT_FALSE(lines.empty());
  if (toLayout) {
    EXPECT_TRUE(isJapanese(lines.back())) << lines.back();
  } else {
    EXPECT_EQ(lines.back(), "ime 1");
  }
  agent = startAgent({});
  ASSERT_EQ(readLine(agent, 30), "{\"ready\":true}");
}

// A sync answers once the moves before it have been posted, with the cursor
// where the system has it and the desktop's one screen.
TEST_F(WindowsEndToEndTest, SyncReportsThePointerAndTheScreen) {
  moveTo(left + 101, top + 203);
  send(agent, "{\"type\":\"sync\"}\n");
  EXPECT_EQ(readLine(agent), "{\"screens\":[{\"height\":" + std::to_string(height) + ",\"width\":" +
                                 std::to_string(width) + ",\"x\":" + std::to_string(left) +
                                 ",\"y\":" + std::to_string(top) +
                                 "}],\"type\":\"sync\",\"x\":" + std::to_string(left + 101) +
                                 ",\"y\":" + std::to_string(top + 203) + "}");
}

TEST_F(WindowsEndToEndTest, ButtonsPressAndReleaseAndTheSystemCountsDoubleClicks) {
  const int x = left + width / 2, y = top + height / 2;
  moveTo(x, y);
  const std::string at = " " + std::to_string(x) + " " + std::to_string(y) + " ";
  send(agent, pointerLine(x, y, 2) + pointerLine(x, y, 0));
  EXPECT_EQ(linesUntil("button R up"),
            (std::vector<std::string>{"button R down" + at + "r", "button R up" + at + "-"}));
  send(agent, pointerLine(x, y, 4) + pointerLine(x, y, 0));
  EXPECT_EQ(linesUntil("button M up"),
            (std::vector<std::string>{"button M down" + at + "m", "button M up" + at + "-"}));
  pause(600);
  // Two quick presses at one spot: the second is the system's double click.
  send(agent,
       pointerLine(x, y, 1) + pointerLine(x, y, 0) + pointerLine(x, y, 1) + pointerLine(x, y, 0));
  const std::vector<std::string> click = {"button L down" + at + "l", "button L up" + at + "-"};
  EXPECT_EQ(linesUntil("button L up"), click);
  EXPECT_EQ(linesUntil("button L up"),
            (std::vector<std::string>{"button L double" + at + "l", "button L up" + at + "-"}));
  // Presses farther apart in time than the system's interval are single clicks.
  pause(GetDoubleClickTime() + 200);
  send(agent, pointerLine(x, y, 1) + pointerLine(x, y, 0));
  EXPECT_EQ(linesUntil("button L up"), click);
  pause(GetDoubleClickTime() + 200);
  send(agent, pointerLine(x, y, 1) + pointerLine(x, y, 0));
  EXPECT_EQ(linesUntil("button L up"), click);
  // A drag carries the button.
  pause(GetDoubleClickTime() + 200);
  send(agent, pointerLine(x, y, 1));
  linesUntil("button L down");
  send(agent, pointerLine(x + 30, y + 10, 1));
  EXPECT_FALSE(
      linesUntil("move " + std::to_string(x + 30) + " " + std::to_string(y + 10) + " l", true)
          .empty());
  send(agent, pointerLine(x + 30, y + 10, 0));
  linesUntil("button L up");
}

TEST_F(WindowsEndToEndTest, WheelPixelsBecomeNotchesOf120Per40Pixels) {
  const struct {
    const char* command;
    const char* expected;
  } cases[] = {
      {"{\"type\":\"wheel\",\"x\":0,\"y\":40}", "wheel v -120 -"},  // positive y scrolls down
      {"{\"type\":\"wheel\",\"x\":0,\"y\":-20}", "wheel v 60 -"},
      {"{\"type\":\"wheel\",\"x\":0,\"y\":1}", "wheel v -3 -"},
      {"{\"type\":\"wheel\",\"x\":40,\"y\":0}", "wheel h 120 -"},  // positive x scrolls right
      {"{\"type\":\"wheel\",\"x\":-80,\"y\":0}", "wheel h -240 -"},
  };
  for (const auto& c : cases) {
    send(agent, std::string(c.command) + "\n");
    EXPECT_EQ(linesUntil("wheel "), std::vector<std::string>{c.expected}) << c.command;
  }
  send(agent, "{\"type\":\"wheel\",\"x\":40,\"y\":80}\n");
  EXPECT_EQ(linesUntil("wheel h"), (std::vector<std::string>{"wheel v -240 -", "wheel h 120 -"}));
}

// Every way the agent stops lets go of what it holds: the receiver sees the
// releases, and the system has nothing down afterwards.
TEST_F(WindowsEndToEndTest, EveryStopLeavesNothingDown) {
  const struct {
    const char* name;
    int status;
  } stops[] = {{"end of input", 0}, {"bad line", 2}, {"Ctrl+C", 0}, {"missed heartbeat", 4}};
  int x = left + width / 4, y = top + height / 4;
  for (const auto& stop : stops) {
    // Each press elsewhere, so that the system makes no double click of two.
    x += 20;
    send(agent, "{\"type\":\"heartbeat\"}\n");
    moveTo(x, y);
    send(agent, keyLine(56, true) + keyLine(0, true) + pointerLine(x, y, 1));
    ASSERT_FALSE(linesUntil("button L down").empty()) << stop.name;
    std::string which = stop.name;
    if (which == "end of input") closeInput(agent);
    if (which == "bad line") send(agent, "{\"type\":\"Key\"}\n");
    if (which == "Ctrl+C") {
      ASSERT_TRUE(interrupt(agent));
    }
    EXPECT_EQ(waitForExit(agent, 20), stop.status) << stop.name;
    std::vector<std::string> ups;
    for (int i = 0; i < 3; i++) {
      std::vector<std::string> lines = linesUntil(i < 2 ? "key up " : "button L up");
      ASSERT_FALSE(lines.empty()) << stop.name;
      ups.push_back(words(lines.back())[0] + " " + words(lines.back())[1] + " " +
                    words(lines.back())[2]);
    }
    EXPECT_EQ(ups, (std::vector<std::string>{"key up 65", "key up 16", "button L up"}))
        << stop.name;
    for (int key : {VK_SHIFT, int{'A'}, VK_LBUTTON}) {
      EXPECT_FALSE(GetAsyncKeyState(key) & 0x8000) << stop.name << ": key " << key;
    }
    closeInput(agent);
    agent = startAgent({});
    ASSERT_EQ(readLine(agent, 30), "{\"ready\":true}");
  }
}

// Output never holds the agent: with a controller that reads none of its
// records, a stop still lets go of everything, on Ctrl+C and when the
// controller is found gone (no heartbeat, nothing read).
TEST_F(WindowsEndToEndTest, AControllerThatStopsReadingLeavesNothingDown) {
  const struct {
    const char* name;
    int status;
  } stops[] = {{"Ctrl+C", 0}, {"no heartbeat", 4}};
  std::string syncs;
  for (int i = 0; i < 3000; i++) syncs += "{\"type\":\"sync\"}\n";
  int x = left + width / 3, y = top + height / 3;
  for (const auto& stop : stops) {
    x += 20;
    send(agent, "{\"type\":\"heartbeat\"}\n");
    moveTo(x, y);
    send(agent, keyLine(56, true) + pointerLine(x, y, 1));
    ASSERT_FALSE(linesUntil("button L down").empty()) << stop.name;
    double began = now();
    send(agent, syncs);
    if (stop.status == 0) {
      Sleep(1000);  // long enough for the output to fill
      send(agent, "{\"type\":\"heartbeat\"}\n");
      ASSERT_TRUE(interrupt(agent));
    }
    EXPECT_EQ(waitForExit(agent, 20), stop.status) << stop.name;
    if (stop.status == 4) {
      EXPECT_LT(now() - began, 7.5) << stop.name;
    }
    std::vector<std::string> ups;
    for (const char* last : {"key up ", "button L up"}) {
      std::vector<std::string> lines = linesUntil(last);
      ASSERT_FALSE(lines.empty()) << stop.name << ": no " << last;
      ups.push_back(words(lines.back())[0] + " " + words(lines.back())[1] + " " +
                    words(lines.back())[2]);
    }
    EXPECT_EQ(ups, (std::vector<std::string>{"key up 16", "button L up"})) << stop.name;
    for (int key : {VK_SHIFT, VK_LBUTTON}) {
      EXPECT_FALSE(GetAsyncKeyState(key) & 0x8000) << stop.name << ": key " << key;
    }
    closeInput(agent);
    agent = startAgent({});
    ASSERT_EQ(readLine(agent, 30), "{\"ready\":true}");
  }
}

}  // namespace
}  // namespace hidagent::testing
