// The agent as a controlling process on Windows sees it in dry-run mode:
// bytes through its pipes as they are, records, statuses and the stops.
#include "process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace hidagent::testing {
namespace {

const std::string kReady = "{\"ready\":true}\n";
const std::string kPressA = "{\"type\":\"key\",\"code\":0,\"down\":true}\n";
const std::string kPressARecord = "{\"code\":0,\"down\":true,\"type\":\"key\"}\n";
const std::string kReleaseARecord = "{\"code\":0,\"down\":false,\"type\":\"key\"}\n";

struct DryRun {
  std::string output;  // every byte, the ready record included
  int status;
  std::string error;
};

DryRun run(const std::string& input) {
  Process agent = startAgent({"--dry-run"});
  send(agent, input);
  closeInput(agent);
  DryRun result;
  result.output = readAll(agent);
  result.status = waitForExit(agent);
  result.error = readError(agent);
  return result;
}

TEST(WindowsDryRunTest, BytesPassThroughTheStandardStreamsUnchanged) {
  const struct {
    const char* name;
    std::string input;
    std::string output;
    int status;
  } cases[] = {
      {"no input", "", kReady, 0},
      {"records end with a line feed alone", kPressA, kReady + kPressARecord + kReleaseARecord, 0},
      {"a carriage return before the line feed is the line's",
       kPressA + "{\"type\":\"heartbeat\"}\r\n", kReady + kPressARecord + kReleaseARecord, 0},
      {"a carriage return left at the end", "{\"type\":\"heartbeat\"}\n\r", kReady, 2},
      {"Ctrl+Z is a byte, not the end of input", "{\"type\":\"heartbeat\"}\n\x1a" + kPressA, kReady,
       2},
      {"partial line at the end", "{\"type\":\"heart", kReady, 2},
      {"bad line after a press", kPressA + "{\"type\":\"Key\"}\n" + kPressA,
       kReady + kPressARecord + kReleaseARecord, 2},
      {"every command's record",
       "{\"type\":\"pointer\",\"x\":10.5,\"y\":-3,\"buttons\":1}\n"
       "{\"type\":\"wheel\",\"x\":0,\"y\":40}\n"
       "{\"type\":\"text\",\"text\":\"\xe6\x97\xa5\xf0\x9f\x98\x80\"}\n"
       "{\"type\":\"asciiInput\"}\n{\"type\":\"releaseAll\"}\n",
       kReady + "{\"clickCount\":1,\"event\":1,\"type\":\"mouse\",\"x\":10.5,\"y\":-3}\n"
                "{\"type\":\"wheel\",\"x\":0,\"y\":40}\n{\"length\":3,\"type\":\"text\"}\n"
                "{\"type\":\"asciiInput\"}\n"
                "{\"clickCount\":1,\"event\":2,\"type\":\"mouse\",\"x\":10.5,\"y\":-3}\n",
       0},
  };
  for (const auto& c : cases) {
    DryRun result = run(c.input);
    EXPECT_EQ(result.output, c.output) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.error, "") << c.name;
  }
}

TEST(WindowsDryRunTest, RecordsArriveWhileInputIsStillOpen) {
  Process agent = startAgent({"--dry-run"});
  EXPECT_EQ(readLine(agent), "{\"ready\":true}");
  send(agent, "{\"type\":\"key\",\"code\":5,");
  EXPECT_EQ(readLine(agent, 0.3), std::nullopt);
  send(agent, "\"down\":true}\n");
  EXPECT_EQ(readLine(agent), "{\"code\":5,\"down\":true,\"type\":\"key\"}");
  closeInput(agent);
  EXPECT_EQ(readLine(agent), "{\"code\":5,\"down\":false,\"type\":\"key\"}");
  EXPECT_EQ(waitForExit(agent), 0);
}

// A controller's write of nothing reaches the reader of a Windows pipe as a read
// of nothing (under wine it reaches no reader, so the test shows it only on Windows).
TEST(WindowsDryRunTest, AZeroLengthWriteIsNotTheEndOfInput) {
  Process agent = startAgent({"--dry-run"});
  EXPECT_EQ(readLine(agent), "{\"ready\":true}");
  send(agent, "");
  send(agent, kPressA);
  EXPECT_EQ(readLine(agent).value_or("") + "\n", kPressARecord);
  closeInput(agent);
  EXPECT_EQ(readAll(agent), kReleaseARecord);
  EXPECT_EQ(waitForExit(agent), 0);
}

TEST(WindowsDryRunTest, NoStandardInputIsTheEndOfInput) {
  Process agent = startAgent({"--dry-run"}, false);
  EXPECT_EQ(readAll(agent), kReady);
  EXPECT_EQ(waitForExit(agent), 0);
}

TEST(WindowsDryRunTest, CtrlCAndCtrlBreakStopWithStatus0AfterTheReleases) {
  for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    const char* name = event == CTRL_C_EVENT ? "Ctrl+C" : "Ctrl+Break";
    Process agent = startAgent({"--dry-run"});
    EXPECT_EQ(readLine(agent), "{\"ready\":true}");
    send(agent, kPressA);
    EXPECT_EQ(readLine(agent).value_or("") + "\n", kPressARecord);
    if (!interrupt(agent, event)) {
      // Wine's consoles pass Ctrl+C between processes but not Ctrl+Break.
      kill(agent);
      EXPECT_EQ(event, static_cast<DWORD>(CTRL_BREAK_EVENT)) << name << " could not be sent";
      std::printf("%s cannot be sent to a console here; not checked\n", name);
      continue;
    }
    EXPECT_EQ(readAll(agent), kReleaseARecord) << name;
    EXPECT_EQ(waitForExit(agent), 0) << name;
    closeInput(agent);
  }
}

TEST(WindowsDryRunTest, SilenceStopsWithStatus4AfterTheReleases) {
  Process agent = startAgent({"--dry-run"});
  EXPECT_EQ(readLine(agent), "{\"ready\":true}");
  double started = now();
  send(agent, kPressA + "{\"type\":\"heartbeat\"}\n");
  EXPECT_EQ(readAll(agent, 20), kPressARecord + kReleaseARecord);
  EXPECT_EQ(waitForExit(agent), 4);
  // Five seconds without a heartbeat, noticed at a tick of the 1 s timer.
  EXPECT_GE(now() - started, 5.0);
  EXPECT_LT(now() - started, 12.0);
  closeInput(agent);
}

}  // namespace
}  // namespace hidagent::testing
