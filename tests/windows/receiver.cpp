// A fullscreen window over the whole virtual desktop that writes one line to
// standard output per input message it gets, for the end-to-end tests:
//   ready <left> <top> <width> <height>
//   key <down|up> <virtual key> <scan code> <extended 0|1> <modifiers>
//   char <UTF-16 unit>          (WM_CHAR; WM_SYSCHAR, a character typed with Alt, is syschar)
//   move <x> <y> <modifiers>
//   button <L|R|M> <down|up|double> <x> <y> <modifiers>
//   wheel <v|h> <delta> <modifiers>
// Modifiers are letters for those down as the message arrives: s(hift), c(ontrol), a(lt),
// w(indows), and l, r, m for the mouse buttons. Coordinates are the desktop's pixels.
//
// With the argument "menu" the window has a menu bar and passes the system
// keys on to DefWindowProc, as an ordinary application does; it then writes
//   menu
// where DefWindowProc would open the menu (a lone Alt tap, Alt with a letter),
// and does not open it, so that the keys after it still reach the window.
//
// Every change of the window's input language and of its input method's
// conversion is written as
//   language <input locale identifier, hex>
//   ime <1 on|0 off>
// With the argument "japanese" the window's thread starts in the Japanese
// input method, where one is installed, with its conversion on; its first
// line says which language it got.
#include <windows.h>
#include <windowsx.h>
// After windows.h, which it needs.
#include <imm.h>

#include <cstdio>
#include <string>

namespace {

void writeLine(const std::string& line) {
  std::string bytes = line + "\n";
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
            &written, nullptr);
}

bool down(int key) { return (GetKeyState(key) & 0x8000) != 0; }

std::string modifiers() {
  std::string letters;
  if (down(VK_SHIFT)) letters += 's';
  if (down(VK_CONTROL)) letters += 'c';
  if (down(VK_MENU)) letters += 'a';
  if (down(VK_LWIN) || down(VK_RWIN)) letters += 'w';
  if (down(VK_LBUTTON)) letters += 'l';
  if (down(VK_RBUTTON)) letters += 'r';
  if (down(VK_MBUTTON)) letters += 'm';
  return letters.empty() ? "-" : letters;
}

bool withMenu;  // the argument "menu"

std::string hex(LPARAM value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

int left, top;  // the window's place on the desktop: client coordinates are offsets from it

std::string at(LPARAM lParam) {
  return std::to_string(GET_X_LPARAM(lParam) + left) + " " +
         std::to_string(GET_Y_LPARAM(lParam) + top);
}

std::string button(const char* which, const char* what, LPARAM lParam) {
  return std::string("button ") + which + " " + what + " " + at(lParam) + " " + modifiers();
}

LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: {
      bool isDown = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
      writeLine(std::string("key ") + (isDown ? "down " : "up ") + std::to_string(wParam) + " " +
                std::to_string((lParam >> 16) & 0xFF) + " " + std::to_string((lParam >> 24) & 1) +
                " " + modifiers());
      // Without the menu, Alt and F10 leave the focus here.
      if (!withMenu || message == WM_KEYDOWN || message == WM_KEYUP) return 0;
      break;
    }
    case WM_CHAR:
      writeLine("char " + std::to_string(wParam));
      return 0;
    case WM_SYSCHAR:
      writeLine("syschar " + std::to_string(wParam));
      if (!withMenu) return 0;
      break;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_KEYMENU) {
        writeLine("menu");
        return 0;
      }
      break;
    case WM_MOUSEMOVE:
      writeLine("move " + at(lParam) + " " + modifiers());
      return 0;
    case WM_LBUTTONDOWN:
      writeLine(button("L", "down", lParam));
      return 0;
    case WM_LBUTTONUP:
      writeLine(button("L", "up", lParam));
      return 0;
    case WM_LBUTTONDBLCLK:
      writeLine(button("L", "double", lParam));
      return 0;
    case WM_RBUTTONDOWN:
      writeLine(button("R", "down", lParam));
      return 0;
    case WM_RBUTTONUP:
      writeLine(button("R", "up", lParam));
      return 0;
    case WM_RBUTTONDBLCLK:
      writeLine(button("R", "double", lParam));
      return 0;
    case WM_MBUTTONDOWN:
      writeLine(button("M", "down", lParam));
      return 0;
    case WM_MBUTTONUP:
      writeLine(button("M", "up", lParam));
      return 0;
    case WM_MBUTTONDBLCLK:
      writeLine(button("M", "double", lParam));
      return 0;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
      writeLine(std::string("wheel ") + (message == WM_MOUSEWHEEL ? "v " : "h ") +
                std::to_string(GET_WHEEL_DELTA_WPARAM(wParam)) + " " + modifiers());
      return 0;
    case WM_INPUTLANGCHANGE:
      writeLine("language " + hex(lParam));
      break;
    case WM_IME_NOTIFY:
      if (wParam == IMN_SETOPENSTATUS) {
        HIMC context = ImmGetContext(window);
        writeLine(std::string("ime ") + (context && ImmGetOpenStatus(context) ? "1" : "0"));
        if (context) ImmReleaseContext(window, context);
      }
      break;
    case WM_CONTEXTMENU:
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Windows scales the coordinates of a program that is not DPI aware.
void beDpiAware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  auto set = reinterpret_cast<SetContext>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (set == nullptr || !set(reinterpret_cast<HANDLE>(-4))) SetProcessDPIAware();
}

