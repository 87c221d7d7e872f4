// Sends a console control event to the console of another process, for the
// tests, which stay off that console: the event reaches every process on it,
// and Ctrl+Break cannot be ignored by one that is there.
//   hidagent_interrupt <process id> <c|break>
// Exits with 0 once the event is sent, 1 when it cannot be.
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

// The event reaches this process too; it is taken here, and the process lives on to report.
BOOL WINAPI take(DWORD) { return TRUE; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto id = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
  DWORD event = std::strcmp(argv[2], "break") == 0 ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
  FreeConsole();
  if (!AttachConsole(id)) return 1;
  // Joining a console resets the handlers.
  SetConsoleCtrlHandler(take, TRUE);
  return GenerateConsoleCtrlEvent(event, 0) ? 0 : 1;
}
