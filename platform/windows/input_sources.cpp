// Input sources on Windows are the input languages: keyboard layouts, some of
// them input method editors (IMEs). A switch asks the foreground window to
// change its input language, as the language bar does. Where no plain layout
// is installed (a Japanese-, Chinese- or Korean-only system), the ASCII source
// is the input method itself with its conversion turned off, as its own
// on/off key does; the source switched away from turns it back on.
#include "platform/input_sources.h"

#include <windows.h>
// After windows.h, which it needs.
#include <imm.h>

namespace hidagent {

struct InputSource {
  HKL layout;
  HWND window;  // the window whose input method it sets, or nullptr for the one in front
  int open;     // the input method's conversion: 1 on, 0 off, -1 left as it is
};

struct InputSourceType {};

namespace {

InputSourceType keyboardLayoutType, inputMethodType;

// The input method's open status through its default IME window, which the
// window's thread answers (values of the IME control message, imm.h).
constexpr WPARAM kGetOpenStatus = 0x0005;
constexpr WPARAM kSetOpenStatus = 0x0006;
// How long a window that does not answer may keep the agent waiting.
constexpr UINT kAnswerMilliseconds = 500;

// Chinese, Japanese and Korean input languages compose text through an IME,
// whether an old-style one (a device handle of 0xE0xx) or a text-services one.
bool isInputMethod(HKL layout) {
  auto value = reinterpret_cast<uintptr_t>(layout);
  if ((value & 0xF0000000) == 0xE0000000) return true;
  WORD language = PRIMARYLANGID(LOWORD(value));
  return language == LANG_CHINESE || language == LANG_JAPANESE || language == LANG_KOREAN;
}

// A plain layout with a key for every ASCII letter.
bool typesASCII(HKL layout) {
  if (isInputMethod(layout)) return false;
  for (wchar_t c = L'a'; c <= L'z'; c++) {
    if (LOBYTE(VkKeyScanExW(c, layout)) == 0xFF) return false;
  }
  return true;
}

HWND foreground() { return GetForegroundWindow(); }

HKL layoutOf(HWND window) {
  return GetKeyboardLayout(window ? GetWindowThreadProcessId(window, nullptr) : 0);
}

// Asks the window's input method; false when it has none or does not answer.
bool askInputMethod(HWND window, WPARAM request, LPARAM value, DWORD_PTR& answer) {
  HWND ime = window ? ImmGetDefaultIMEWnd(window) : nullptr;
  return ime != nullptr && SendMessageTimeoutW(ime, WM_IME_CONTROL, request, value,
                                               SMTO_ABORTIFHUNG, kAnswerMilliseconds, &answer);
}

// 1 when the window's input method converts, 0 when not, -1 when it cannot tell.
int openStatus(HWND window) {
  DWORD_PTR open = 0;
  if (!askInputMethod(window, kGetOpenStatus, 0, open)) return -1;
  return open ? 1 : 0;
}

bool setOpenStatus(HWND window, int open) {
  DWORD_PTR result = 1;
  return askInputMethod(window, kSetOpenStatus, open, result) && result == 0;
}

}  // namespace

InputSource* copyCurrentKeyboardInputSource() {
  HWND window = foreground();
  HKL layout = layoutOf(window);
  if (layout == nullptr) return nullptr;
  return new InputSource{layout, window, isInputMethod(layout) ? openStatus(window) : -1};
}

const InputSourceType* inputSourceType(InputSource* source) {
  return isInputMethod(source->layout) ? &inputMethodType : &keyboardLayoutType;
}

bool isKeyboardLayoutType(const InputSourceType* type) { return type == &keyboardLayoutType; }

// The first installed layout, in the user's order, that types ASCII; without
// one, the input method in front with its conversion off.
InputSource* copyCurrentASCIICapableKeyboardLayout() {
  HKL layouts[64];
  int count = GetKeyboardLayoutList(64, layouts);
  for (int i = 0; i < count; i++) {
    if (typesASCII(layouts[i])) return new InputSource{layouts[i], nullptr, -1};
  }
  HWND window = foreground();
  HKL layout = layoutOf(window);
  if (window == nullptr || !isInputMethod(layout)) return nullptr;
  return new InputSource{layout, window, 0};
}

// Changes the input language where it differs, then sets the input method's
// conversion where the source says. A source switched away from goes back to
// its own window while that still exists.
int32_t selectInputSource(InputSource* source) {
  HWND window = source->window && IsWindow(source->window) ? source->window : foreground();
  if (window == nullptr) return 1;
  if (layoutOf(window) != source->layout &&
      !PostMessageW(window, WM_INPUTLANGCHANGEREQUEST, 0,
                    reinterpret_cast<LPARAM>(source->layout))) {
    return 1;
  }
  if (source->open >= 0 && !setOpenStatus(window, source->open)) return 1;
  return 0;
}

void releaseInputSource(InputSource* source) { delete source; }

}  // namespace hidagent
