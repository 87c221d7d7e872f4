// Input events on Windows, posted with SendInput. Keys go by scan code, so the
// active layout decides the character; Windows derives the modifier state from
// the modifier keys down and counts clicks itself, so the flags and click
// state of an event are kept but not sent.
#include "platform/events.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/access.h"
#include "platform/windows/backend.h"

namespace hidagent {

namespace {

// The most UTF-16 code units one text event carries; longer strings are cut.
constexpr size_t kMaxEventText = 20;
// One wheel notch, and the pixels it stands for: the notch of the other backends.
constexpr int32_t kWheelDelta = WHEEL_DELTA;
constexpr int32_t kPixelsPerNotch = 40;

enum class EventKind { kKeyboard, kMouse, kScroll };

}  // namespace

HKL activeLayout() {
  return GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr));
}

struct Event {
  EventKind kind;
  uint16_t code;  // keyboard: the virtual key code, which has a scan code
  bool down;
  uint32_t type;  // mouse: the event type number
  Point position;
  uint32_t button;
  int32_t vertical;    // scroll, in pixels: the first wheel, positive up
  int32_t horizontal;  // the second wheel, positive left
  char16_t text[kMaxEventText];
  size_t textLength;
  bool hasText;
};

namespace {

// Shift, control, option (Alt) and command (Windows) keys, left and right:
// lifted around text so that it carries none of them.
constexpr uint16_t kModifierCodes[] = {56, 60, 59, 62, 58, 61, 55, 54};

std::vector<INPUT> queued;
std::set<uint16_t> modifiersDown;  // virtual key codes of the modifiers posted down
bool sendFailed;

bool isModifier(uint16_t code) {
  return std::find(std::begin(kModifierCodes), std::end(kModifierCodes), code) !=
         std::end(kModifierCodes);
}

INPUT keyInput(uint16_t code, bool down) {
  uint16_t scan = scanCode(code);
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wScan = scan & 0xFF;
  // Windows reads the key from the scan code; the virtual key is what the
  // layout makes of it, for receivers that look at it.
  input.ki.wVk = static_cast<WORD>(MapVirtualKeyExW(scan, MAPVK_VSC_TO_VK_EX, activeLayout()));
  input.ki.dwFlags = KEYEVENTF_SCANCODE;
  if (scan & 0xE000) input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
  if (scan == kPauseScanCode) {  // no scan code of its own: it goes by its virtual key
    input.ki.wVk = VK_PAUSE;
    input.ki.wScan = 0x45;
    input.ki.dwFlags = 0;
  }
  if (!down) input.ki.dwFlags |= KEYEVENTF_KEYUP;
  return input;
}

void queueKey(uint16_t code, bool down) {
  queued.push_back(keyInput(code, down));
  if (!isModifier(code)) return;
  if (down) {
    modifiersDown.insert(code);
  } else {
    modifiersDown.erase(code);
  }
}

// The last text unit typed was a carriage return: a line feed right after it
// (in the same text event or the next) ends the same line.
bool afterCarriageReturn;

void queueUnit(char16_t unit) {
  bool lineFeedAfterReturn = unit == u'\n' && afterCarriageReturn;
  afterCarriageReturn = unit == u'\r';
  if (lineFeedAfterReturn) return;
  // Line breaks and tabs are typed with their own keys, which receivers act on.
  if (unit == u'\n' || unit == u'\r' || unit == u'\t') {
    uint16_t code = unit == u'\t' ? 48 : 36;
    queued.push_back(keyInput(code, true));
    queued.push_back(keyInput(code, false));
    return;
  }
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wScan = unit;
  input.ki.dwFlags = KEYEVENTF_UNICODE;
  queued.push_back(input);
  input.ki.dwFlags |= KEYEVENTF_KEYUP;
  queued.push_back(input);
}

// A key no layout assigns (0xE8): pressed and released while Alt or a Windows
// key is down, it makes that key's release part of a combination, so that the
// release opens neither the window's menu nor Start.
constexpr WORD kNeutralKey = 0xE8;

bool isAltOrWindows(uint16_t code) { return code == 58 || code == 61 || code == 55 || code == 54; }

void queueNeutralKeyIfAltOrWindowsDown() {
  if (std::none_of(modifiersDown.begin(), modifiersDown.end(), isAltOrWindows)) return;
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = kNeutralKey;
  queued.push_back(input);
  input.ki.dwFlags = KEYEVENTF_KEYUP;
  queued.push_back(input);
}

// The press of a text event types its characters, each unit as a press and a
// release of its own, with the modifiers held lifted first and pressed again
// after; its release types nothing. Alt or a Windows key held gets the neutral
// key before it is lifted and after it is pressed again: neither its lifting
// here nor the release that follows the text is a lone tap.
void queueText(const Event& event) {
  if (!event.down) return;
  queueNeutralKeyIfAltOrWindowsDown();
  for (uint16_t code : modifiersDown) queued.push_back(keyInput(code, false));
  for (size_t i = 0; i < event.textLength; i++) queueUnit(event.text[i]);
  for (uint16_t code : modifiersDown) queued.push_back(keyInput(code, true));
  queueNeutralKeyIfAltOrWindowsDown();
}

// The normalized absolute coordinate (0 to 65535 over the virtual desktop) of
// `position` on an axis `size` pixels long starting at `origin`: its pixel is
// the nearest, clamped to the axis. The coordinate of the pixel's midpoint,
// floor((pixel + 0.5) * 65536 / size), lands on that pixel whether Windows maps
// a coordinate back by rounding down or to the nearest.
LONG normalized(double position, int origin, int size) {
  if (size <= 0) return 0;
  double pixel = std::clamp(std::round(position) - origin, 0.0, static_cast<double>(size - 1));
  auto offset = static_cast<int64_t>(pixel);
  return static_cast<LONG>(((2 * offset + 1) * 65536) / (2 * static_cast<int64_t>(size)));
}

DWORD buttonFlag(uint32_t type, uint32_t button) {
  bool middle = button == 2;
  switch (type) {
    case 1:  // left down
      return MOUSEEVENTF_LEFTDOWN;
    case 2:
      return MOUSEEVENTF_LEFTUP;
    case 3:
      return MOUSEEVENTF_RIGHTDOWN;
    case 4:
      return MOUSEEVENTF_RIGHTUP;
    case 25:  // other button down: the centre one
      return middle ? MOUSEEVENTF_MIDDLEDOWN : 0;
    case 26:
      return middle ? MOUSEEVENTF_MIDDLEUP : 0;
    default:  // motion, dragging or not: Windows knows which buttons are down
      return 0;
  }
}

void queueMouse(const Event& event) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = normalized(event.position.x, GetSystemMetrics(SM_XVIRTUALSCREEN),
                           GetSystemMetrics(SM_CXVIRTUALSCREEN));
  input.mi.dy = normalized(event.position.y, GetSystemMetrics(SM_YVIRTUALSCREEN),
                           GetSystemMetrics(SM_CYVIRTUALSCREEN));
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK |
                     buttonFlag(event.type, event.button);
  queued.push_back(input);
}

