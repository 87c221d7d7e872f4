// The agent posting real input to a real X server, watched by another client.
// Google Test comes before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/XKBlib.h>
#include <X11/keysym.h>
// clang-format on
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "agent_process.h"
#include "command_lines.h"
#include "layout_record.h"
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

// The events that arrive until they type `count` characters, or `timeout` seconds pass.
std::vector<Seen> collectTyped(Observer& observer, size_t count, double timeout) {
  std::vector<Seen> seen;
  for (double end = now() + timeout; typedText(seen).size() < count && now() < end;) {
    std::vector<Seen> more = collectPresses(observer, 1, end - now());
    seen.insert(seen.end(), more.begin(), more.end());
  }
  return seen;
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

// Print Screen, Scroll Lock and Pause, which Mac keyboards lack, and Menu.
TEST_F(X11Test, PCKeysArriveWithTheirKeysyms) {
  AgentProcess agent = start();
  std::string lines;
  for (int code : {108, 112, 127, 110}) lines += keyLine(code, true) + keyLine(code, false);
  std::vector<KeySym> keysyms;
  for (const Seen& s : only(drive(agent, lines), {KeyPress})) keysyms.push_back(s.keysym);
  EXPECT_EQ(keysyms, (std::vector<KeySym>{XK_Print, XK_Scroll_Lock, XK_Pause, XK_Menu}));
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
  // A press or release where the pointer already is comes without a motion, as from a mouse.
  for (size_t i = 1; i < seen.size(); i++) {
    if (seen[i].type != MotionNotify) continue;
    EXPECT_TRUE(seen[i].x != seen[i - 1].x || seen[i].y != seen[i - 1].y)
        << "a motion that stays at " << seen[i].x << "," << seen[i].y << " after event " << i - 1;
  }
  std::vector<Seen> motion = only(seen, {MotionNotify});
  ASSERT_FALSE(motion.empty());
  EXPECT_EQ(motion.front().x, 100);
  EXPECT_EQ(motion.front().y, 200);
  EXPECT_EQ(motion.back().x, 1023) << "a far position stops at the screen's edge";
  EXPECT_EQ(motion.back().y, 0);
  finishWith(agent, 0);
}

// A pointer another device moved is moved back before a press: only the
// server knows where it is.
TEST_F(X11Test, APressWhereTheAgentLeftThePointerFollowsItIfSomeoneMovedIt) {
  AgentProcess agent = start();
  drive(agent, pointerLine(100, 200, 0));
  XWarpPointer(observer.display, 0, DefaultRootWindow(observer.display), 0, 0, 0, 0, 400, 300);
  XSync(observer.display, False);
  collect(observer, 0.1);
  std::vector<Seen> buttons =
      only(drive(agent, pointerLine(100, 200, 1) + pointerLine(100, 200, 0)), {ButtonPress});
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0].x, 100);
  EXPECT_EQ(buttons[0].y, 200);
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

std::string textLine(const std::string& json) {
  return "{\"type\":\"text\",\"text\":\"" + json + "\"}\n";
}

// Every character arrives as itself, whatever the layout, its levels and Caps
// Lock; only characters the layout lacks change the keymap.
TEST_F(X11Test, TextArrivesExactlyUnderEachLayout) {
  const struct {
    const char* layout;
    bool capsLock;
    std::string json;  // the text member, as JSON
    std::u32string typed;
    bool borrows;              // whether the layout lacks a character, so the keymap changes
    int group = 0;             // the group locked before the text
    std::string before = "";   // lines sent before the text, in the same write
    std::string after = "";    // and after it
    std::string earlier = "";  // lines sent and typed first, in a write of their own
  } cases[] = {
      {"us", false, "Hello, World! ~{}|\\n\\t", U"Hello, World! ~{}|\n\t", false},
      {"us", true, "Hello abc XYZ 1!", U"Hello abc XYZ 1!", false},
      {"us", true, "\u00e9\u00c9\u20ac\u4e2d\\ud83d\\ude00", U"\u00e9\u00c9\u20ac\u4e2d\U0001F600",
       true},
      {"de", false, "zy\u00e4\u00c4\u00f6\u00df@\u20ac{}", U"zy\u00e4\u00c4\u00f6\u00df@\u20ac{}",
       false},
      {"de", true, "\u00e4\u00c4zZ", U"\u00e4\u00c4zZ", false},
      {"fr", false, "aqzw&\u00e91\u00e0#", U"aqzw&\u00e91\u00e0#", false},
      {"ru", false, "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440",
       U"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440", false},
      {"ru", true, "\u0436\u0416 abc", U"\u0436\u0416 abc", true},
      {"us,ru", false, "\u0436\u0416 \u0451", U"\u0436\u0416 \u0451", false, 1},
      // The other group of the keymap is switched to and back, with no keycode borrowed.
      {"us,ru", false, "ab", U"ab", false, 1},
      {"us,ru", false, "\u041f\u0440\u0438\u0432\u0435\u0442, world \u0436",
       U"\u041f\u0440\u0438\u0432\u0435\u0442, world \u0436", false},
      {"us,ru", true, "\u0436\u0416 aB \u00e9", U"\u0436\u0416 aB \u00e9", true},
      // CR LF is one Return, also split between chunks of 20 units or between two texts.
      {"us", false, "a\\r\\nb\\rc\\nd\\r\\r\\n\\n", U"a\nb\nc\nd\n\n\n", false},
      {"us", false, std::string(19, 'a') + "\\r\\nb", std::u32string(19, U'a') + U"\nb", false},
      {"us", false, "\\nb\\r", U"a\nb\n", false, 0, textLine("a\\r")},
      // A key command's keycode is never borrowed, even while it has no keysyms and is held.
      {"us", false, "\u3042\u3044\u3046", U"\u3042\u3044\u3046", true, 0, keyLine(94, true),
       keyLine(94, false)},
      // Caps Lock pressed by the agent counts for the text right after it.
      {"us", true, "ef", U"ef", false, 0, keyLine(57, true) + keyLine(57, false), "",
       textLine("a")},
      {"us", false, "hs", U"xhs", false, 0,
       keyLine(57, true) + keyLine(57, false) + textLine("x") + keyLine(57, true) +
           keyLine(57, false)},
  };
  for (const auto& c : cases) {
    std::string name = std::string(c.layout) + " group " + std::to_string(c.group) +
                       (c.capsLock ? " with Caps Lock: " : ": ") + c.before + c.json + c.after;
    ASSERT_EQ(system(("setxkbmap -display " + server.display + " " + c.layout).c_str()), 0);
    XkbLockModifiers(observer.display, XkbUseCoreKbd, LockMask, c.capsLock ? LockMask : 0);
    XkbLockGroup(observer.display, XkbUseCoreKbd, c.group);
    XSync(observer.display, False);
    collect(observer, 0.1);
    std::vector<KeySym> before = keymap(observer.display);
    AgentProcess agent = start();
    if (!c.earlier.empty()) drive(agent, c.earlier);
    std::vector<Seen> seen = drive(agent, c.before + textLine(c.json) + c.after);
    EXPECT_EQ(typedText(seen), c.typed) << name;
    EXPECT_EQ(keymap(observer.display) != before, c.borrows) << name;
    XkbStateRec state{};
    XkbGetState(observer.display, XkbUseCoreKbd, &state);
    EXPECT_EQ(state.locked_group, c.group) << name << ": the user's group is back";
    for (const Seen& s : only(seen, {KeyPress})) {
      EXPECT_EQ(s.state & (ControlMask | Mod1Mask | Mod4Mask), 0u) << name;
    }
    finishWith(agent, 0);
    EXPECT_EQ(keymap(observer.display), before) << name << ": every borrowed keycode is restored";
    EXPECT_FALSE(anyKeyDown(observer.display)) << name;
  }
}

