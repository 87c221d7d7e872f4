// The agent as a controlling process sees it in dry-run mode: records on
// standard output, nothing on standard error, and the exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent_process.h"
#include "command_lines.h"
#include "layout_record.h"

namespace hidagent::testing {
namespace {

const std::vector<std::string> kDryRun = {"--dry-run"};

std::string keyRecord(int code, bool down) {
  return "{\"code\":" + std::to_string(code) + ",\"down\":" + (down ? "true" : "false") +
         ",\"type\":\"key\"}";
}

std::string mouseRecord(int count, int event, const std::string& x, const std::string& y) {
  return "{\"clickCount\":" + std::to_string(count) + ",\"event\":" + std::to_string(event) +
         ",\"type\":\"mouse\",\"x\":" + x + ",\"y\":" + y + "}";
}

std::string pointerLine(const std::string& x, const std::string& y, int buttons) {
  return "{\"type\":\"pointer\",\"x\":" + x + ",\"y\":" + y +
         ",\"buttons\":" + std::to_string(buttons) + "}\n";
}

std::string textLine(const std::string& text) {
  return "{\"type\":\"text\",\"text\":\"" + text + "\"}\n";
}

std::string textRecord(int length) {
  return "{\"length\":" + std::to_string(length) + ",\"type\":\"text\"}";
}

std::string times(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += piece;
  return out;
}

struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> lines;  // after the ready record
  int status;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    AgentRun run = runAgent(kDryRun, c.input);
    EXPECT_EQ(run.lines, c.lines) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.error, "") << c.name;
  }
}

TEST(DryRunTest, StartsWithTheReadyRecordAndEndsOnEndOfInput) {
  check({
      {"no input", "", {}, 0},
      {"heartbeat with extra members", "{\"type\":\"heartbeat\",\"x\":1}\n", {}, 0},
      {"integers beyond 64 bits in members not read",
       "{\"type\":\"heartbeat\",\"n\":100000000000000000000,\"s\":\"1\\\"2\",\"m\":[-1"
       "8446744073709551616]}\n",
       {},
       0},
      {"partial line at the end", "{\"type\":\"heart", {}, 2},
      {"only spaces at the end", "   ", {}, 2},
      {"carriage return left", "{\"type\":\"heartbeat\"}\n\r", {}, 2},
  });
  AgentRun withArgument = runAgent({"first", "--dry-run", "last"}, "");
  EXPECT_EQ(withArgument.status, 0);
  EXPECT_EQ(withArgument.lines, std::vector<std::string>{});
}

TEST(DryRunTest, BadLinesStopWithStatus2AfterReleasingEverything) {
  const std::string held = keyLine(56, true) + pointerLine("3", "4", 1);
  const std::vector<std::string> heldRecords = {keyRecord(56, true), mouseRecord(1, 1, "3", "4")};
  const std::vector<std::string> releases = {keyRecord(56, false), mouseRecord(1, 2, "3", "4")};
  std::vector<std::string> expected = heldRecords;
  expected.insert(expected.end(), releases.begin(), releases.end());
  std::vector<Case> cases;
  for (const char* line :
       {"", "[]", "\"heartbeat\"", "{\"type\":\"Key\"}", "{\"code\":0,\"down\":true}",
        "{\"type\":\"heartbeat\",}", "{\"type\":\"key\",\"code\":128,\"down\":true}",
        "{\"type\":\"key\",\"code\":\"12\",\"down\":true}", "{\"type\":\"key\",\"code\":1}",
        "{\"type\":\"pointer\",\"x\":150001,\"y\":0,\"buttons\":0}",
        "{\"type\":\"pointer\",\"x\":0,\"y\":0,\"buttons\":8}",
        "{\"type\":\"wheel\",\"x\":1000.5,\"y\":0}",
        "{\"type\":\"key\",\"code\":100000000000000000000,\"down\":true}",
        "{\"type\":\"heartbeat\",\"n\":1e400}", "{\"type\":\"text\",\"text\":\"\"}",
        "{\"type\":\"text\",\"text\":5}"}) {
    // The failed command changes nothing: the releases carry the earlier position.
    cases.push_back({line, held + line + "\n" + keyLine(1, true), expected, 2});
  }
  check(cases);
}

