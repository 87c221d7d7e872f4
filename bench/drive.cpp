// Measures the agent from the outside, as a controller sees it, beside peers
// doing the same work. Prints Markdown table rows.
//
//   hidagent_drive stream pointer|key|text COUNT PROGRAM [ARGS...]
//       pipes COUNT commands into PROGRAM with its output on /dev/null;
//       prints "lines per second | peak RSS".
//   hidagent_drive x11 AGENT
//       on a private Xvfb: pointer moves and key pairs per second, and the
//       latency from a written command to the motion an X client receives,
//       for the agent, xdotool and xte.
//   hidagent_drive startup AGENT
//       time from exec to the ready record, in dry-run mode and on X11.
//   hidagent_drive text AGENT
//       on a private Xvfb: text under us, de, ru and us,ru and distinct CJK
//       characters, in characters per second until the server has processed
//       them and whether a prompt client received them exactly, beside
//       xdotool; the latency of a one-character text; the time a SIGTERM
//       during long CJK text takes to end the agent.
//   hidagent_drive client AGENT xterm [busy|flood]
//   hidagent_drive client AGENT tk
//   hidagent_drive client AGENT GTK_SINK [BUSY_MS]
//       on a private Xvfb, into a client that writes what it receives to a
//       file: an xterm (with "busy" or "flood", printing output meanwhile),
//       a Tk text widget,
//       or the GTK sink (its main loop busy for BUSY_MS at a time): CJK text
//       of 400 distinct characters, checked byte for byte, and how far behind
//       the client is, from a typed letter to its byte in the file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/agent_process.h"
#include "../tests/x11_observer.h"
#include "workloads.h"

using namespace hidagent::testing;
using namespace hidagent::bench;

namespace {

// The command lines of one workload in the agent's protocol, with a heartbeat every 10000 lines.
std::string agentStream(const std::string& kind, long count) {
  std::string stream;
  char line[256];
  for (long i = 0; i < count; i++) {
    if (i % 10000 == 0) stream += kHeartbeat;
    if (kind == "pointer") {
      snprintf(line, sizeof line, "{\"type\":\"pointer\",\"x\":%ld,\"y\":%ld.5,\"buttons\":0}\n",
               i % 1000, i % 700);
      stream += line;
    } else if (kind == "key") {
      stream +=
          "{\"type\":\"key\",\"code\":0,\"down\":true}\n{\"type\":\"key\",\"code\":0,\"down\":"
          "false}\n";
    } else {
      stream += "{\"type\":\"text\",\"text\":\"" + kText100 + "\"}\n";
    }
  }
  return stream;
}

// The same moves or key pairs in the command language of xdotool and xte;
// `keyCommand` types one key press and release.
std::string peerStream(const std::string& kind, long count, const std::string& keyCommand) {
  std::string stream;
  char line[64];
  for (long i = 0; i < count; i++) {
    if (kind == "pointer") {
      snprintf(line, sizeof line, "mousemove %ld %ld\n", i % 1000, i % 700);
      stream += line;
    } else {
      stream += keyCommand + "\n";
    }
  }
  return stream;
}

struct Result {
  double seconds;
  long peakKilobytes;
  int status;
};

// Runs the program with `input` on its standard input and its output on /dev/null.
Result pipeThrough(const std::vector<std::string>& command, const std::string& input,
                   const std::string& display = "") {
  int fds[2];
  if (pipe(fds) != 0) abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; e++) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) environment.push_back(*e);
  }
  if (!display.empty()) environment.push_back("DISPLAY=" + display);
  std::vector<char*> envp, argv;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  double start = now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) abort();
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  signal(SIGPIPE, SIG_IGN);
  size_t sent = 0;
  while (sent < input.size()) {
    ssize_t n = write(fds[1], input.data() + sent, input.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // All input is in the pipe or read; the program waits for the end of it. Its
  // own peak, not its rusage, which also counts the driver's memory before the exec.
  long peak = peakResidentKilobytes(pid);
  close(fds[1]);
  int status;
  waitpid(pid, &status, 0);
  return {now() - start, peak, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

int streamMode(int argc, char** argv) {
  std::string kind = argv[2];
  long count = std::atol(argv[3]);
  std::vector<std::string> command(argv + 4, argv + argc);
  std::string input = agentStream(kind, count);
  long lines = std::count(input.begin(), input.end(), '\n');
  Result r = pipeThrough(command, input);
  printf("%.0f | %.2f\n", static_cast<double>(lines) / r.seconds,
         static_cast<double>(r.peakKilobytes) / 1024);
  return r.status == 0 ? 0 : 1;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<size_t>(p * static_cast<double>(values.size())))];
}

struct Peer {
  const char* name;
  std::vector<std::string> command;
  bool agentProtocol;
  std::string keyCommand;  // peers only
  long count;              // moves and key pairs in a run
  int runs;                // the best of these counts
};

// Writes one move at a time and waits for the observer to receive it.
std::vector<double> motionLatencies(const Peer& peer, Observer& observer,
                                    const std::string& display, int count) {
  AgentProcess process = startProcess(
      peer.command[0], {peer.command.begin() + 1, peer.command.end()}, {"DISPLAY=" + display});
  if (peer.agentProtocol) readLine(process);
  Display* d = observer.display;
  std::vector<double> latencies;
  char line[128];
  for (int i = 0; i < count; i++) {
    int x = 200 + (i % 2) * 7;
    if (peer.agentProtocol) {
      if (i % 1000 == 0) send(process, kHeartbeat);
      snprintf(line, sizeof line, "{\"type\":\"pointer\",\"x\":%d,\"y\":300,\"buttons\":0}\n", x);
    } else {
      snprintf(line, sizeof line, "mousemove %d 300\n", x);
    }
    double start = now();
    send(process, line);
    for (bool arrived = false; !arrived && now() - start < 1.0;) {
      while (!arrived && XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        arrived = event.type == MotionNotify && event.xmotion.x_root == x;
      }
      if (!arrived) {
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 5);
      }
    }
    latencies.push_back(now() - start);
  }
  closeInput(process);
  waitForExit(process);
  return latencies;
}