#ifdef HIDAGENT_GTK_SINK
std::string fileText(const std::string& path) {
  std::string text;
  if (FILE* file = fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    fclose(file);
  }
  return text;
}

// The number of mapped windows on the root, to see a client's window appear.
int mappedWindows(Display* display) {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  int mapped = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; i++) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable) {
        mapped++;
      }
    }
  }
  if (children != nullptr) XFree(children);
  return mapped;
}

// GTK applies Caps Lock its own way: characters the layout lacks still arrive
// as themselves, whoever locked Caps Lock.
TEST_F(X11Test, CharactersOutsideTheLayoutArriveExactlyInGtkUnderCapsLock) {
  const struct {
    const char* name;
    bool lockedByOther;  // Caps Lock locked by another client, else by the agent's key
  } cases[] = {{"Caps Lock by the agent's key", false}, {"Caps Lock by another client", true}};
  // Characters without case too, which share keycodes, a level each.
  const std::string json =
      "\u00e9\u00f1\u00f8\u044f\u03c9 \u00c9\u00d1\u00d8\u042f\u03a9 aB "
      "\u4e2d\u6587\u5b57\u3042\u3044";
  const std::string expected =
      "\u00e9\u00f1\u00f8\u044f\u03c9 \u00c9\u00d1\u00d8\u042f\u03a9 aB "
      "\u4e2d\u6587\u5b57\u3042\u3044";
  for (const auto& c : cases) {
    char directory[] = "/tmp/hidagent-gtk-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string file = std::string(directory) + "/typed";
    int windows = mappedWindows(observer.display);
    AgentProcess sink = startProcess(HIDAGENT_GTK_SINK, {file},
                                     {"DISPLAY=" + server.display, "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                      "GTK_IM_MODULE=gtk-im-context-simple", "NO_AT_BRIDGE=1"});
    for (double end = now() + 20; mappedWindows(observer.display) <= windows && now() < end;) {
      usleep(20000);
    }
    ASSERT_GT(mappedWindows(observer.display), windows) << c.name << ": the GTK window appears";
    // The focus follows the pointer, which the agent puts over the GTK window.
    XSetInputFocus(observer.display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XkbLockModifiers(observer.display, XkbUseCoreKbd, LockMask, c.lockedByOther ? LockMask : 0);
    XSync(observer.display, False);
    usleep(300000);
    AgentProcess agent = start();
    std::string caps = c.lockedByOther ? "" : keyLine(57, true) + keyLine(57, false);
    send(agent,
         "{\"type\":\"pointer\",\"x\":100,\"y\":100,\"buttons\":0}\n" + caps + textLine(json));
    for (double end = now() + 10; fileText(file).size() < expected.size() && now() < end;) {
      usleep(20000);
    }
    EXPECT_EQ(fileText(file), expected) << c.name;
    XkbStateRec state{};
    XkbGetState(observer.display, XkbUseCoreKbd, &state);
    EXPECT_NE(state.locked_mods & LockMask, 0) << c.name << ": Caps Lock was on";
    finishWith(agent, 0);
    kill(sink.pid, SIGTERM);
    waitForExit(sink);
    XkbLockModifiers(observer.display, XkbUseCoreKbd, LockMask, 0);
    XSetInputFocus(observer.display, observer.window, RevertToParent, CurrentTime);
    XSync(observer.display, False);
    collect(observer, 0.1);
    unlink(file.c_str());
    rmdir(directory);
  }
}
#endif

// A long text of the keymap's other group is typed on its keys, with no
// keycode borrowed, and the user's group and locks are as they were after it.
TEST_F(X11Test, ALongTextOfAnotherGroupIsTypedOnItsKeys) {
  ASSERT_EQ(system(("setxkbmap -display " + server.display + " us,ru").c_str()), 0);
  XkbLockModifiers(observer.display, XkbUseCoreKbd, LockMask, LockMask);
  XSync(observer.display, False);
  collect(observer, 0.1);
  std::vector<KeySym> before = keymap(observer.display);
  std::u32string expected;
  std::string lines;
  for (int line = 0; line < 5; line++) {
    std::string json;
    for (int i = 0; i < 400; i++) {
      int k = (line * 400 + i) % 64;  // а to я, then А to Я
      char32_t c = static_cast<char32_t>(k < 32 ? 0x0430 + k : 0x0410 + k - 32);
      expected += c;
      char escape[16];
      snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      json += escape;
    }
    lines += textLine(json);
  }
  AgentProcess agent = start();
  send(agent, lines);
  std::vector<Seen> seen = collectTyped(observer, 2000, 60);
  std::vector<Seen> more = collect(observer);
  seen.insert(seen.end(), more.begin(), more.end());
  EXPECT_EQ(typedText(seen), expected);
  EXPECT_EQ(keymap(observer.display), before) << "no keycode was borrowed";
  XkbStateRec state{};
  XkbGetState(observer.display, XkbUseCoreKbd, &state);
  EXPECT_EQ(state.locked_group, 0);
  EXPECT_EQ(state.locked_mods & LockMask, static_cast<unsigned>(LockMask));
  finishWith(agent, 0);
  XkbLockModifiers(observer.display, XkbUseCoreKbd, LockMask, 0);
  XSync(observer.display, False);
}

// Text carries no modifier the controller holds, and the modifier is held again afterwards.
TEST_F(X11Test, HeldModifiersAreLiftedAroundText) {
  const struct {
    int code;
    unsigned mask;
  } cases[] = {{59, ControlMask}, {56, ShiftMask}, {58, Mod1Mask}, {55, Mod4Mask}};
  AgentProcess agent = start();
  for (const auto& c : cases) {
    std::vector<Seen> seen = drive(
        agent, keyLine(c.code, true) + textLine("cC\u00e9") + keyLine(0, true) + keyLine(0, false));
    std::vector<Seen> presses = only(seen, {KeyPress});
    ASSERT_GE(presses.size(), 5u) << c.code;
    std::vector<Seen> text(presses.begin() + 1, presses.end() - 1);
    EXPECT_EQ(typedText(text), U"cC\u00e9") << c.code;
    for (const Seen& s : text) {
      unsigned expected = s.typed == XK_C ? ShiftMask : 0;
      EXPECT_EQ(s.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask), expected) << c.code;
    }
    EXPECT_NE(presses.back().state & c.mask, 0u) << c.code << ": held again for the next key";
    send(agent, keyLine(c.code, false));
  }
  finishWith(agent, 0);
  EXPECT_FALSE(anyKeyDown(observer.display));
}

// Binds every keycode without keysyms, as another client borrowing them all would.
void takeAllSpareKeycodes(Display* display) {
  int first, last, perKeycode;
  XDisplayKeycodes(display, &first, &last);
  KeySym* map = XGetKeyboardMapping(display, first, last - first + 1, &perKeycode);
  for (int keycode = first; keycode <= last; keycode++) {
    bool empty = true;
    for (int level = 0; level < perKeycode; level++) {
      if (map[(keycode - first) * perKeycode + level] != NoSymbol) empty = false;
    }
    KeySym taken = XK_F35;
    if (empty) XChangeKeyboardMapping(display, keycode, 1, &taken, 1);
  }
  XFree(map);
  XSync(display, False);
}

TEST_F(X11Test, ACharacterThatCannotBeTypedStopsWithStatus3) {
  takeAllSpareKeycodes(observer.display);
  collect(observer, 0.1);
  std::vector<KeySym> before = keymap(observer.display);
  AgentProcess agent = start();
  std::vector<Seen> seen = drive(agent, keyLine(56, true) + textLine("ab"));
  EXPECT_EQ(typedText(seen), U"ab") << "the held shift is lifted for the text";
  send(agent, textLine("\u4e2d"));
  EXPECT_EQ(waitForExit(agent), 3);
  EXPECT_EQ(readError(agent), "");
  XSync(observer.display, False);
  EXPECT_FALSE(anyKeyDown(observer.display));
  EXPECT_EQ(keymap(observer.display), before);
}

// The keycode the keymap binds to `keysym` at its first level; 0 when none.
int keycodeOf(Display* display, KeySym keysym) {
  int first, last, perKeycode;
  XDisplayKeycodes(display, &first, &last);
  std::vector<KeySym> map = keymap(display);
  perKeycode = static_cast<int>(map.size()) / (last - first + 1);
  for (int keycode = first; keycode <= last; keycode++) {
    if (map[(keycode - first) * perKeycode] == keysym) return keycode;
  }
  return 0;
}

TEST_F(X11Test, KeymapChangesByOthersAreFollowed) {
  AgentProcess agent = start();
  EXPECT_EQ(typedText(drive(agent, textLine("zy\u00e9\u4e2d \\n"))), U"zy\u00e9\u4e2d \n");
  ASSERT_EQ(system(("setxkbmap -display " + server.display + " de").c_str()), 0);
  collect(observer, 0.1);
  EXPECT_EQ(typedText(drive(agent, textLine("zy\u00e9\u4e2d\u00e4@ \\n"))),
            U"zy\u00e9\u4e2d\u00e4@ \n");
  // Another client takes over the keycode the agent borrowed for the last character.
  int taken = keycodeOf(observer.display, 0x1004e2d);
  ASSERT_NE(taken, 0);
  KeySym theirs = XK_F34;
  XChangeKeyboardMapping(observer.display, taken, 1, &theirs, 1);
  XSync(observer.display, False);
  collect(observer, 0.1);
  EXPECT_EQ(typedText(drive(agent, textLine("\u4e2d\u00e9"))), U"\u4e2d\u00e9");
  // At the stop exactly the keycodes bound to the agent's characters become empty.
  std::vector<KeySym> expected = keymap(observer.display);
  int first, last;
  XDisplayKeycodes(observer.display, &first, &last);
  size_t perKeycode = expected.size() / static_cast<size_t>(last - first + 1);
  for (size_t key = 0; key < expected.size(); key += perKeycode) {
    if (expected[key] != 0x1004e2d && expected[key] != XK_eacute) continue;
    std::fill(expected.begin() + static_cast<long>(key),
              expected.begin() + static_cast<long>(key + perKeycode), NoSymbol);
  }
  ASSERT_NE(expected, keymap(observer.display)) << "the agent borrowed keycodes";
  finishWith(agent, 0);
  EXPECT_EQ(keymap(observer.display), expected);
  EXPECT_EQ(keycodeOf(observer.display, XK_F34), taken) << "what another client took stays";
}

// Leaves exactly `spare` without keysyms: every other empty keycode is bound
// as another client borrowing them would.
void leaveSpare(Display* display, const std::vector<int>& spare) {
  takeAllSpareKeycodes(display);
  for (int keycode : spare) {
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display, keycode, 1, &none, 1);
  }
  XSync(display, False);
}

// The keysyms of one keycode in a keymap() snapshot.
std::vector<KeySym> keysymsOf(Display* display, const std::vector<KeySym>& map, int keycode) {
  int first, last;
  XDisplayKeycodes(display, &first, &last);
  size_t perKeycode = map.size() / static_cast<size_t>(last - first + 1);
  auto row = map.begin() + static_cast<long>(static_cast<size_t>(keycode - first) * perKeycode);
  return {row, row + static_cast<long>(perKeycode)};
}

double secondsNow() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Another client binds a keycode the agent borrowed while the agent waits to
// bind it again (or, at its stop, to empty it), with as many levels as the
// agent's binding or fewer. The agent reads the keycode again under a server
// grab before changing it: the other client's binding stays, the agent goes
// on with its remaining keycodes, and with none left it stops with status 3.
TEST_F(X11Test, AKeycodeAnotherClientBindsDuringTheWaitIsLeftToIt) {
  const struct {
    const char* name;
    std::vector<int> spare;  // the keycodes left for the agent, the first taken over
    std::string first;       // binds the keycodes; the second text needs the first again
    std::string second;      // empty: end of input, the stop
    int levels;              // of the other client's binding
    std::u32string typed;
    int status;
  } cases[] = {
      {"the wait, the same levels", {8, 93}, "\u3042\u3044", "\u3046", 2, U"\u3042\u3044\u3046", 0},
      {"the wait, fewer levels", {8, 93}, "\u3042\u3044", "\u3046", 1, U"\u3042\u3044\u3046", 0},
      {"the wait, the last spare keycode", {8}, "\u3042", "\u3044", 2, U"\u3042", 3},
      {"the stop", {8, 93}, "\u3042", "", 1, U"\u3042", 0},
  };
  const KeySym theirs[] = {XK_F13, XK_F14};
  // Their change goes through a connection of its own, which a server grab holds back.
  Display* other = XOpenDisplay(server.display.c_str());
  ASSERT_NE(other, nullptr);
  for (const auto& c : cases) {
    bool acted = false;
    // The other client must act while the agent waits (0.25 s); a run where the
    // test itself was held up longer is repeated.
    for (int attempt = 0; attempt < 3 && !acted; attempt++) {
      leaveSpare(observer.display, c.spare);
      collect(observer, 0.1);
      std::vector<KeySym> before = keymap(observer.display);
      AgentProcess agent = start();
      send(agent, textLine(c.first) + (c.second.empty() ? "" : textLine(c.second)));
      if (c.second.empty()) closeInput(agent);
      size_t firstLength = c.first.size() / 3;  // three UTF-8 bytes per character
      std::vector<Seen> seen = collectPresses(observer, firstLength, 5);
      double seenAt = secondsNow();
      kill(agent.pid, SIGSTOP);
      acted = secondsNow() - seenAt < 0.1;
      if (acted) {
        XChangeKeyboardMapping(other, c.spare[0], c.levels, const_cast<KeySym*>(theirs), 1);
        XFlush(other);
      }
      kill(agent.pid, SIGCONT);
      XSync(other, False);
      std::vector<Seen> more = collect(observer);
      seen.insert(seen.end(), more.begin(), more.end());
      if (!c.second.empty()) closeInput(agent);
      int status = waitForExit(agent);
      EXPECT_EQ(readError(agent), "") << c.name;
      if (!acted) continue;
      EXPECT_EQ(status, c.status) << c.name;
      EXPECT_EQ(typedText(seen), c.typed) << c.name;
      XSync(observer.display, False);
      EXPECT_FALSE(anyKeyDown(observer.display)) << c.name;
      std::vector<KeySym> after = keymap(observer.display);
      std::vector<KeySym> taken = keysymsOf(observer.display, after, c.spare[0]);
      EXPECT_EQ(taken.front(), XK_F13) << c.name << ": their binding stays";
      int first, last;
      XDisplayKeycodes(observer.display, &first, &last);
      for (int keycode = first; keycode <= last; keycode++) {
        if (keycode == c.spare[0]) continue;
        EXPECT_EQ(keysymsOf(observer.display, after, keycode),
                  keysymsOf(observer.display, before, keycode))
            << c.name << ": keycode " << keycode << " is restored";
      }
    }
    EXPECT_TRUE(acted) << c.name << ": the test could not act within 0.1 s";
  }
  XCloseDisplay(other);
}

// Another client changes the layout, the group or the locks while the agent
// waits to rebind its one spare keycode in the middle of a text: the rest of
// the text still arrives exactly.
TEST_F(X11Test, AChangeByAnotherClientDuringATextIsFollowed) {
  const struct {
    const char* name;
    const char* layout;  // before the change
    std::function<void(Display*)> change;
  } cases[] = {
      {"setxkbmap de", "us",
       [this](Display*) {
         ASSERT_EQ(system(("setxkbmap -display " + server.display + " de").c_str()), 0);
       }},
      {"a group lock", "us,de", [](Display* d) { XkbLockGroup(d, XkbUseCoreKbd, 1); }},
      {"Caps Lock", "us",
       [](Display* d) { XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask); }},
  };
  const std::u32string text = U"\u4e2dyz@aB1\u6587yz@aB1";
  Display* other = XOpenDisplay(server.display.c_str());
  ASSERT_NE(other, nullptr);
  for (const auto& c : cases) {
    bool acted = false;
    // The change must come while the agent waits (0.25 s); a run where the
    // test itself was held up longer is repeated.
    for (int attempt = 0; attempt < 3 && !acted; attempt++) {
      ASSERT_EQ(system(("setxkbmap -display " + server.display + " " + c.layout).c_str()), 0);
      XkbLockModifiers(observer.display, XkbUseCoreKbd, LockMask, 0);
      XkbLockGroup(observer.display, XkbUseCoreKbd, 0);
      leaveSpare(observer.display, {8});
      collect(observer, 0.1);
      AgentProcess agent = start();
      send(agent, textLine("\u4e2dyz@aB1\u6587yz@aB1"));
      std::vector<Seen> seen = collectTyped(observer, 7, 5);
      double seenAt = secondsNow();
      kill(agent.pid, SIGSTOP);
      acted = typedText(seen).size() == 7 && secondsNow() - seenAt < 0.1;
      if (acted) {
        c.change(other);
        XSync(other, False);
      }
      kill(agent.pid, SIGCONT);
      std::vector<Seen> more = collect(observer);
      seen.insert(seen.end(), more.begin(), more.end());
      finishWith(agent, 0);
      if (acted) {
        EXPECT_EQ(typedText(seen), text) << c.name;
      }
    }
    EXPECT_TRUE(acted) << c.name << ": the test could not act within 0.1 s";
  }
  XkbLockModifiers(other, XkbUseCoreKbd, LockMask, 0);
  XkbLockGroup(other, XkbUseCoreKbd, 0);
  XCloseDisplay(other);
}