TEST(DryRunTest, LinesAreFramedByLineFeedsOnly) {
  const std::string press = "{\"type\":\"key\",\"code\":0,\"down\":true}";
  const std::string release = "{\"type\":\"key\",\"code\":0,\"down\":false}";
  check({
      {"two lines in one read",
       press + "\n" + release + "\n",
       {keyRecord(0, true), keyRecord(0, false)},
       0},
      {"carriage return before the line feed",
       press + "\r\n",
       {keyRecord(0, true), keyRecord(0, false)},
       0},
      {"line of exactly 8192 bytes",
       press + std::string(8192 - press.size(), ' ') + "\n",
       {keyRecord(0, true), keyRecord(0, false)},
       0},
      {"line of 8193 bytes", press + std::string(8193 - press.size(), ' ') + "\n", {}, 2},
      {"8193 bytes without a line feed", std::string(8193, ' '), {}, 2},
  });
}

TEST(DryRunTest, ACommandSplitOverReadsRunsWhenItsLineFeedArrives) {
  AgentProcess agent = startAgent(kDryRun);
  EXPECT_EQ(readLine(agent), "{\"ready\":true}");
  send(agent, "{\"type\":\"key\",");
  EXPECT_EQ(readLine(agent, 0.2), std::nullopt);
  send(agent, "\"code\":5,\"down\":tr");
  EXPECT_EQ(readLine(agent, 0.2), std::nullopt);
  send(agent, "ue}\n");
  EXPECT_EQ(readLine(agent), keyRecord(5, true));
  closeInput(agent);
  EXPECT_EQ(readAllLines(agent), std::vector<std::string>{keyRecord(5, false)});
  EXPECT_EQ(waitForExit(agent), 0);
}

TEST(DryRunTest, KeysWriteTheirRecordsAndAreReleasedInAscendingOrder) {
  check({
      {"press 0", keyLine(0, true), {keyRecord(0, true), keyRecord(0, false)}, 0},
      {"range ends",
       keyLine(127, true) + keyLine(0, true) + keyLine(127, false),
       {keyRecord(127, true), keyRecord(0, true), keyRecord(127, false), keyRecord(0, false)},
       0},
      {"release order",
       keyLine(56, true) + keyLine(0, true) + keyLine(59, true),
       {keyRecord(56, true), keyRecord(0, true), keyRecord(59, true), keyRecord(0, false),
        keyRecord(56, false), keyRecord(59, false)},
       0},
      {"releasing a key not held", keyLine(9, false), {keyRecord(9, false)}, 0},
      {"whole float code",
       "{\"type\":\"key\",\"code\":3.0,\"down\":false}\n",
       {keyRecord(3, false)},
       0},
  });
}

TEST(DryRunTest, PointerButtonsBecomePressesReleasesAndMotions) {
  check({
      {"first press at (10, 20)",
       pointerLine("10", "20", 1),
       {mouseRecord(1, 1, "10", "20"), mouseRecord(1, 2, "10", "20")},
       0},
      {"0 to 3 and back",
       pointerLine("1", "2", 3) + pointerLine("5", "6", 0),
       {mouseRecord(1, 1, "1", "2"), mouseRecord(1, 3, "1", "2"), mouseRecord(1, 2, "5", "6"),
        mouseRecord(1, 4, "5", "6")},
       0},
      {"1 to 2",
       pointerLine("0", "0", 1) + pointerLine("0", "0", 2),
       {mouseRecord(1, 1, "0", "0"), mouseRecord(1, 2, "0", "0"), mouseRecord(1, 3, "0", "0"),
        mouseRecord(1, 4, "0", "0")},
       0},
      {"1 to 1 drags, moved or not",
       pointerLine("0", "0", 1) + pointerLine("2.5", "0", 1) + pointerLine("2.5", "0", 1),
       {mouseRecord(1, 1, "0", "0"), mouseRecord(0, 6, "2.5", "0"), mouseRecord(0, 6, "2.5", "0"),
        mouseRecord(1, 2, "2.5", "0")},
       0},
      {"0 to 0 moves",
       pointerLine("-150000", "0.125", 0),
       {mouseRecord(0, 5, "-150000", "0.125")},
       0},
      {"centre button",
       pointerLine("7", "7", 4) + pointerLine("8", "7", 4),
       {mouseRecord(1, 25, "7", "7"), mouseRecord(0, 27, "8", "7"), mouseRecord(1, 26, "8", "7")},
       0},
  });
}