int x11Mode(const char* agent) {
  XServer server = startXServer();
  if (server.pid <= 0) {
    fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  Observer observer = startObserver(server.display);
  const int kLatencySamples = 10000;
  // Runs long enough that start-up and the machine's other work weigh little;
  // xdotool, a hundred times slower, gets fewer.
  const Peer peers[] = {
      {"hidagent", {agent}, true, "", 200000, 3},
      // Without --delay 0 xdotool waits 12 ms after each key.
      {"xdotool", {"xdotool", "-"}, false, "key --delay 0 a", 20000, 1},
      {"xte", {"xte"}, false, "key a", 200000, 3},
  };
  printf("| program | pointer moves/s | key pairs/s | latency median (µs) | latency p99 (µs) |\n");
  printf("|---|---|---|---|---|\n");
  for (const Peer& peer : peers) {
    std::string moves = peer.agentProtocol ? agentStream("pointer", peer.count)
                                           : peerStream("pointer", peer.count, peer.keyCommand);
    std::string keys = peer.agentProtocol ? agentStream("key", peer.count)
                                          : peerStream("key", peer.count, peer.keyCommand);
    // Each run ends when the program has exited and the server has answered a round trip.
    double moveSeconds = 1e9, keySeconds = 1e9;
    for (int run = 0; run < peer.runs; run++) {
      moveSeconds = std::min(moveSeconds, pipeThrough(peer.command, moves, server.display).seconds);
      XSync(observer.display, False);
      collect(observer, 0.05);
      keySeconds = std::min(keySeconds, pipeThrough(peer.command, keys, server.display).seconds);
      XSync(observer.display, False);
      collect(observer, 0.05);
    }
    std::vector<double> latencies =
        motionLatencies(peer, observer, server.display, kLatencySamples);
    printf("| %s | %.0f | %.0f | %.0f | %.0f |\n", peer.name,
           static_cast<double>(peer.count) / moveSeconds,
           static_cast<double>(peer.count) / keySeconds, percentile(latencies, 0.5) * 1e6,
           percentile(latencies, 0.99) * 1e6);
    fflush(stdout);
  }
  stopObserver(observer);
  stopXServer(server);
  return 0;
}

// Median time from exec to the ready record over `runs` starts.
double startupMedian(const char* agent, const std::vector<std::string>& args,
                     const std::string& display, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; i++) {
    double start = now();
    AgentProcess process =
        startProcess(agent, args,
                     display.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{"DISPLAY=" + display});
    readLine(process);
    times.push_back(now() - start);
    closeInput(process);
    waitForExit(process);
  }
  return percentile(times, 0.5);
}

int startupMode(const char* agent) {
  XServer server = startXServer();
  double dry = startupMedian(agent, {"--dry-run"}, "", 200);
  double x11 = server.pid > 0 ? startupMedian(agent, {}, server.display, 200) : 0;
  printf("| dry run | %.2f |\n| X11 | %.2f |\n", dry * 1e3, x11 * 1e3);
  stopXServer(server);
  return 0;
}