// A new layout empties the keycode the agent has just typed a character on:
// a client may still be reading that character, so the keycode is bound
// again only after the reuse age (0.25 s), like one still bound.
TEST_F(X11Test, AKeycodeANewLayoutEmptiedWaitsOutItsAge) {
  bool acted = false;
  // The new layout must be in place well within the age; a run where the
  // test itself was held up longer is repeated.
  for (int attempt = 0; attempt < 3 && !acted; attempt++) {
    ASSERT_EQ(system(("setxkbmap -display " + server.display + " us").c_str()), 0);
    leaveSpare(observer.display, {8});
    collect(observer, 0.1);
    AgentProcess agent = start();
    send(agent, textLine("\u4e2d"));
    std::vector<Seen> seen = collectTyped(observer, 1, 5);
    double typedAt = secondsNow();
    ASSERT_EQ(system(("setxkbmap -display " + server.display + " us").c_str()), 0);
    leaveSpare(observer.display, {8});
    acted = secondsNow() - typedAt < 0.15;
    send(agent, textLine("\u6587"));
    std::vector<Seen> more = collectTyped(observer, 1, 5);
    double gap = secondsNow() - typedAt;
    seen.insert(seen.end(), more.begin(), more.end());
    finishWith(agent, 0);
    if (!acted) continue;
    EXPECT_EQ(typedText(seen), U"\u4e2d\u6587");
    EXPECT_GE(gap, 0.22) << "the emptied keycode was bound again before its age";
  }
  EXPECT_TRUE(acted) << "the test could not change the layout within 0.15 s";
}

