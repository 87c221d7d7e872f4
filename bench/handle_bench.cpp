// The agent's own cost per command: decoding, dispatch and the state
// machines, with events going to the recording fake, and the same in dry-run
// mode with the records written to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "agent/commands.h"
#include "agent/state.h"
#include "platform/fake.h"

namespace hidagent {
namespace {

// Two commands that leave the state as they found it, so every iteration does the same work.
struct Workload {
  const char* name;
  std::string first, second;
};

const Workload kWorkloads[] = {
    {"heartbeat", R"({"type":"heartbeat"})", R"({"type":"heartbeat"})"},
    {"pointer_move", R"({"type":"pointer","x":512.5,"y":384,"buttons":0})",
     R"({"type":"pointer","x":513.5,"y":385,"buttons":0})"},
    {"pointer_click", R"({"type":"pointer","x":512,"y":384,"buttons":1})",
     R"({"type":"pointer","x":512,"y":384,"buttons":0})"},
    {"key_pair", R"({"type":"key","code":0,"down":true})",
     R"({"type":"key","code":0,"down":false})"},
    {"wheel", R"({"type":"wheel","x":0,"y":-120})", R"({"type":"wheel","x":0,"y":120})"},
    {"text_100",
     R"({"type":"text","text":"The quick brown fox jumps over the lazy dog, then types a few more words to reach 100 chars."})",
     R"({"type":"text","text":"The quick brown fox jumps over the lazy dog, then types a few more words to reach 100 chars."})"},
    {"releaseAll", R"({"type":"releaseAll"})", R"({"type":"releaseAll"})"},
};

void handlePairs(benchmark::State& state, const Workload& workload, bool dryRunMode) {
  fake::reset();
  resetState(dryRunMode);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  for (auto _ : state) {
    handle(workload.first);
    handle(workload.second);
    fake::posted.clear();
  }
  dup2(saved, 1);
  close(null);
  close(saved);
  state.SetItemsProcessed(state.iterations() * 2);
}

const int kRegistered = [] {
  for (const Workload& workload : kWorkloads) {
    benchmark::RegisterBenchmark(
        (std::string("handle/") + workload.name).c_str(),
        [&workload](benchmark::State& s) { handlePairs(s, workload, false); });
    benchmark::RegisterBenchmark(
        (std::string("dry_run/") + workload.name).c_str(),
        [&workload](benchmark::State& s) { handlePairs(s, workload, true); });
  }
  return 0;
}();

}  // namespace
}  // namespace hidagent

BENCHMARK_MAIN();