// The UTF-8 bytes of one code point.
std::string utf8(uint32_t point) {
  std::string out;
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
  return out;
}

long fileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

std::string fileText(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    fclose(f);
  }
  return text;
}

// Waits until the file holds `size` bytes, or no byte has come for `quiet` seconds.
bool waitForSize(const std::string& path, long size, double quiet,
                 AgentProcess* beating = nullptr) {
  long last = -1;
  double since = now(), beat = now();
  while (fileSize(path) < size) {
    long current = fileSize(path);
    if (current != last) {
      last = current;
      since = now();
    } else if (now() - since > quiet) {
      return false;
    }
    // The watchdog counts from each heartbeat's arrival, also during a long text.
    if (beating != nullptr && now() - beat > 1) {
      send(*beating, kHeartbeat);
      beat = now();
    }
    usleep(500);
  }
  return true;
}

// `commands` texts of up to 425 characters, cycling through `distinct` CJK
// characters in an order that reuses each only after all others.
std::vector<std::string> cjkTexts(int commands, int distinct, std::string& expected) {
  std::vector<std::string> lines;
  char escape[8];
  int k = 0;
  for (int c = 0; c < commands; c++) {
    std::string json;
    for (int i = 0; i < 425; i++, k++) {
      uint32_t point = 0x4E00 + static_cast<uint32_t>((k * 7) % distinct);
      snprintf(escape, sizeof escape, "\\u%04x", point);
      json += escape;
      expected += utf8(point);
    }
    lines.push_back("{\"type\":\"text\",\"text\":\"" + json + "\"}\n");
  }
  return lines;
}

// Types into a client that writes what it receives to `file`: first single
// letters, to see how far behind it is, then CJK text of 400 distinct characters.
void typeIntoClient(const char* agent, const std::string& display, const std::string& file,
                    const std::string& label) {
  AgentProcess process = startProcess(agent, {}, {"DISPLAY=" + display});
  readLine(process);
  // The client has the focus while the pointer is over it.
  send(process, kHeartbeat);
  send(process, "{\"type\":\"pointer\",\"x\":200,\"y\":200,\"buttons\":0}\n");

  // How far behind the client is: from a written letter to its byte in the file.
  std::vector<double> lags;
  for (int i = 0; i < 200; i++) {
    long size = fileSize(file);
    double start = now();
    if (i % 50 == 0) send(process, kHeartbeat);
    send(process, "{\"type\":\"text\",\"text\":\"x\"}\n");
    if (!waitForSize(file, size + 1, 5)) break;
    lags.push_back(now() - start);
    usleep(20000);
  }
  long base = fileSize(file);
  std::string expected;
  std::vector<std::string> lines = cjkTexts(4, 400, expected);
  double start = now();
  for (const std::string& line : lines) {
    send(process, kHeartbeat);
    send(process, line);
  }
  bool complete = waitForSize(file, base + static_cast<long>(expected.size()), 5, &process);
  double seconds = now() - start;
  std::string typed = fileText(file).substr(static_cast<size_t>(base));
  // Characters wrong or missing, counted three bytes at a time.
  long wrong = 0;
  for (size_t i = 0; i < expected.size(); i += 3) {
    if (i + 3 > typed.size() || typed.compare(i, 3, expected, i, 3) != 0) wrong++;
  }
  closeInput(process);
  waitForExit(process);
  printf("| %s | %s | %zu | %.0f | %ld of 1700 | %.1f | %.1f | %.1f |\n", label.c_str(),
         complete && wrong == 0 ? "exact" : "garbled", lags.size(), 1700 / seconds, wrong,
         percentile(lags, 0.5) * 1e3, percentile(lags, 0.99) * 1e3,
         lags.empty() ? 0 : *std::max_element(lags.begin(), lags.end()) * 1e3);
  fflush(stdout);
}