// Two agents on one display never bind the same keycode, nor type through the
// other's: each text arrives exactly, in its order.
TEST_F(X11Test, TwoAgentsTypingAtOnceEachTypeTheirOwnText) {
  const std::u32string hiragana = U"\u3042\u3044\u3046\u3048\u304a\u304b\u304d\u304f";
  const std::u32string katakana = U"\u30a2\u30a4\u30a6\u30a8\u30aa\u30ab\u30ad\u30af";
  std::vector<KeySym> before = keymap(observer.display);
  for (int round = 0; round < 6; round++) {
    AgentProcess first = start(), second = start();
    send(first, textLine("\u3042\u3044\u3046\u3048\u304a\u304b\u304d\u304f"));
    send(second, textLine("\u30a2\u30a4\u30a6\u30a8\u30aa\u30ab\u30ad\u30af"));
    std::u32string typed = typedText(collect(observer));
    std::u32string fromFirst, fromSecond, neither;
    for (char32_t c : typed) {
      (hiragana.find(c) != std::u32string::npos   ? fromFirst
       : katakana.find(c) != std::u32string::npos ? fromSecond
                                                  : neither) += c;
    }
    EXPECT_EQ(fromFirst, hiragana) << "round " << round;
    EXPECT_EQ(fromSecond, katakana) << "round " << round;
    EXPECT_EQ(neither, U"") << "round " << round;
    finishWith(first, 0);
    finishWith(second, 0);
  }
  EXPECT_EQ(keymap(observer.display), before);
}