// Windows takes fractions of a notch, so every pixel counts at once. Its
// vertical wheel is positive up, as the event's first wheel; its horizontal
// wheel is positive right, the other way round from the event's second.
void queueScroll(const Event& event) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  if (event.vertical != 0) {
    input.mi.dwFlags = MOUSEEVENTF_WHEEL;
    input.mi.mouseData = static_cast<DWORD>(event.vertical * kWheelDelta / kPixelsPerNotch);
    queued.push_back(input);
  }
  if (event.horizontal != 0) {
    input.mi.dwFlags = MOUSEEVENTF_HWHEEL;
    input.mi.mouseData = static_cast<DWORD>(-event.horizontal * kWheelDelta / kPixelsPerNotch);
    queued.push_back(input);
  }
}

// The desktop's name, or an empty string when it has none to tell.
std::wstring desktopName(HDESK desktop) {
  wchar_t name[256];
  DWORD needed = 0;
  if (!GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof name, &needed)) return {};
  return name;
}

Event* newEvent(EventKind kind) {
  Event* event = new Event{};
  event->kind = kind;
  return event;
}

// Makes the process per-monitor DPI aware, once, before any coordinate is read:
// every position is then in the virtual desktop's pixels.
void prepareDesktop() {
  static bool prepared;
  if (prepared) return;
  prepared = true;
  // Per-monitor awareness (version 2 from Windows 10 1703, else the first
  // version of Windows 8.1, else system awareness): the system then scales no
  // coordinate the agent reads or sends.
  HMODULE user = GetModuleHandleW(L"user32.dll");
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set = reinterpret_cast<SetContext>(
          reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDpiAwarenessContext")))) {
    if (set(reinterpret_cast<HANDLE>(-4))) return;  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
  }
  using SetAwareness = HRESULT(WINAPI*)(int);
  HMODULE shcore = LoadLibraryW(L"shcore.dll");
  if (shcore != nullptr) {
    if (auto set = reinterpret_cast<SetAwareness>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")))) {
      if (set(2) == S_OK) return;  // PROCESS_PER_MONITOR_DPI_AWARE
    }
  }
  SetProcessDPIAware();
}

}  // namespace

