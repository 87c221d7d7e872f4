#include "agent/commands.h"

#include <unistd.h>

#include <string>

#include "agent/lifecycle.h"
#include "command_fixture.h"
#include "platform/loop.h"

namespace hidagent {
namespace {

using CommandsTest = AgentTest;

TEST_F(CommandsTest, NumberKeepsOnlyFiniteJsonNumbers) {
  const struct {
    const char* json;
    std::optional<double> value;
  } cases[] = {
      {R"({"n":5})", 5.0},
      {R"({"n":-0.25})", -0.25},
      {R"({"n":1e3})", 1000.0},
      {R"({"n":18446744073709551615})", 18446744073709551615.0},
      {R"({"n":-9223372036854775808})", -9223372036854775808.0},
      {R"({"n":"5"})", std::nullopt},
      {R"({"n":true})", std::nullopt},
      {R"({"n":false})", std::nullopt},
      {R"({"n":null})", std::nullopt},
      {R"({"n":[1]})", std::nullopt},
      {R"({"n":{"v":1}})", std::nullopt},
      {R"({"N":1})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(number(command(c.json), "n"), c.value) << c.json;
}

TEST_F(CommandsTest, SyncWritesWhatTheSystemReportsOnceItHasTakenTheEvents) {
  const struct {
    bool dryRun;
    SyncReport report;
    int syncCalls;
    const char* record;
  } cases[] = {
      {false,
       {Point{3, -4.5}, {{0, 0, 1280, 1024}, {-1920, 0, 1920, 1080}}},
       1,
       R"({"screens":[{"height":1024,"width":1280,"x":0,"y":0},{"height":1080,"width":1920,)"
       R"("x":-1920,"y":0}],"type":"sync","x":3,"y":-4.5})"},
      {false, {std::nullopt, {}}, 1, R"({"screens":[],"type":"sync"})"},
      {true, {Point{3, 4}, {{0, 0, 1, 1}}}, 0, R"({"screens":[],"type":"sync","x":7,"y":8})"},
  };
  for (const auto& c : cases) {
    start(c.dryRun);
    fake::script.syncReport = c.report;
    position = {7, 8};
    testing::internal::CaptureStdout();
    handle(R"({"type":"sync"})");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.record) + "\n");
    EXPECT_EQ(fake::syncCalls, c.syncCalls);
  }
}

TEST_F(CommandsTest, TypeIsMatchedExactlyAfterEscapes) {
  handle(R"({"type":"rel\u0065aseAll"})");
  for (const char* line :
       {"", " ", "[]", "[{\"type\":\"heartbeat\"}]", "\"heartbeat\"", "null", "5",
        R"({"type":"Key"})", R"({"type":"heartbeat "})", R"({"code":0,"down":true})",
        R"({"type":5})", R"({"type":null})", R"({"type":"heartbeat",})",
        R"({"type":"heartbeat"} x)", R"({"type":"heartbeat"}/**/)", R"({'type':'heartbeat'})",
        "{\"type\":\"\xff\"}", R"({"type":"\ud800"})", R"({"type":"wheel","x":1e400,"y":0})"}) {
    EXPECT_EXIT(handle(line), exitsWith(2), "") << line;
  }
}

// Framing through a pipe standing in for standard input. The pipe is made
// where it is used, so that inside a death test only the child holds it.
class FramingTest : public AgentTest {
 protected:
  void TearDown() override {
    if (writer >= 0) close(writer);
  }
  void SetUp() override {
    AgentTest::SetUp();
    static EventSource* input = makeReadSource(0, readInput);
    source = input;
  }
  void openInput() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    dup2(fds[0], 0);
    close(fds[0]);
    writer = fds[1];
  }
  void send(const std::string& bytes) {
    if (writer < 0) openInput();
    ASSERT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void endInput() {
    if (writer < 0) openInput();
    close(writer);
    writer = -1;
  }
  int writer = -1;
};

const std::string kPressA = "{\"type\":\"key\",\"code\":0,\"down\":true}";

// A line of exactly `length` bytes holding a key press padded with spaces.
std::string paddedPress(size_t length) {
  return kPressA + std::string(length - kPressA.size(), ' ');
}

TEST_F(FramingTest, LinesAreCutAcrossAndWithinReads) {
  send(kPressA.substr(0, 10));
  readInput();
  EXPECT_TRUE(fake::posted.empty());
  send(kPressA.substr(10) + "\n" + kPressA + "\r\n" + kPressA.substr(0, 3));
  readInput();
  EXPECT_EQ(fake::posted.size(), 2u);
  EXPECT_EQ(buffer.size, 3u);
  send(kPressA.substr(3) + "\n");
  readInput();
  EXPECT_EQ(fake::posted.size(), 3u);
  EXPECT_EQ(buffer.size, 0u);
  EXPECT_EQ(fake::flushCalls, 3) << "each read sends its events on before returning";
}

TEST_F(FramingTest, HeartbeatsCountWhenReadAndAgainWhenCarriedOut) {
  fake::script.heartbeatClock = 2000.25;  // ticks come at 1000 + whole seconds
  send(kPressA +
       "\n{\"type\":\"heart\\u0062eat\",\"x\":1}\n{\"type\":\"text\",\"text\":\"heartbeat\"}\n");
  readWaitingInput();
  EXPECT_EQ(lastHeartbeat, 2000.25) << "an escaped heartbeat is one, as soon as it is read";
  EXPECT_EQ(fake::posted.size(), 0u) << "reading ahead carries nothing out";
  EXPECT_NEAR(fake::stopDueIn, 5.85, 1e-9)
      << "the watchdog's stop moves to 0.1 s after the tick at 2006, the first past the timeout";
  fake::script.heartbeatClock = 2001;
  readInput();
  EXPECT_EQ(lastHeartbeat, 2001) << "carried out in order, it counts again";
  fake::script.heartbeatClock = 3000;
  send(R"({"type":"text","text":"heartbeat"})"
       "\n" +
       kPressA + "\n");
  readInput();
  EXPECT_EQ(lastHeartbeat, 2001) << "only a heartbeat line counts";
  EXPECT_EQ(fake::posted.size(), 6u);
}

// Behind a full read-ahead the agent reads on only while a heartbeat is
// overdue, and then at most as far again, to find one.
TEST_F(FramingTest, AFullReadAheadIsReadBeyondOnlyForAnOverdueHeartbeat) {
  const std::string line = paddedPress(kReadSize - 1) + "\n";
  std::string chunk;
  for (int i = 0; i < 8; i++) chunk += line;
  auto held = [] { return buffer.size - buffer.start; };
  while (held() <= kMaxReadAhead) {
    send(chunk);
    readWaitingInput();
  }
  double beat = lastHeartbeat;
  send(R"({"type":"heartbeat"})"
       "\n");
  fake::script.heartbeatClock = beat + 2.5;
  readWaitingInput();
  EXPECT_EQ(lastHeartbeat, beat) << "not read while none is overdue";
  fake::script.heartbeatClock = beat + 2.6;
  readWaitingInput();
  EXPECT_EQ(lastHeartbeat, beat + 2.6);
  fake::script.heartbeatClock = beat + 8;
  while (held() <= kMaxLookAhead) {
    send(chunk);
    readWaitingInput();
  }
  send(chunk);
  readWaitingInput();
  EXPECT_LE(held(), kMaxLookAhead + kReadSize) << "no further than the look-ahead bound";
  EXPECT_EQ(fake::posted.size(), 0u) << "nothing was carried out meanwhile";
}

TEST_F(FramingTest, ALineOfExactlyTheLimitIsHandled) {
  std::string line = paddedPress(kMaxLine) + "\n";
  for (size_t sent = 0; sent < line.size(); sent += kReadSize) {
    send(line.substr(sent, kReadSize));
    readInput();
  }
  EXPECT_EQ(fake::posted.size(), 1u);
}

TEST_F(FramingTest, OverlongDataStopsWithStatus2) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a line one byte too long", paddedPress(kMaxLine + 1) + "\n"},
      {"unterminated data one byte too long", paddedPress(kMaxLine + 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          send(c.bytes);
          for (int i = 0; i < 4; i++) readInput();
          std::exit(0);
        },
        exitsWith(2), "")
        << c.name;
  }
}

TEST_F(FramingTest, EndOfInputStopsWith0OnlyAfterAWholeLine) {
  const struct {
    std::string bytes;
    int status;
  } cases[] = {
      {"", 0}, {"{\"type\":\"heartbeat\"}\n", 0}, {"{\"type\":\"heart", 2}, {"   ", 2}, {"\r", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          send(c.bytes);
          endInput();
          for (;;) readInput();
        },
        exitsWith(c.status), "")
        << c.bytes;
  }
}

TEST_F(FramingTest, AReadErrorStopsWithStatus2) {
  EXPECT_EXIT(
      {
        close(0);
        readInput();
      },
      exitsWith(2), "");
}

}  // namespace
}  // namespace hidagent