// Distinct characters outside the layout, `count` from `first` on, as JSON and as typed.
std::string escapedRun(char32_t first, int count) {
  std::string json;
  char escape[16];
  for (int i = 0; i < count; i++) {
    snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(first + i));
    json += escape;
  }
  return json;
}

// Agents that need more keycodes than are spare share them out: one that
// holds many gives back those it no longer types, also while idle, and none
// is stopped because the others hold the pool. Every text arrives in its order.
TEST_F(X11Test, AgentsShareTheSpareKeycodes) {
  const struct {
    const char* name;
    int agents;
    int distinct;    // characters each agent types, all different
    bool idleFirst;  // the first agent types its text and then waits, still running
  } cases[] = {
      // Enough for each agent to need most of the keycodes, even with four characters on each.
      {"2 agents x 80", 2, 80, false},
      {"3 agents x 40", 3, 40, false},
      {"an idle holder and a second agent", 2, 64, true},
  };
  std::vector<KeySym> before = keymap(observer.display);
  for (const auto& c : cases) {
    std::vector<AgentProcess> agents;
    std::vector<std::u32string> texts;
    size_t total = 0;
    for (int a = 0; a < c.agents; a++) {
      agents.push_back(start());
      // The last agent of the idle case types one cased character first.
      bool second = c.idleFirst && a == 1;
      char32_t first = static_cast<char32_t>(0x4e00 + 0x100 * a);
      std::u32string text = second ? U"\u00e9" : U"";
      for (int i = 0; i < c.distinct; i++) text += static_cast<char32_t>(first + i);
      texts.push_back(text);
      total += text.size();
    }
    std::vector<Seen> seen;
    for (int a = 0; a < c.agents; a++) {
      bool second = c.idleFirst && a == 1;
      send(agents[a], textLine((second ? "\u00e9" : "") +
                               escapedRun(static_cast<char32_t>(0x4e00 + 0x100 * a), c.distinct)));
      if (c.idleFirst && a == 0) {
        seen = collectTyped(observer, texts[0].size(), 10);
        ASSERT_EQ(typedText(seen), texts[0]) << c.name;
      }
    }
    std::vector<Seen> more = collectTyped(observer, total - typedText(seen).size(), 60);
    seen.insert(seen.end(), more.begin(), more.end());
    more = collect(observer, 0.1);
    seen.insert(seen.end(), more.begin(), more.end());
    std::u32string typed = typedText(seen);
    for (int a = 0; a < c.agents; a++) {
      std::u32string fromAgent;
      for (char32_t ch : typed) {
        if (texts[a].find(ch) != std::u32string::npos) fromAgent += ch;
      }
      EXPECT_EQ(fromAgent, texts[a]) << c.name << ": agent " << a;
    }
    EXPECT_EQ(typed.size(), total) << c.name;
    for (AgentProcess& agent : agents) finishWith(agent, 0);
    EXPECT_EQ(keymap(observer.display), before) << c.name;
  }
}