// A client on a private Xvfb: "xterm" with LOAD "", "busy" or "flood", or
// the GTK sink program with LOAD the milliseconds its main loop is busy.
int clientMode(const char* agent, const std::string& client, const std::string& load) {
  XServer server = startXServer();
  if (server.pid <= 0) {
    fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  char directory[] = "/tmp/hidagent-client-XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  std::string file = std::string(directory) + "/typed";
  std::vector<std::string> environment = {"DISPLAY=" + server.display, "LANG=C.UTF-8",
                                          "LC_ALL=C.UTF-8", "GTK_IM_MODULE=gtk-im-context-simple"};
  AgentProcess sink;
  std::string label;
  if (client == "xterm") {
    // Raw mode and no echo: the file gets exactly the bytes the xterm sends for each key.
    std::string script = "stty raw -echo; ";
    if (load == "busy") script += "(while :; do seq 1 100000; done) & ";
    // Two writers of long lines as fast as they can: the xterm is always behind.
    if (load == "flood") script += "yes $(seq 1 40) & yes $(seq 1 40) & ";
    script += "exec cat > " + file;
    sink = startProcess("xterm", {"-u8", "-geometry", "100x40+0+0", "-e", "sh", "-c", script},
                        environment);
    label = load.empty() ? "xterm" : "xterm, " + load;
  } else if (client == "tk") {
    sink = startProcess("wish", {HIDAGENT_TK_SINK, file}, environment);
    label = "Tk";
  } else {
    std::vector<std::string> args = {file};
    if (!load.empty()) args.push_back(load);
    sink = startProcess(client, args, environment);
    label = load.empty() ? "GTK 3"
                         : "GTK 3, main loop busy " + load + " ms of " +
                               std::to_string(std::atoi(load.c_str()) + 5);
  }
  usleep(1500000);
  typeIntoClient(agent, server.display, file, label);
  kill(sink.pid, SIGTERM);
  waitForExit(sink);
  unlink(file.c_str());
  rmdir(directory);
  stopXServer(server);
  return 0;
}

// The JSON text lines of the agent for `text`, at most 400 characters each
// (so no line is longer than 512 UTF-16 units), with a heartbeat before each.
std::string textLines(const std::u32string& text) {
  std::string lines;
  char escape[16];
  for (size_t start = 0; start < text.size(); start += 400) {
    std::string json;
    for (size_t i = start; i < std::min(text.size(), start + 400); i++) {
      uint32_t point = text[i];
      if (point == '\n') {
        json += "\\n";
      } else if (point < 0x80 && point != '"' && point != '\\') {
        json += static_cast<char>(point);
      } else if (point < 0x10000) {
        snprintf(escape, sizeof escape, "\\u%04x", point);
        json += escape;
      } else {
        uint32_t v = point - 0x10000;
        snprintf(escape, sizeof escape, "\\u%04x\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
        json += escape;
      }
    }
    lines += kHeartbeat;
    lines += "{\"type\":\"text\",\"text\":\"" + json + "\"}\n";
  }
  return lines;
}

std::string utf8Of(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) out += utf8(c);
  return out;
}

struct Typed {
  double seconds;
  std::u32string text;
};

// Runs the program with `input` on its standard input while the observer
// takes in what arrives; done when the program has exited and the server has
// answered a round trip after it.
Typed typeAndWatch(const std::vector<std::string>& command, const std::string& input,
                   const std::string& display, Observer& observer) {
  double start = now();
  AgentProcess process =
      startProcess(command[0], {command.begin() + 1, command.end()}, {"DISPLAY=" + display});
  pid_t writer = fork();
  if (writer == 0) {
    send(process, input);
    _exit(0);
  }
  closeInput(process);
  std::vector<Seen> seen;
  while (running(process)) {
    std::vector<Seen> more = collect(observer, 0.002);
    seen.insert(seen.end(), more.begin(), more.end());
  }
  XSync(observer.display, False);
  double seconds = now() - start;
  std::vector<Seen> more = collect(observer, 0.2);
  seen.insert(seen.end(), more.begin(), more.end());
  waitpid(writer, nullptr, 0);
  return {seconds, typedText(seen)};
}

// Writes one character at a time and waits for the observer's KeyPress.
std::vector<double> keyLatencies(const Peer& peer, Observer& observer, const std::string& display,
                                 int count) {
  AgentProcess process = startProcess(
      peer.command[0], {peer.command.begin() + 1, peer.command.end()}, {"DISPLAY=" + display});
  if (peer.agentProtocol) readLine(process);
  Display* d = observer.display;
  std::vector<double> latencies;
  for (int i = 0; i < count; i++) {
    if (peer.agentProtocol && i % 1000 == 0) send(process, kHeartbeat);
    double start = now();
    send(process,
         peer.agentProtocol ? "{\"type\":\"text\",\"text\":\"a\"}\n" : "type --delay 0 a\n");
    for (bool arrived = false; !arrived && now() - start < 1.0;) {
      while (!arrived && XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        arrived = event.type == KeyPress;
      }
      if (!arrived) {
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 5);
      }
    }
    latencies.push_back(now() - start);
  }
  closeInput(process);
  waitForExit(process);
  collect(observer, 0.1);
  return latencies;
}

