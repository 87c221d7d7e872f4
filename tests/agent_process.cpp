#include "agent_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#ifdef __APPLE__
#include <libproc.h>
#endif

namespace hidagent::testing {

namespace {

// A pipe whose ends are not inherited by the agent beyond the two it is given.
bool makePipe(int fds[2]) {
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

}  // namespace

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

AgentProcess startProcess(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment) {
  // A test run with a standard descriptor closed would get it back from pipe()
  // and overwrite it in the child's dup2() calls below.
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) == -1) open("/dev/null", O_RDWR);
  }
  int in[2], out[2], err[2];
  if (!makePipe(in) || !makePipe(out) || !makePipe(err)) abort();
  // A test writing to an agent that has gone must see EPIPE, not die.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Only the three standard descriptors, as a controller gives them; the
    // test runner may have left others open without close-on-exec.
    for (int fd = 3; fd < 1024; fd++) close(fd);
    for (const std::string& entry : environment) {
      size_t equals = entry.find('=');
      if (equals == std::string::npos) {
        unsetenv(entry.c_str());
      } else {
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
      }
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The agent starts with default signal handling, as a freshly spawned
    // process would, whatever the test run inherited (a background job of a
    // shell starts with SIGINT ignored).
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  AgentProcess agent;
  agent.pid = pid;
  agent.input = in[1];
  agent.output = out[0];
  agent.error = err[0];
  return agent;
}

AgentProcess startAgent(const std::vector<std::string>& args,
                        const std::vector<std::string>& environment) {
  // HIDAGENT_TEST_WRAPPER runs the agent under a tool, such as valgrind, given as words.
  const char* wrapper = getenv("HIDAGENT_TEST_WRAPPER");
  if (wrapper == nullptr || *wrapper == '\0')
    return startProcess(HIDAGENT_BINARY, args, environment);
  std::vector<std::string> words;
  std::string word;
  for (const char* c = wrapper;; c++) {
    if (*c == ' ' || *c == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*c == '\0') break;
    } else {
      word += *c;
    }
  }
  std::vector<std::string> rest(words.begin() + 1, words.end());
  rest.push_back(HIDAGENT_BINARY);
  rest.insert(rest.end(), args.begin(), args.end());
  return startProcess(words[0], rest, environment);
}

void send(AgentProcess& agent, const std::string& bytes) {
  constexpr double kLongest = 60;  // seconds an agent may take to read what it is sent
  size_t sent = 0;
  for (double end = now() + kLongest; sent < bytes.size();) {
    pollfd room{agent.input, POLLOUT, 0};
    double left = end - now();
    if (left <= 0 || poll(&room, 1, static_cast<int>(left * 1000) + 1) == 0) return;
    ssize_t n =
        write(agent.input, bytes.data() + sent, std::min<size_t>(bytes.size() - sent, PIPE_BUF));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the agent has stopped reading
    sent += static_cast<size_t>(n);
  }
}

void closeInput(AgentProcess& agent) {
  if (agent.input >= 0) close(agent.input);
  agent.input = -1;
}

std::optional<std::string> readLine(AgentProcess& agent, double timeout) {
  double deadline = now() + timeout;
  for (;;) {
    size_t feed = agent.pending.find('\n');
    if (feed != std::string::npos) {
      std::string line = agent.pending.substr(0, feed);
      agent.pending.erase(0, feed + 1);
      return line;
    }
    if (agent.output < 0) return std::nullopt;
    double left = deadline - now();
    if (left <= 0) return std::nullopt;
    pollfd p{agent.output, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(agent.output, chunk, sizeof chunk);
    if (n <= 0) {
      close(agent.output);
      agent.output = -1;
      if (!agent.pending.empty()) {
        std::string rest = agent.pending;
        agent.pending.clear();
        return rest;
      }
      return std::nullopt;
    }
    agent.pending.append(chunk, static_cast<size_t>(n));
  }
}

std::vector<std::string> readAllLines(AgentProcess& agent, double timeout) {
  std::vector<std::string> lines;
  double deadline = now() + timeout;
  while (std::optional<std::string> line = readLine(agent, deadline - now()))
    lines.push_back(*line);
  return lines;
}

#ifdef __APPLE__
// macOS has no /proc; the kernel keeps the peak physical footprint of each process.
long peakResidentKilobytes(pid_t pid) {
  rusage_info_v4 usage;
  if (proc_pid_rusage(pid, RUSAGE_INFO_V4, reinterpret_cast<rusage_info_t*>(&usage)) != 0)
    return -1;
  return static_cast<long>(usage.ri_lifetime_max_phys_footprint / 1024);
}
#else
long peakResidentKilobytes(pid_t pid) {
  FILE* status = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return -1;
  char line[256];
  long kilobytes = -1;
  while (fgets(line, sizeof line, status) != nullptr) {
    if (strncmp(line, "VmHWM:", 6) == 0) kilobytes = atol(line + 6);
  }
  fclose(status);
  return kilobytes;
}
#endif

std::string readError(AgentProcess& agent) {
  std::string text;
  char chunk[4096];
  ssize_t n;
  fcntl(agent.error, F_SETFL, O_NONBLOCK);
  while ((n = read(agent.error, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<size_t>(n));
  return text;
}

namespace {

int decode(int status) {
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace

bool running(AgentProcess& agent) {
  if (agent.status >= 0) return false;
  int status;
  if (waitpid(agent.pid, &status, WNOHANG) != agent.pid) return true;
  agent.status = decode(status);
  return false;
}

int waitForExit(AgentProcess& agent, double timeout) {
  double deadline = now() + timeout;
  while (running(agent)) {
    if (now() > deadline) {
      kill(agent.pid, SIGKILL);
      waitpid(agent.pid, nullptr, 0);
      agent.status = -1;
      return -1;
    }
    usleep(2000);
  }
  closeInput(agent);
  return agent.status;
}

// The path of a new regular file holding `contents`; the caller removes it.
std::string temporaryFile(const std::string& contents) {
  const char* directory = getenv("TMPDIR");
  std::string path = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
                     "/hidagent-input-XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) abort();
  bool written =
      write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
  close(fd);
  if (!written) abort();
  return path;
}

AgentRun runAgent(const std::vector<std::string>& args, const std::string& bytes) {
  AgentProcess agent = startAgent(args);
  send(agent, bytes);
  closeInput(agent);
  std::vector<std::string> lines = readAllLines(agent);
  AgentRun run;
  if (!lines.empty() && lines.front() == R"({"ready":true})") {
    lines.erase(lines.begin());
  } else {
    lines.insert(lines.begin(), "(no ready record)");
  }
  run.lines = lines;
  run.status = waitForExit(agent);
  run.error = readError(agent);
  if (agent.error >= 0) close(agent.error);
  return run;
}

}  // namespace hidagent::testing