// A killed agent leaves its keycodes bound and listed; the next agent that
// needs them empties them, when still as left, and borrows them itself.
TEST_F(X11Test, TheKeycodesOfAKilledAgentComeBack) {
  leaveSpare(observer.display, {8});
  collect(observer, 0.1);
  std::vector<KeySym> before = keymap(observer.display);
  AgentProcess killed = start();
  EXPECT_EQ(typedText(drive(killed, textLine("\u3042"))), U"\u3042");
  kill(killed.pid, SIGKILL);
  waitForExit(killed);
  AgentProcess next = start();
  EXPECT_EQ(typedText(drive(next, textLine("\u3044"))), U"\u3044");
  finishWith(next, 0);
  EXPECT_EQ(keymap(observer.display), before);
}

// Lines of text commands, `perLine` distinct characters outside the layout
// each, `count` characters in all, each line followed by `after`.
std::string cjkTextLines(size_t count, size_t perLine, const std::string& after = "") {
  std::string lines;
  char escape[16];
  for (size_t done = 0; done < count;) {
    std::string json;
    for (size_t i = 0; i < perLine && done < count; i++, done++) {
      snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(0x4e00 + done));
      json += escape;
    }
    lines += textLine(json) + after;
  }
  return lines;
}

// The sync record comes once the server has carried out everything before
// it: the observer already holds every event, and the position is the
// clamped one the server has.
TEST_F(X11Test, SyncAnswersAfterTheEventsWithThePointerAsTheServerHasIt) {
  AgentProcess agent = start();
  std::string text = "the quick brown fox jumps over the lazy dog, 0123456789 times";
  send(agent, pointerLine(5000, -20, 0) + "{\"type\":\"text\",\"text\":\"" + text +
                  "\"}\n{\"type\":\"sync\"}\n");
  EXPECT_EQ(
      readLine(agent),
      R"({"screens":[{"height":768,"width":1024,"x":0,"y":0}],"type":"sync","x":1023,"y":0})");
  std::vector<Seen> seen = collect(observer, 0.001);  // what has already arrived, no waiting
  EXPECT_EQ(typedText(seen), std::u32string(text.begin(), text.end()));
  std::vector<Seen> motion = only(seen, {MotionNotify});
  ASSERT_FALSE(motion.empty());
  EXPECT_EQ(std::make_pair(motion.back().x, motion.back().y), std::make_pair(1023, 0));
  finishWith(agent, 0);
}

