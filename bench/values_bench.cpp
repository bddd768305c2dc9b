// The life of a boxed integer: making and releasing the values that
// arithmetic results are, and the block pool beneath them.
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/memmanager.h"
#include "interpreter/interpreter.h"
#include "session/kivsh.h"
#include "values/intvalues.h"

namespace {

// An integer result outside the shared 0..499, held by one holder and
// released: the cost the main loop pays per such result.
void FastIntMakeRelease(benchmark::State& state) {
  KivInit();
  {
    Interpreter in;
    int32_t n = 1000;
    for (auto _ : state) {
      Value* v = (new (&in) FastIntValue(&in, n++))->incRef();
      benchmark::DoNotOptimize(v);
      v->release();
    }
  }
  KivDone();
}

// Several results alive at once, released in the order made.
void FastIntMakeReleaseBatch(benchmark::State& state) {
  KivInit();
  {
    Interpreter in;
    int const batch = int(state.range(0));
    std::vector<Value*> held(size_t(batch), nullptr);
    for (auto _ : state) {
      for (int k = 0; k < batch; ++k) held[size_t(k)] = (new (&in) FastIntValue(&in, 1000 + k))->incRef();
      benchmark::DoNotOptimize(held.data());
      for (int k = 0; k < batch; ++k) held[size_t(k)]->release();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
  }
  KivDone();
}

// An integer from the process-wide pool.
void IntValueMakeRelease(benchmark::State& state) {
  int32_t n = 1000;
  for (auto _ : state) {
    Value* v = (new IntValue(n++))->incRef();
    benchmark::DoNotOptimize(v);
    v->release();
  }
}

void PoolTakeGive(benchmark::State& state) {
  MemoryManager pool(1024, 48);
  for (auto _ : state) {
    void* p = pool.getmem();
    benchmark::DoNotOptimize(p);
    pool.freemem(p);
  }
}

}  // namespace

BENCHMARK(FastIntMakeRelease);
BENCHMARK(FastIntMakeReleaseBatch)->Arg(64);
BENCHMARK(IntValueMakeRelease);
BENCHMARK(PoolTakeGive);