// Input can be posted while SendInput has not failed and the desktop taking
// input is the agent's own: the secure desktop (sign-in, elevation prompts)
// cannot be opened, and input sent meanwhile would reach nothing.
bool isProcessTrusted() {
  prepareDesktop();
  if (sendFailed) return false;
  HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
  if (input == nullptr) return false;
  bool own = desktopName(input) == desktopName(GetThreadDesktop(GetCurrentThreadId()));
  CloseDesktop(input);
  return own;
}

// A failed SendInput is found by the next check instead: a flush may run inside a stop.
void watchPermission(void (*)()) {}

std::optional<Point> cursorLocation() {
  POINT point;
  if (!GetCursorPos(&point)) return std::nullopt;
  return Point{static_cast<double>(point.x), static_cast<double>(point.y)};
}

Event* createKeyboardEvent(uint16_t code, bool down) {
  if (scanCode(code) == 0) return nullptr;
  Event* event = newEvent(EventKind::kKeyboard);
  event->code = code;
  event->down = down;
  return event;
}

Event* createMouseEvent(uint32_t type, Point position, uint32_t button) {
  Event* event = newEvent(EventKind::kMouse);
  event->type = type;
  event->position = position;
  event->button = button;
  return event;
}

Event* createScrollWheelEvent(int32_t vertical, int32_t horizontal) {
  Event* event = newEvent(EventKind::kScroll);
  event->vertical = vertical;
  event->horizontal = horizontal;
  return event;
}

void setFlags(Event*, uint64_t) {}
void setClickState(Event*, int64_t) {}

// Windows types any UTF-16 unit.
bool setUnicodeString(Event* event, const char16_t* units, size_t count) {
  event->textLength = std::min(count, kMaxEventText);
  std::memcpy(event->text, units, event->textLength * sizeof(char16_t));
  event->hasText = true;
  return true;
}

void post(Event* event) {
  // Any event but text ends a line break that a carriage return began.
  if (!event->hasText) afterCarriageReturn = false;
  switch (event->kind) {
    case EventKind::kKeyboard:
      if (event->hasText) {
        queueText(*event);
      } else {
        queueKey(event->code, event->down);
      }
      break;
    case EventKind::kMouse:
      queueMouse(*event);
      break;
    case EventKind::kScroll:
      queueScroll(*event);
      break;
  }
  delete event;
}