TEST_F(X11Test, SIGTERMDuringLongCJKTextStopsPromptly) {
  std::vector<KeySym> before = keymap(observer.display);
  AgentProcess agent = start();
  send(agent, keyLine(56, true) + cjkTextLines(4 * 512, 512));
  // Typing has begun once the first character arrives.
  for (int i = 0; i < 100 && only(collect(observer, 0.05), {KeyPress}).empty(); i++) {
  }
  kill(agent.pid, SIGTERM);
  // The bound is generous for a loaded machine; the benchmark measures the real figure.
  EXPECT_EQ(waitForExit(agent, 1), 0);
  XSync(observer.display, False);
  EXPECT_FALSE(anyKeyDown(observer.display));
  EXPECT_EQ(keymap(observer.display), before);
}

// Writes `line()` to the agent every `every` seconds from a thread of its own
// until stopped, so the controller stays on time while the test watches.
struct Writer {
  std::atomic<bool> stop{false};
  std::thread thread;
};

void startWriting(Writer& writer, AgentProcess& agent, double every,
                  std::function<std::string()> line) {
  writer.thread = std::thread([&writer, &agent, every, line] {
    for (double next = now(); !writer.stop; next += every) {
      while (!writer.stop && now() < next) usleep(10000);
      if (!writer.stop) send(agent, line());
    }
  });
}

void stopWriting(Writer& writer) {
  writer.stop = true;
  if (writer.thread.joinable()) writer.thread.join();
}

std::u32string cjkText(size_t length) {
  std::u32string text;
  for (size_t i = 0; i < length; i++) text += static_cast<char32_t>(0x4e00 + i);
  return text;
}

// The watchdog measures the controller's silence from the moment each
// heartbeat arrives, however much the agent still has to type before it.
TEST_F(X11Test, HeartbeatsCountWhenTheyArriveBehindAQueuedText) {
  std::u32string expected = cjkText(10 * 512);
  AgentProcess agent = start();
  send(agent, cjkTextLines(10 * 512, 512));
  Writer beats;
  startWriting(beats, agent, 2, [] { return "{\"type\":\"heartbeat\"}\n"; });
  std::vector<Seen> seen;
  while (running(agent) && typedText(seen).size() < expected.size()) {
    std::vector<Seen> more = collect(observer, 3);
    if (more.empty()) break;
    seen.insert(seen.end(), more.begin(), more.end());
  }
  stopWriting(beats);
  closeInput(agent);
  EXPECT_EQ(waitForExit(agent), 0);
  EXPECT_EQ(typedText(seen), expected);
}

// Silence counts after the end of input as before it: what a controller
// left queued when it went is typed only for the rest of the 5 s.
TEST_F(X11Test, TextQueuedAtTheEndOfInputStopsWithTheSilence) {
  std::vector<KeySym> before = keymap(observer.display);
  AgentProcess agent = start();
  send(agent, "{\"type\":\"heartbeat\"}\n");
  double beat = now();
  // Far more than 5 s of typing, however fast the keycodes turn over.
  send(agent, cjkTextLines(3000, 20));
  closeInput(agent);
  std::vector<Seen> seen;
  while (running(agent) && now() - beat < 15) {
    std::vector<Seen> more = collect(observer, 0.2);
    seen.insert(seen.end(), more.begin(), more.end());
  }
  double took = now() - beat;
  EXPECT_EQ(waitForExit(agent, 1), 4);
  EXPECT_GT(took, 5);
  EXPECT_LT(took, 8);
  std::u32string typed = typedText(seen);
  std::cout << typed.size() << " of 3000 characters typed, stopped " << took
            << " s after the heartbeat\n";
  RecordProperty("typed_after_heartbeat", std::to_string(typed.size()));
  EXPECT_LT(typed.size(), 3000u);
  EXPECT_EQ(typed, cjkText(3000).substr(0, typed.size())) << "what was typed came in order";
  collect(observer);
  EXPECT_FALSE(anyKeyDown(observer.display));
  EXPECT_EQ(keymap(observer.display), before);
}

// A recording with a heartbeat after each command replays in full: each
// heartbeat counts again when the agent reaches it, long after it was read.
TEST_F(X11Test, ARecordedFileWithHeartbeatsReplaysInFull) {
  // About 10 s of typing: most heartbeats are carried out long after they were read.
  std::string path = temporaryFile(cjkTextLines(2000, 20, "{\"type\":\"heartbeat\"}\n"));
  AgentProcess agent = startProcess("sh", {"-c", "exec \"$0\" < \"$1\"", HIDAGENT_BINARY, path},
                                    {"DISPLAY=" + server.display, "WAYLAND_DISPLAY"});
  EXPECT_EQ(readLine(agent), "{\"ready\":true}");
  std::vector<Seen> seen;
  double began = now();
  while (running(agent) && now() - began < 60) {
    std::vector<Seen> more = collect(observer, 0.2);
    seen.insert(seen.end(), more.begin(), more.end());
  }
  std::vector<Seen> rest = collect(observer);
  seen.insert(seen.end(), rest.begin(), rest.end());
  EXPECT_EQ(waitForExit(agent, 1), 0);
  EXPECT_EQ(typedText(seen), cjkText(2000));
  unlink(path.c_str());
}