TEST(DryRunTest, ClicksAtOneSpotCountToThree) {
  std::vector<std::string> expected;
  for (int count : {1, 2, 3, 3}) {
    expected.push_back(mouseRecord(count, 1, "10", "10"));
    expected.push_back(mouseRecord(count, 2, "10", "10"));
  }
  expected.push_back(mouseRecord(1, 1, "15", "10"));  // 5 points away
  expected.push_back(mouseRecord(1, 2, "15", "10"));
  expected.push_back(mouseRecord(0, 5, "21", "10"));  // a far move removes the entry
  expected.push_back(mouseRecord(0, 5, "15", "10"));
  expected.push_back(mouseRecord(1, 1, "15", "10"));
  expected.push_back(mouseRecord(1, 2, "15", "10"));
  expected.push_back(mouseRecord(2, 1, "19", "10"));  // exactly 4.0 away
  expected.push_back(mouseRecord(2, 2, "19", "10"));
  check({{"clicks",
          times(pointerLine("10", "10", 1) + pointerLine("10", "10", 0), 4) +
              pointerLine("15", "10", 1) + pointerLine("15", "10", 0) + pointerLine("21", "10", 0) +
              pointerLine("15", "10", 0) + pointerLine("15", "10", 1) + pointerLine("15", "10", 0) +
              pointerLine("19", "10", 1) + pointerLine("19", "10", 0),
          expected, 0}});
}

TEST(DryRunTest, ReleaseAllLetsGoOfKeysThenButtonsAndForgetsClicks) {
  const std::string releaseAll = "{\"type\":\"releaseAll\"}\n";
  check({
      {"nothing held", releaseAll + releaseAll, {}, 0},
      {"key and button",
       keyLine(55, true) + pointerLine("1", "1", 1) + releaseAll + releaseAll,
       {keyRecord(55, true), mouseRecord(1, 1, "1", "1"), keyRecord(55, false),
        mouseRecord(1, 2, "1", "1")},
       0},
      {"second click then releaseAll",
       pointerLine("1", "1", 1) + pointerLine("1", "1", 0) + pointerLine("1", "1", 1) + releaseAll +
           pointerLine("1", "1", 1),
       {mouseRecord(1, 1, "1", "1"), mouseRecord(1, 2, "1", "1"), mouseRecord(2, 1, "1", "1"),
        mouseRecord(2, 2, "1", "1"), mouseRecord(1, 1, "1", "1"), mouseRecord(1, 2, "1", "1")},
       0},
  });
}

TEST(DryRunTest, WheelEchoesItsAmounts) {
  check({
      {"fractions",
       "{\"type\":\"wheel\",\"x\":0.5,\"y\":-3.25}\n",
       {"{\"type\":\"wheel\",\"x\":0.5,\"y\":-3.25}"},
       0},
      {"limits",
       "{\"type\":\"wheel\",\"x\":1000,\"y\":-1000}\n",
       {"{\"type\":\"wheel\",\"x\":1000,\"y\":-1000}"},
       0},
      {"too far", "{\"type\":\"wheel\",\"x\":0,\"y\":1000.5}\n", {}, 2},
  });
}

TEST(DryRunTest, TextIsWrittenAsChunksOfAtMostTwentyUnits) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::vector<std::string> chunks512(25, textRecord(20));
  chunks512.push_back(textRecord(12));
  check({
      {"five letters", textLine("hello"), {textRecord(5)}, 0},
      {"20", textLine(times("a", 20)), {textRecord(20)}, 0},
      {"21", textLine(times("a", 21)), {textRecord(20), textRecord(1)}, 0},
      {"512", textLine(times("a", 512)), chunks512, 0},
      {"513", textLine(times("a", 513)), {}, 2},
      {"pair at the boundary",
       textLine(times("a", 19) + emoji),
       {textRecord(19), textRecord(2)},
       0},
      {"escaped pair at the boundary",
       textLine(times("a", 19) + "\\ud83d\\ude00x"),
       {textRecord(19), textRecord(3)},
       0},
      {"lone surrogate", textLine("\\ud83d"), {}, 2},
  });
}

TEST(DryRunTest, AsciiInputWritesItsRecord) {
  check({{"asciiInput then text",
          "{\"type\":\"asciiInput\"}\n" + textLine("ab"),
          {"{\"type\":\"asciiInput\"}", textRecord(2)},
          0}});
}

TEST(DryRunTest, SyncWritesThePositionTheCommandsSetAfterTheirRecords) {
  const std::string sync = "{\"type\":\"sync\"}\n";
  check({
      {"before any move", sync, {"{\"screens\":[],\"type\":\"sync\",\"x\":0,\"y\":0}"}, 0},
      {"after a move, members ignored",
       pointerLine("-2.5", "7", 0) + "{\"type\":\"sync\",\"x\":1}\n",
       {mouseRecord(0, 5, "-2.5", "7"), "{\"screens\":[],\"type\":\"sync\",\"x\":-2.5,\"y\":7}"},
       0},
      {"other types still refused", "{\"type\":\"Sync\"}\n", {}, 2},
  });
}