namespace {

// The keys (by scan code, 0x100 added for an extended one) and buttons that
// the input sent so far left down, for the release from the stop's bound.
// A release of a key that never went down does no harm.
volatile LONG keysDown[0x200];
volatile LONG buttonsDown[3];  // left, right, centre

void noteSent(const INPUT& input) {
  if (input.type == INPUT_KEYBOARD && (input.ki.dwFlags & KEYEVENTF_SCANCODE)) {
    size_t key = input.ki.wScan | (input.ki.dwFlags & KEYEVENTF_EXTENDEDKEY ? 0x100 : 0);
    InterlockedExchange(&keysDown[key], (input.ki.dwFlags & KEYEVENTF_KEYUP) ? 0 : 1);
  } else if (input.type == INPUT_MOUSE) {
    const DWORD kDown[] = {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_MIDDLEDOWN};
    const DWORD kUp[] = {MOUSEEVENTF_LEFTUP, MOUSEEVENTF_RIGHTUP, MOUSEEVENTF_MIDDLEUP};
    for (size_t i = 0; i < 3; i++) {
      if (input.mi.dwFlags & kDown[i]) InterlockedExchange(&buttonsDown[i], 1);
      if (input.mi.dwFlags & kUp[i]) InterlockedExchange(&buttonsDown[i], 0);
    }
  }
}

// Lets go of everything noted down, from whatever thread: the stop's bound
// calls it when the main thread could not finish the stop in time.
void releaseNotedDown() {
  INPUT releases[0x200 + 3] = {};
  UINT count = 0;
  for (size_t key = 0; key < std::size(keysDown); key++) {
    if (!keysDown[key]) continue;
    INPUT& input = releases[count++];
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = static_cast<WORD>(key & 0xFF);
    input.ki.dwFlags =
        KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP | (key & 0x100 ? KEYEVENTF_EXTENDEDKEY : 0);
  }
  const DWORD kUp[] = {MOUSEEVENTF_LEFTUP, MOUSEEVENTF_RIGHTUP, MOUSEEVENTF_MIDDLEUP};
  for (size_t i = 0; i < 3; i++) {
    if (!buttonsDown[i]) continue;
    INPUT& input = releases[count++];
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = kUp[i];
  }
  if (count > 0) SendInput(count, releases, sizeof(INPUT));
}

}  // namespace

// One SendInput call for everything queued. Input it does not take means
// input can no longer be posted (another desktop took the input, or the
// system refused it); the next watchdog check stops the agent with status 3.
void flushEvents() {
  if (queued.empty()) return;
  // Noted first: the bound's thread may have to release while this call still runs.
  releaseBeforeTheBoundEnds(releaseNotedDown);
  for (const INPUT& input : queued) noteSent(input);
  UINT sent = SendInput(static_cast<UINT>(queued.size()), queued.data(), sizeof(INPUT));
  bool failed = sent != queued.size();
  queued.clear();
  if (failed) sendFailed = true;
}

namespace {

// Adds a monitor's rectangle to the report's screens, the primary one first.
BOOL CALLBACK addScreen(HMONITOR monitor, HDC, LPRECT rect, LPARAM data) {
  auto& screens = *reinterpret_cast<std::vector<ScreenBounds>*>(data);
  ScreenBounds bounds{static_cast<double>(rect->left), static_cast<double>(rect->top),
                      static_cast<double>(rect->right - rect->left),
                      static_cast<double>(rect->bottom - rect->top)};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  bool primary = GetMonitorInfoW(monitor, &info) && (info.dwFlags & MONITORINFOF_PRIMARY);
  screens.insert(primary ? screens.begin() : screens.end(), bounds);
  return TRUE;
}

}  // namespace

// SendInput returns once the system has taken the events into its input queue.
SyncReport syncEvents() {
  flushEvents();
  SyncReport report;
  report.position = cursorLocation();
  EnumDisplayMonitors(nullptr, nullptr, addScreen, reinterpret_cast<LPARAM>(&report.screens));
  return report;
}

// The releases of the stop leave with the last call.
void closeEvents() { flushEvents(); }

}  // namespace hidagent
