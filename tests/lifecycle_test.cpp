#include "agent/lifecycle.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/commands.h"
#include "command_fixture.h"
#include "input/input_source.h"
#include "input/keys.h"
#include "input/pointer.h"

namespace hidagent {
namespace {

using LifecycleTest = AgentTest;

// Exits with 77 when the tick returns, that is when the agent keeps running.
void tickThenExit() {
  checkHeartbeat();
  std::exit(77);
}

TEST_F(LifecycleTest, TheWatchdogAllowsExactlyFiveSeconds) {
  fake::script.heartbeatClock = lastHeartbeat + 5.0;
  EXPECT_EXIT(tickThenExit(), exitsWith(77), "");
  fake::script.heartbeatClock = lastHeartbeat + 5.001;
  EXPECT_EXIT(checkHeartbeat(), exitsWith(4), "");
}

TEST_F(LifecycleTest, APermissionLostWinsOverAMissedHeartbeat) {
  fake::script.trusted = false;
  EXPECT_EXIT(checkHeartbeat(), exitsWith(3), "");
  fake::script.heartbeatClock = lastHeartbeat + 60;
  EXPECT_EXIT(checkHeartbeat(), exitsWith(3), "");
}

// Silence counts after the end of input as before it.
TEST_F(LifecycleTest, SilenceCountsAfterTheEndOfInput) {
  buffer.ended = true;
  fake::script.heartbeatClock = lastHeartbeat + 5.001;
  EXPECT_EXIT(checkHeartbeat(), exitsWith(4), "");
}

// A heartbeat counts again when it is carried out, so a recorded stream replays.
TEST_F(LifecycleTest, AHeartbeatCarriedOutCounts) {
  fake::script.heartbeatClock = lastHeartbeat + 4;
  handle(R"({"type":"heartbeat"})");
  fake::script.heartbeatClock += 5;
  EXPECT_EXIT(tickThenExit(), exitsWith(77), "");
}

TEST_F(LifecycleTest, RecordsWaitingUntakenForFiveSecondsMeanTheControllerIsGone) {
  std::memcpy(output.bytes, "{\"a\":1}\n", 8);
  output.size = 8;
  output.since = lastHeartbeat;
  fake::script.heartbeatClock = lastHeartbeat + 4;
  handle(R"({"type":"heartbeat"})");
  EXPECT_EXIT(tickThenExit(), exitsWith(77), "");
  fake::script.heartbeatClock = lastHeartbeat + 1.001;
  EXPECT_EXIT(checkHeartbeat(), exitsWith(4), "") << "a heartbeat does not make up for it";
}

TEST_F(LifecycleTest, DryRunNeverAsksForThePermission) {
  start(true);
  fake::script.trusted = false;
  EXPECT_EXIT(tickThenExit(), exitsWith(77), "");
}

// Reports, as the process ends, what finish() did before it.
void reportStop() {
  std::string report;
  for (const fake::PostedEvent& e : fake::posted) {
    report += e.kind == fake::EventKind::kKeyboard ? "key" + std::to_string(e.code) + " "
                                                   : "mouse" + std::to_string(e.type) + " ";
  }
  for (const std::string& name : fake::selected) report += "select:" + name + " ";
  report +=
      "close:" + std::to_string(fake::closeCalls) + " live:" + std::to_string(fake::liveSources);
  fprintf(stderr, "[%s]\n", report.c_str());
}

// Switches away from an input method, holds two keys and the left button, then stops.
void holdEverythingThenFinish() {
  useASCIIInput();
  key(55, true);
  key(3, true);
  position = {1, 1};
  pointer(1);
  fake::posted.clear();
  fake::selected.clear();
  std::atexit(reportStop);
  finish(0);
}

TEST_F(LifecycleTest, FinishReleasesThenRestoresThenCloses) {
  fake::script.current = fake::Source{"Kotoeri", "TISTypeKeyboardInputMode"};
  fake::script.asciiLayout = fake::Source{"US", fake::kKeyboardLayout};
  EXPECT_EXIT(holdEverythingThenFinish(), exitsWith(0),
              "\\[key3 key55 mouse2 select:Kotoeri close:1 live:0\\]");
}

TEST_F(LifecycleTest, SignalsStopWithStatus0) { EXPECT_EXIT(handleSignal(), exitsWith(0), ""); }

}  // namespace
}  // namespace hidagent
