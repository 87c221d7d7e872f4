// Runs the built programs as child processes with pipes on their standard
// streams, the way a controlling process on Windows does.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace hidagent::testing {

struct Process {
  HANDLE process = nullptr;
  DWORD id = 0;
  HANDLE input = nullptr;   // the child's standard input; nullptr once closed
  HANDLE output = nullptr;  // its standard output
  HANDLE error = nullptr;   // its standard error
  std::string pending;      // output read but not yet returned as lines
};

// The path of a program built beside the test programs.
std::string builtProgram(const std::string& name);

// Starts `program` with `args`. Without `withInput` the child gets no
// standard input handle and no console at all.
Process startProcess(const std::string& program, const std::vector<std::string>& args,
                     bool withInput = true);
// The built agent with `args`.
Process startAgent(const std::vector<std::string>& args, bool withInput = true);

void send(Process& child, const std::string& bytes);
// End of input.
void closeInput(Process& child);
// Sends the child's console Ctrl+C (CTRL_C_EVENT) or Ctrl+Break
// (CTRL_BREAK_EVENT). The child has a console of its own, without a window;
// a helper process joins it to send the event, so that the test, never on
// that console, does not get the event too. False when it cannot be sent.
bool interrupt(Process& child, DWORD event = CTRL_C_EVENT);

// The next output line without its line feed, or none when the output ended
// or nothing came within `timeout` seconds.
std::optional<std::string> readLine(Process& child, double timeout = 10);
// Every byte of output until the child closes it.
std::string readAll(Process& child, double timeout = 10);
// Whatever the child wrote to standard error (read after it ended).
std::string readError(Process& child);
// The exit status, or -1 when the child had not ended within `timeout`
// seconds (it is then ended).
int waitForExit(Process& child, double timeout = 10);
void kill(Process& child);

// Seconds on the monotonic clock.
double now();

}  // namespace hidagent::testing
