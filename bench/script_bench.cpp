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

// A script function given an array and returning it: the bookkeeping that
// shares the argument with the caller's variable.
void CallReturningItsArray(benchmark::State& state) {
  int n = int(state.range(0));
  runText(state,
          "function keep(q)\n  return q\nendfunction\nx = {1, 2, 3}\nfor i = 1, " + std::to_string(n) +
              "\n  x = keep(x)\nendfor\n",
          n);
}
BENCHMARK(CallReturningItsArray)->Arg(100000);

// Tolower and Toupper of short texts, all ASCII or with UTF-8 letters.
void CaseTexts(benchmark::State& state, char const* words) {
  int n = int(state.range(0));
  runText(state,
          std::string("words = ") + words + "\nn = 0\nfor i = 1, " + std::to_string(n / 5) +
              "\n  for k = 1, 5\n    w = words[k]\n    n += Nof(Toupper(w)) + Nof(Tolower(w))\n  endfor\nendfor\n",
          n);
}
BENCHMARK_CAPTURE(CaseTexts, ascii,
                  "{\"Hello World\", \"the Quick brown fox\", \"JUMPS over\", \"a lazy dog 12345\", \"Kiv scripts\"}")
    ->Arg(30000);
BENCHMARK_CAPTURE(CaseTexts, utf8,
                  "{\"Héllo Wörld\", \"the Quïck bröwn fox\", \"JÜMPS ÖVER\", \"à lazy dög 12345\", \"Kiv scrîpts\"}")
    ->Arg(30000);

}  // namespace
