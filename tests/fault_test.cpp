// Faults injected at random moments, repeatable from a seed: whatever stops
// the agent, the status is the documented one and the release records let go
// of exactly what was held.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "agent_process.h"
#include "random_commands.h"

namespace hidagent::testing {
namespace {

// Plays the records on a model device; false when one presses what is down
// or releases what is up. `device` holds what is down at the end.
struct Device {
  std::set<int> keys;
  int buttons = 0;
};

bool play(const std::vector<std::string>& records, Device& device) {
  for (const std::string& r : records) {
    if (r.find("\"type\":\"key\"") != std::string::npos) {
      int code = std::stoi(r.substr(r.find("\"code\":") + 7));
      bool down = r.find("\"down\":true") != std::string::npos;
      if (down == (device.keys.count(code) == 1)) return false;
      if (down) {
        device.keys.insert(code);
      } else {
        device.keys.erase(code);
      }
    } else if (r.find("\"type\":\"mouse\"") != std::string::npos) {
      int event = std::stoi(r.substr(r.find("\"event\":") + 8));
      int bit = event <= 2 ? 1 : event <= 4 ? 2 : event >= 25 && event <= 26 ? 4 : 0;
      bool press = event == 1 || event == 3 || event == 25;
      bool release = event == 2 || event == 4 || event == 26;
      if (press == release) continue;  // motion
      if (press == ((device.buttons & bit) != 0)) return false;
      device.buttons ^= bit;
    }
  }
  return true;
}

TEST(FaultTest, SignalsAtRandomMomentsReleaseExactlyWhatWasHeld) {
  for (unsigned seed = 1; seed <= 30; seed++) {
    std::mt19937 rng(seed);
    std::vector<std::string> lines = randomCommands(rng, 300);
    size_t stopAt = rng() % lines.size();
    int signo = rng() % 2 ? SIGTERM : SIGINT;
    AgentProcess agent = startAgent({"--dry-run"});
    EXPECT_EQ(readLine(agent), "{\"ready\":true}");
    for (size_t i = 0; i < lines.size(); i++) {
      if (i == stopAt) kill(agent.pid, signo);
      send(agent, lines[i]);
      if (rng() % 50 == 0) usleep(1000);
    }
    std::vector<std::string> records = readAllLines(agent);
    EXPECT_EQ(waitForExit(agent), 0) << "seed " << seed;
    Device device;
    EXPECT_TRUE(play(records, device)) << "seed " << seed;
    EXPECT_TRUE(device.keys.empty() && device.buttons == 0) << "seed " << seed;
    EXPECT_EQ(readError(agent), "") << "seed " << seed;
  }
}

TEST(FaultTest, OutputClosedMidStreamStillEndsInOrder) {
  std::mt19937 rng(7);
  std::vector<std::string> lines = randomCommands(rng, 400);
  AgentProcess agent = startAgent({"--dry-run"});
  EXPECT_EQ(readLine(agent), "{\"ready\":true}");
  for (size_t i = 0; i < lines.size(); i++) {
    if (i == 100) {
      close(agent.output);
      agent.output = -1;
    }
    send(agent, lines[i]);
  }
  closeInput(agent);
  EXPECT_EQ(waitForExit(agent), 0);
  EXPECT_EQ(readError(agent), "");
}

// Standard input that is not a pipe: reading it never blocks, and its end or
// its error must still be seen, not left to the watchdog.
TEST(FaultTest, StandardInputFromAFileOrClosed) {
  const std::string press = "{\"type\":\"key\",\"code\":4,\"down\":true}\n";
  const std::string heartbeat = "{\"type\":\"heartbeat\"}\n";
  std::string heartbeats;
  for (int i = 0; i < 1000; i++) heartbeats += heartbeat;  // several reads' worth
  const std::string pressed = "{\"code\":4,\"down\":true,\"type\":\"key\"}";
  const std::string released = "{\"code\":4,\"down\":false,\"type\":\"key\"}";
  const struct {
    const char* name;
    const char* redirect;  // "$1" names a regular file holding `contents`
    std::string contents;
    std::vector<std::string> records;  // after the ready record
    int status;
  } cases[] = {
      {"empty file", "< \"$1\"", "", {}, 0},
      {"one heartbeat line", "< \"$1\"", heartbeat, {}, 0},
      {"partial line", "< \"$1\"", "{\"type\":\"heart", {}, 2},
      {"a press, then many reads", "< \"$1\"", press + heartbeats, {pressed, released}, 0},
      {"/dev/null", "< /dev/null", "", {}, 0},
      {"closed, read as empty", "<&-", "", {}, 0},
      {"a directory, whose read fails", "< /", "", {}, 2},
  };
  for (const auto& c : cases) {
    std::string file = temporaryFile(c.contents);
    AgentProcess agent = startProcess(
        "sh", {"-c", std::string("exec \"$0\" --dry-run ") + c.redirect, HIDAGENT_BINARY, file});
    std::vector<std::string> expected = {"{\"ready\":true}"};
    expected.insert(expected.end(), c.records.begin(), c.records.end());
    EXPECT_EQ(readAllLines(agent, 3), expected) << c.name;
    EXPECT_EQ(waitForExit(agent, 3), c.status) << c.name;
    unlink(file.c_str());
  }
}

#ifdef __linux__
// Without descriptors for its event sources the agent could neither be
// stopped nor watched: it must refuse to start, not pretend to run. (The
// macOS loop needs no descriptors of its own.)
TEST(FaultTest, TooFewDescriptorsStopTheStartUpWithStatus3) {
  for (int limit : {4, 5}) {  // no signal pipe, no timer
    rusage before, after;
    getrusage(RUSAGE_CHILDREN, &before);
    AgentProcess agent = startProcess(
        "sh",
        {"-c", "ulimit -n " + std::to_string(limit) + "; exec \"$0\" --dry-run", HIDAGENT_BINARY},
        // A sanitized agent's leak check at exit needs descriptors of its own.
        {"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(readAllLines(agent, 3), std::vector<std::string>{}) << limit;
    EXPECT_EQ(waitForExit(agent, 3), 3) << limit;
    EXPECT_EQ(readError(agent), "") << limit;
    getrusage(RUSAGE_CHILDREN, &after);
    double cpu = static_cast<double>(after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                 static_cast<double>(after.ru_utime.tv_usec - before.ru_utime.tv_usec) * 1e-6;
    EXPECT_LT(cpu, 0.5) << limit << ": the agent spun";
  }
}
#endif

// Input that the agent reads to the end, in constant memory.
TEST(MemoryTest, AGigabyteOfCommandsRunsInConstantMemory) {
  // Long lines, mostly padding: the stream is large while its records stay few.
  std::string block;
  for (int i = 0; i < 256; i++) {
    std::string command =
        i % 16 == 0 ? "{\"type\":\"pointer\",\"x\":" + std::to_string(i) + ",\"y\":1,\"buttons\":0}"
                    : "{\"type\":\"heartbeat\"}";
    block += command + std::string(4000 - command.size(), ' ') + "\n";
  }
  AgentProcess agent = startAgent({"--dry-run"});
  EXPECT_EQ(readLine(agent), "{\"ready\":true}");
  long idle = peakResidentKilobytes(agent.pid);
  ASSERT_GE(idle, 0) << "the agent's peak memory cannot be read";
  close(agent.output);  // the few records meet a closed pipe, which the agent ignores
  agent.output = -1;
  size_t sent = 0;
  while (sent < (size_t{1} << 30)) {
    send(agent, block);
    sent += block.size();
  }
  long peak = peakResidentKilobytes(agent.pid);
  closeInput(agent);
  EXPECT_EQ(waitForExit(agent, 30), 0);
  std::cout << "peak memory after 1 GiB: " << peak << " KiB (idle " << idle << " KiB)\n";
  RecordProperty("peak_memory_kib", std::to_string(peak));
#ifndef HIDAGENT_SANITIZED
  // What the agent may read ahead of the command it carries out, and 1 MiB more.
  EXPECT_LT(peak - idle, 2048) << "reading grew the agent by more than its read-ahead and 1 MiB";
#endif
}

TEST(MemoryTest, EndlessBytesWithoutALineFeedStopAfterTheLimit) {
  AgentProcess agent = startAgent({"--dry-run"});
  EXPECT_EQ(readLine(agent), "{\"ready\":true}");
  long idle = peakResidentKilobytes(agent.pid);
  send(agent, std::string(8192, 'x'));  // the most a partial line may hold
  usleep(100000);
  EXPECT_TRUE(running(agent)) << "still running with 8192 bytes buffered";
  std::string chunk(1024, 'x');
  long peak = idle;
  for (int i = 0; i < 1024 && running(agent); i++) {
    peak = std::max(peak, peakResidentKilobytes(agent.pid));
    send(agent, chunk);
  }
  EXPECT_EQ(waitForExit(agent), 2);
  std::cout << "peak memory: " << peak << " KiB (idle " << idle << " KiB)\n";
}

}  // namespace
}  // namespace hidagent::testing