// Dry run asks no system: it tells what a US keyboard types.
TEST(DryRunTest, LayoutTellsWhatAUSKeyboardTypes) {
  AgentRun run = runAgent(kDryRun, "{\"type\":\"layout\",\"x\":1}\n{\"type\":\"Layout\"}\n");
  EXPECT_EQ(run.status, 2);
  ASSERT_EQ(run.lines.size(), 1u);
  const std::string& record = run.lines[0];
  EXPECT_NE(record.find("\"type\":\"layout\""), std::string::npos) << record;
  std::vector<std::string> plain = layoutColumn(record, "plain");
  std::vector<std::string> shift = layoutColumn(record, "shift");
  ASSERT_EQ(plain.size(), 128u) << record;
  ASSERT_EQ(shift.size(), 128u) << record;
  const KeyTypes cases[] = {
      {0, "a", "A"},   {6, "z", "Z"},   {18, "1", "!"}, {42, "\\", "|"}, {39, "'", "\""},
      {49, " ", " "},  {50, "`", "~"},  {36, "", ""},   {48, "", ""},    {53, "", ""},
      {83, "1", "1"},  {67, "*", "*"},  {10, "", ""},   {108, "", ""},   {127, "", ""},
  };
  for (const KeyTypes& c : cases) {
    EXPECT_EQ(plain[c.code], c.plain) << c.code;
    EXPECT_EQ(shift[c.code], c.shift) << c.code;
  }
}

TEST(DryRunTest, SignalsReleaseEverythingAndStopWithStatus0) {
  for (int signo : {SIGTERM, SIGINT}) {
    AgentProcess agent = startAgent(kDryRun);
    EXPECT_EQ(readLine(agent), "{\"ready\":true}");
    send(agent, keyLine(56, true) + pointerLine("3", "4", 1));
    EXPECT_EQ(readLine(agent), keyRecord(56, true));
    EXPECT_EQ(readLine(agent), mouseRecord(1, 1, "3", "4"));
    kill(agent.pid, signo);
    EXPECT_EQ(readAllLines(agent),
              (std::vector<std::string>{keyRecord(56, false), mouseRecord(1, 2, "3", "4")}))
        << signo;
    EXPECT_EQ(waitForExit(agent), 0) << signo;
  }
}

TEST(DryRunTest, AClosedOutputDoesNotStopTheAgent) {
  AgentProcess agent = startAgent(kDryRun);
  EXPECT_EQ(readLine(agent), "{\"ready\":true}");
  close(agent.output);
  agent.output = -1;
  send(agent, times(keyLine(4, true), 50));
  usleep(100000);
  closeInput(agent);
  EXPECT_EQ(waitForExit(agent), 0);
}

TEST(WatchdogTest, NoHeartbeatStopsWithStatus4AtTheFirstTick) {
  AgentProcess agent = startAgent(kDryRun);
  EXPECT_EQ(readLine(agent), "{\"ready\":true}");
  send(agent, keyLine(58, true));
  EXPECT_EQ(readLine(agent), keyRecord(58, true));
  // The first tick comes 5 seconds after start-up and finds no heartbeat.
  EXPECT_EQ(readLine(agent, 4.5), std::nullopt);
  EXPECT_EQ(readAllLines(agent, 3), std::vector<std::string>{keyRecord(58, false)});
  EXPECT_EQ(waitForExit(agent, 2), 4);
}

TEST(WatchdogTest, RegularHeartbeatsKeepTheAgentRunning) {
  AgentProcess agent = startAgent(kDryRun);
  EXPECT_EQ(readLine(agent), "{\"ready\":true}");
  for (int i = 0; i < 4; i++) {
    usleep(2000000);
    send(agent, "{\"type\":\"heartbeat\"}\n");
  }
  closeInput(agent);
  EXPECT_EQ(readAllLines(agent), std::vector<std::string>{});
  EXPECT_EQ(waitForExit(agent), 0);
}