// The title and class of a window, for saying which one is in front instead.
std::string describe(HWND window) {
  if (window == nullptr) return "no window";
  char title[256] = "", name[256] = "";
  GetWindowTextA(window, title, sizeof title);
  GetClassNameA(window, name, sizeof name);
  return std::string("\"") + title + "\" (class " + name + ")";
}

// Brings the window in front, for up to 5 s. A process the user did not start
// from the window in front may not take the foreground; joining the input of
// the thread that has it lets it.
bool comeToFront(HWND window) {
  for (int attempt = 0; attempt < 50; attempt++) {
    HWND front = GetForegroundWindow();
    if (front == window) return true;
    DWORD frontThread = front ? GetWindowThreadProcessId(front, nullptr) : 0;
    DWORD own = GetCurrentThreadId();
    bool joined =
        frontThread != 0 && frontThread != own && AttachThreadInput(frontThread, own, TRUE);
    BringWindowToTop(window);
    SetForegroundWindow(window);
    SetFocus(window);
    if (joined) AttachThreadInput(frontThread, own, FALSE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    if (GetForegroundWindow() != window) Sleep(100);
  }
  return GetForegroundWindow() == window;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  withMenu = mode == "menu";
  if (mode == "japanese") {
    LoadKeyboardLayoutW(L"00000411", KLF_ACTIVATE | KLF_SETFORPROCESS);
    writeLine("language " + hex(reinterpret_cast<LPARAM>(GetKeyboardLayout(0))));
  }
  beDpiAware();
  WNDCLASSW type{};
  type.style = CS_DBLCLKS;
  type.lpfnWndProc = receive;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  type.lpszClassName = L"hidagent receiver";
  RegisterClassW(&type);
  left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  HMENU menu = nullptr;
  if (withMenu) {
    menu = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, 1, L"&Open");
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
  }
  HWND window = CreateWindowExW(WS_EX_TOPMOST, type.lpszClassName, L"hidagent receiver", WS_POPUP,
                                left, top, width, height, nullptr, menu, type.hInstance, nullptr);
  if (window == nullptr) return 1;
  ShowWindow(window, SW_SHOW);
  // Keys go to the window in front: without it, no key test means anything.
  if (!comeToFront(window)) {
    writeLine("not in front: " + describe(GetForegroundWindow()) + " is");
    return 1;
  }
  // As a user who types Japanese has it: the conversion on, for asciiInput to turn off.
  if (mode == "japanese") {
    if (HIMC context = ImmGetContext(window)) {
      ImmSetOpenStatus(context, TRUE);
      ImmReleaseContext(window, context);
    }
  }
  // Ready once every message of the showing has been handled.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  writeLine("ready " + std::to_string(left) + " " + std::to_string(top) + " " +
            std::to_string(width) + " " + std::to_string(height));
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
