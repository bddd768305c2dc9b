// Script text end to end through a session: compile and run a counting
// loop with arithmetic, and a loop over an array literal. Items are loop
// iterations.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/sessionrun.h"

namespace {

void CountingLoop(benchmark::State& state) {
  int n = int(state.range(0));
  runText(state, "s = 0\nfor i = 1, " + std::to_string(n) + "\n  s += i * 2 - 1\nendfor\n", n);
}
BENCHMARK(CountingLoop)->Arg(100000);

void WhileLoopWithCondition(benchmark::State& state) {
  int n = int(state.range(0));
  runText(state,
          "i = 0\nodd = 0\nwhile i < " + std::to_string(n) +
              "\n  i += 1\n  if i && 1 then\n    odd += 1\n  endif\nendwhile\n",
          n);
}
BENCHMARK(WhileLoopWithCondition)->Arg(100000);

void ForInOverArray(benchmark::State& state) {
  runText(state, "t = 0\nfor r = 1, 1000\n  for x in {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}\n    t += x\n  endfor\nendfor\n",
          10000);
}
BENCHMARK(ForInOverArray);

}  // namespace
