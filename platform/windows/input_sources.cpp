// Input sources on Windows are the input languages: keyboard layouts, some of
// them input method editors (IMEs). A switch asks the foreground window to
// change its input language, as the language bar does.
#include "platform/input_sources.h"

#include <windows.h>

namespace hidagent {

struct InputSource {
  HKL layout;
};

struct InputSourceType {};

namespace {

InputSourceType keyboardLayoutType, inputMethodType;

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

}  // namespace

InputSource* copyCurrentKeyboardInputSource() {
  HWND window = foreground();
  HKL layout = GetKeyboardLayout(window ? GetWindowThreadProcessId(window, nullptr) : 0);
  return layout ? new InputSource{layout} : nullptr;
}

const InputSourceType* inputSourceType(InputSource* source) {
  return isInputMethod(source->layout) ? &inputMethodType : &keyboardLayoutType;
}

bool isKeyboardLayoutType(const InputSourceType* type) { return type == &keyboardLayoutType; }

// The first installed layout, in the user's order, that types ASCII.
InputSource* copyCurrentASCIICapableKeyboardLayout() {
  HKL layouts[64];
  int count = GetKeyboardLayoutList(64, layouts);
  for (int i = 0; i < count; i++) {
    if (typesASCII(layouts[i])) return new InputSource{layouts[i]};
  }
  return nullptr;
}

int32_t selectInputSource(InputSource* source) {
  HWND window = foreground();
  if (window == nullptr) return 1;
  return PostMessageW(window, WM_INPUTLANGCHANGEREQUEST, 0,
                      reinterpret_cast<LPARAM>(source->layout))
             ? 0
             : 1;
}

void releaseInputSource(InputSource* source) { delete source; }

}  // namespace hidagent
