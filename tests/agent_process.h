// Runs the built agent as a child process with pipes on its standard input,
// output and error, the way a controlling process does.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace hidagent::testing {

struct AgentProcess {
  pid_t pid = -1;
  int input = -1;       // the agent's standard input
  int output = -1;      // its standard output
  int error = -1;       // its standard error
  std::string pending;  // output read but not yet returned as lines
  int status = -1;      // the exit status once it has been collected
};

// Starts `program` with `args`; `environment` entries ("NAME=value", or
// "NAME" alone to remove it) change the inherited environment.
AgentProcess startProcess(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment = {});
// startProcess for the built agent, under the tool that HIDAGENT_TEST_WRAPPER
// names, if any (for example "valgrind -q --error-exitcode=99").
AgentProcess startAgent(const std::vector<std::string>& args,
                        const std::vector<std::string>& environment = {});

// Writes all of `bytes` to the agent's standard input, or as much as it
// takes within 60 s.
void send(AgentProcess& agent, const std::string& bytes);
// Closes the agent's standard input: end of input.
void closeInput(AgentProcess& agent);
// The next output line without its line feed, or none when the output ended
// or nothing came within `timeout` seconds.
std::optional<std::string> readLine(AgentProcess& agent, double timeout = 10);
// Every remaining output line until the agent closes its output.
std::vector<std::string> readAllLines(AgentProcess& agent, double timeout = 10);
// The peak memory of the running process in KiB: the resident size on Linux,
// the physical footprint on macOS; -1 when it cannot be read (an ended process).
long peakResidentKilobytes(pid_t pid);
// Whatever the agent wrote to standard error (read after it ended).
std::string readError(AgentProcess& agent);
// True until the agent has ended.
bool running(AgentProcess& agent);
// The exit status, or -1 when the agent had not ended within `timeout`
// seconds (it is then killed), or 128 + the signal that ended it.
int waitForExit(AgentProcess& agent, double timeout = 10);

// Seconds on the monotonic clock, for measuring waits.
double now();

// The path of a new regular file holding `contents`; the caller removes it.
std::string temporaryFile(const std::string& contents);

// Sends `bytes` as the whole input, then reads the output and waits for the exit.
struct AgentRun {
  std::vector<std::string> lines;  // after the ready record
  int status;
  std::string error;
};
AgentRun runAgent(const std::vector<std::string>& args, const std::string& bytes);

}  // namespace hidagent::testing
