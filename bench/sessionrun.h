// Runs one script text again and again through a session whose output is
// dropped: the loop of every benchmark that goes through script text.
#ifndef KIV_BENCH_SESSIONRUN_H
#define KIV_BENCH_SESSIONRUN_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "foundation/kivio.h"
#include "session/kivsh.h"

inline int discardOutput(int, void const*, int length) { return length; }

// Items processed are itemsPerRun for each run of the text.
inline void runText(benchmark::State& state, std::string const& text, int64_t itemsPerRun) {
  KivInit();
  {
    char name[] = "kiv";
    char* argv[] = {name, nullptr};
    KIVShell shell(1, argv, true, true, false);
    auto saved = kivout.writeRoutine;
    kivout.writeRoutine = discardOutput;
    for (auto _ : state) shell.runBuffer(nullptr, nullptr, "bench", text.c_str(), -1, false, nullptr);
    kivout.flush();
    kivout.writeRoutine = saved;
    state.SetItemsProcessed(int64_t(state.iterations()) * itemsPerRun);
  }
  KivDone();
}

#endif