#ifdef __linux__
// The clock shim is preloaded, which only Linux does here.
TEST(WatchdogTest, SettingTheWallClockChangesNothing) {
  const struct {
    const char* step;
    double heartbeatEvery;  // seconds; 0 for none
    int status;
  } cases[] = {
      {"-3600", 0, 4},  // back: the watchdog still stops a silent controller
      {"3600", 2, 0},   // forward: a live controller is not stopped
  };
  for (const auto& c : cases) {
    AgentProcess agent = startAgent(kDryRun, {std::string("LD_PRELOAD=") + HIDAGENT_CLOCK_STEP,
                                              std::string("HIDAGENT_TEST_CLOCK_STEP=") + c.step,
                                              "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(readLine(agent), "{\"ready\":true}") << c.step;
    if (c.heartbeatEvery > 0) {
      for (int i = 0; i < 4; i++) {
        usleep(static_cast<useconds_t>(c.heartbeatEvery * 1e6));
        send(agent, "{\"type\":\"heartbeat\"}\n");
      }
      closeInput(agent);
    }
    EXPECT_EQ(waitForExit(agent, 8), c.status) << c.step;
  }
}
#endif

TEST(WatchdogTest, HeartbeatsTooFarApartStopWithStatus4) {
  AgentProcess agent = startAgent(kDryRun);
  EXPECT_EQ(readLine(agent), "{\"ready\":true}");
  usleep(4000000);
  send(agent, "{\"type\":\"heartbeat\"}\n");
  // Next heartbeat would be 6 seconds later; the agent stops before it.
  EXPECT_EQ(waitForExit(agent, 8), 4);
}

// Sleeps until `seconds` after `start` on the monotonic clock.
void sleepUntil(double start, double seconds) {
  double left = start + seconds - now();
  if (left > 0) usleep(static_cast<useconds_t>(left * 1e6));
}

// A heartbeat that reached the agent's input before the tick that would have
// judged its silence too long counts, even when the agent was stopped
// (SIGSTOP) across that tick, or across the deadline of its stop's alarm.
TEST(WatchdogTest, AHeartbeatWaitingWhenTheTickComesCounts) {
  for (double continueAt : {6.03, 6.3}) {
    AgentProcess agent = startAgent(kDryRun);
    double start = now();
    EXPECT_EQ(readLine(agent), "{\"ready\":true}");
    sleepUntil(start, 0.9);
    send(agent, "{\"type\":\"heartbeat\"}\n");
    sleepUntil(start, 5.6);
    kill(agent.pid, SIGSTOP);
    sleepUntil(start, 5.75);
    send(agent, "{\"type\":\"heartbeat\"}\n" + keyLine(4, true));
    sleepUntil(start, continueAt);
    kill(agent.pid, SIGCONT);
    // Read by the tick, the press is carried out all the same.
    EXPECT_EQ(readLine(agent, 1.5), keyRecord(4, true)) << continueAt;
    sleepUntil(start, 7.5);
    EXPECT_TRUE(running(agent)) << continueAt;
    closeInput(agent);
    EXPECT_EQ(readAllLines(agent), std::vector<std::string>{keyRecord(4, false)}) << continueAt;
    EXPECT_EQ(waitForExit(agent), 0) << continueAt;
  }
}

// Output never holds the agent: a controller that goes on sending heartbeats
// but reads none of the records is gone all the same, once it has taken
// nothing for 5 s, or at once when it lets the queue of records fill.
TEST(WatchdogTest, AControllerThatStopsReadingIsGone) {
  const struct {
    const char* name;
    int syncs;                // each writes a record of 42 bytes
    double earliest, latest;  // seconds from the syncs to the stop
  } cases[] = {
      {"records waiting, none taken for 5 s", 3000, 5, 7.5},
      {"more records than the queue holds", 30000, 0, 4},
  };
  for (const auto& c : cases) {
    AgentProcess agent = startAgent(kDryRun);
    EXPECT_EQ(readLine(agent), "{\"ready\":true}");
    send(agent, keyLine(56, true) + pointerLine("3", "4", 1));
    double start = now();
    send(agent, times("{\"type\":\"sync\"}\n", c.syncs));
    while (running(agent) && now() - start < 10) {
      send(agent, "{\"type\":\"heartbeat\"}\n");
      for (int i = 0; i < 20 && running(agent); i++) usleep(10000);
    }
    double took = now() - start;
    EXPECT_EQ(waitForExit(agent, 1), 4) << c.name;
    EXPECT_GT(took, c.earliest) << c.name;
    EXPECT_LT(took, c.latest) << c.name;
    for (const std::string& line : readAllLines(agent, 2)) EXPECT_EQ(line.back(), '}') << line;
  }
}

}  // namespace
}  // namespace hidagent::testing