// From SIGTERM during a long CJK text to the agent's exit, over `runs` runs.
std::vector<double> stopTimes(const char* agent, const std::string& display, Observer& observer,
                              int runs) {
  std::string expected;
  std::vector<std::string> lines = cjkTexts(4, 1700, expected);
  std::vector<double> times;
  for (int r = 0; r < runs; r++) {
    AgentProcess process = startProcess(agent, {}, {"DISPLAY=" + display});
    readLine(process);
    for (const std::string& line : lines) send(process, line);
    usleep(300000 + 50000 * r);
    double start = now();
    kill(process.pid, SIGTERM);
    waitForExit(process);
    times.push_back(now() - start);
    collect(observer, 0.1);
  }
  return times;
}

int textMode(const char* agent) {
  XServer server = startXServer();
  if (server.pid <= 0) {
    fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  Observer observer = startObserver(server.display);
  std::u32string english, german, russian, cjk;
  for (int i = 0; i < 100; i++) {
    english += U"The quick brown fox jumps over the lazy dog; \"Pack my box\" (5 dozen jugs)!\n";
    german += U"Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich. Äpfel? Öl!\n";
    russian += U"Съешь же ещё этих мягких французских булок, да выпей чаю. Ёлка, №5!\n";
  }
  for (uint32_t i = 0; i < 512; i++) cjk += static_cast<char32_t>(0x4E00 + i * 3);
  const struct {
    const char* name;
    const char* layout;
    std::u32string text;
  } rows[] = {
      {"English", "us", english},
      {"German", "de", german},
      {"Russian", "ru", russian},
      // The second group of the keymap, with the first in force.
      {"Russian", "us,ru", russian},
      {"512 distinct CJK", "us", cjk},
  };
  char file[] = "/tmp/hidagent-text-XXXXXX";
  int fd = mkstemp(file);
  if (fd < 0) return 1;
  close(fd);
  printf(
      "| text | layout | characters | hidagent chars/s | exact | xdotool chars/s | exact | "
      "hidagent / xdotool |\n");
  printf("|---|---|---|---|---|---|---|---|\n");
  for (const auto& row : rows) {
    system(("setxkbmap -display " + server.display + " " + row.layout).c_str());
    collect(observer, 0.2);
    Typed agentRun = typeAndWatch({agent}, textLines(row.text), server.display, observer);
    if (FILE* f = fopen(file, "wb")) {
      std::string bytes = utf8Of(row.text);
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    Typed peerRun = typeAndWatch({"xdotool", "type", "--delay", "0", "--file", file}, "",
                                 server.display, observer);
    double size = static_cast<double>(row.text.size());
    printf("| %s | %s | %zu | %.0f | %s | %.0f | %s | %.1f |\n", row.name, row.layout,
           row.text.size(), size / agentRun.seconds, agentRun.text == row.text ? "yes" : "no",
           size / peerRun.seconds, peerRun.text == row.text ? "yes" : "no",
           peerRun.seconds / agentRun.seconds);
    fflush(stdout);
  }
  unlink(file);
  system(("setxkbmap -display " + server.display + " us").c_str());
  collect(observer, 0.2);
  printf("\n| one-character text to the client's KeyPress | median (µs) | p99 (µs) |\n");
  printf("|---|---|---|\n");
  const Peer peers[] = {
      {"hidagent", {agent}, true, "", 0, 0},
      {"xdotool", {"xdotool", "-"}, false, "", 0, 0},
  };
  for (const Peer& peer : peers) {
    std::vector<double> latencies = keyLatencies(peer, observer, server.display, 2000);
    printf("| %s | %.0f | %.0f |\n", peer.name, percentile(latencies, 0.5) * 1e6,
           percentile(latencies, 0.99) * 1e6);
  }
  std::vector<double> stops = stopTimes(agent, server.display, observer, 10);
  printf("\n| SIGTERM during long CJK text to exit, 10 runs | median (ms) | max (ms) |\n");
  printf("|---|---|---|\n| hidagent | %.1f | %.1f |\n", percentile(stops, 0.5) * 1e3,
         *std::max_element(stops.begin(), stops.end()) * 1e3);
  stopObserver(observer);
  stopXServer(server);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "stream" && argc >= 5) return streamMode(argc, argv);
  if (mode == "x11" && argc == 3) return x11Mode(argv[2]);
  if (mode == "startup" && argc == 3) return startupMode(argv[2]);
  if (mode == "text" && argc == 3) return textMode(argv[2]);
  if (mode == "client" && argc >= 4) return clientMode(argv[2], argv[3], argc > 4 ? argv[4] : "");
  fprintf(stderr,
          "usage: %s stream pointer|key|text COUNT PROGRAM [ARGS...] | x11 AGENT | startup AGENT\n",
          argv[0]);
  return 2;
}