// Output never holds the agent: a controller that sends heartbeats but
// reads none of the records for 5 s is gone, and the stop lets go of everything.
TEST_F(X11Test, AControllerThatStopsReadingIsGoneAndNothingStaysHeld) {
  AgentProcess agent = start();
  drive(agent, keyLine(56, true) + pointerLine(30, 30, 1));
  ASSERT_TRUE(anyKeyDown(observer.display));
  ASSERT_TRUE(anyButtonDown(observer.display));
  double began = now();
  std::string syncs;
  for (int i = 0; i < 3000; i++) syncs += "{\"type\":\"sync\"}\n";
  send(agent, syncs);
  while (running(agent) && now() - began < 10) {
    send(agent, "{\"type\":\"heartbeat\"}\n");
    for (int i = 0; i < 100 && running(agent); i++) usleep(10000);
  }
  double took = now() - began;
  EXPECT_EQ(waitForExit(agent, 1), 4);
  EXPECT_LT(took, 7.5);
  collect(observer);
  EXPECT_FALSE(anyKeyDown(observer.display));
  EXPECT_FALSE(anyButtonDown(observer.display));
}

// A stream without heartbeats stops, however much the agent pauses for it.
TEST_F(X11Test, APacedTextFloodWithoutHeartbeatsStopsWithStatus4) {
  AgentProcess agent = start();
  double began = now();
  int line = 0;
  Writer flood;
  startWriting(flood, agent, 0.3, [&line] {
    std::string json;
    char escape[16];
    for (int i = 0; i < 20; i++, line++) {
      snprintf(escape, sizeof escape, "\\u%04x", 0x4e00 + line % 20000);
      json += escape;
    }
    return textLine(json);
  });
  int status = waitForExit(agent, 10);
  double took = now() - began;
  stopWriting(flood);
  EXPECT_EQ(status, 4);
  EXPECT_LT(took, 7) << "the first tick more than 5 s after start-up stops it";
  XSync(observer.display, False);
  EXPECT_FALSE(anyKeyDown(observer.display));
}

// A stop is bounded even when the agent is blocked writing to a frozen server;
// the releases still reach the server once it runs again.
TEST_F(X11Test, SIGTERMWhileTheServerIsFrozenEndsWithinTheBound) {
  AgentProcess agent = start();
  drive(agent, keyLine(56, true) + pointerLine(10, 10, 1));
  ASSERT_TRUE(anyKeyDown(observer.display));
  kill(server.pid, SIGSTOP);
  int step = 0;
  Writer flood;
  startWriting(flood, agent, 0.001, [&step] {
    std::string lines;
    for (int i = 0; i < 200; i++, step++) lines += pointerLine(step % 1000, step % 700, 1);
    return lines;
  });
  usleep(1500000);  // long enough for the server's socket to fill
  double signalled = now();
  kill(agent.pid, SIGTERM);
  int status = waitForExit(agent, 5);
  double took = now() - signalled;
  kill(server.pid, SIGCONT);
  stopWriting(flood);
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 1.5);
  bool held = true;
  for (int i = 0; i < 100 && held; i++) {
    XSync(observer.display, False);
    held = anyKeyDown(observer.display) || anyButtonDown(observer.display);
    if (held) usleep(50000);
  }
  EXPECT_FALSE(held) << "the stop's releases arrived once the server ran again";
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

// The layout record tells what each key types in the layout and group in
// force when it is asked, following a change made while the agent runs.
TEST_F(X11Test, LayoutTellsWhatEachKeyTypesNow) {
  AgentProcess agent = start();
  const struct {
    std::string layout;  // setxkbmap's arguments
    int group;
    std::vector<KeyTypes> keys;
  } cases[] = {
      {"us", 0, {{6, "z", "Z"}, {0, "a", "A"}, {18, "1", "!"}, {36, "", ""}, {108, "", ""}}},
      {"fr", 0, {{6, "w", "W"}, {0, "q", "Q"}, {12, "a", "A"}, {18, "&", "1"}, {33, "", ""}}},
      {"de", 0, {{6, "y", "Y"}, {16, "z", "Z"}, {41, "\u00f6", "\u00d6"}, {18, "1", "!"}}},
      {"us,ru -option ''", 1, {{0, "\u0444", "\u0424"}, {6, "\u044f", "\u042f"}}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(system(("setxkbmap -display " + server.display + " " + c.layout).c_str()), 0);
    XkbLockGroup(observer.display, XkbUseCoreKbd, c.group);
    XSync(observer.display, False);
    collect(observer, 0.1);
    send(agent, "{\"type\":\"layout\"}\n");
    std::optional<std::string> record = readLine(agent);
    ASSERT_TRUE(record.has_value()) << c.layout;
    std::vector<std::string> plain = layoutColumn(*record, "plain");
    std::vector<std::string> shift = layoutColumn(*record, "shift");
    ASSERT_EQ(plain.size(), 128u) << *record;
    ASSERT_EQ(shift.size(), 128u) << *record;
    for (const KeyTypes& key : c.keys) {
      EXPECT_EQ(plain[key.code], key.plain) << c.layout << " " << key.code;
      EXPECT_EQ(shift[key.code], key.shift) << c.layout << " " << key.code;
    }
  }
  finishWith(agent, 0);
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
