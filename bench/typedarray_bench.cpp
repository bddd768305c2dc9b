// Element-wise operators of typed arrays (`a * 2 + b` on integer and real
// arrays, `5.0 - a` and `a - 5.0`) against the same plain C++ loop. Items
// are array elements.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/operators.h"
#include "values/realvalues.h"

namespace {

// Runs `a * 2 + b` through the value operators, as a script does.
void scaleAdd(benchmark::State& state, Value* a, Value* b) {
  Value* two = (new IntValue(2))->incRef();
  for (auto _ : state) {
    Value* t = mul(a, two, nullptr)->incRef();
    Value* c = add(t, b, nullptr)->incRef();
    benchmark::DoNotOptimize(c);
    t->release();
    c->release();
  }
  two->release();
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void IarrayScaleAdd(benchmark::State& state) {
  KivInit();
  int n = int(state.range(0));
  Value* a = (new IarrayValue(n, 3))->incRef();
  Value* b = (new IarrayValue(n, 5))->incRef();
  scaleAdd(state, a, b);
  a->release();
  b->release();
  KivDone();
}
BENCHMARK(IarrayScaleAdd)->Arg(1000000);

void RarrayScaleAdd(benchmark::State& state) {
  KivInit();
  int n = int(state.range(0));
  Value* a = (new RarrayValue(n, 3.0))->incRef();
  Value* b = (new RarrayValue(n, 5.0))->incRef();
  scaleAdd(state, a, b);
  a->release();
  b->release();
  KivDone();
}
BENCHMARK(RarrayScaleAdd)->Arg(1000000);

// A number before a real array and after it: `5.0 - a` takes the same one
// pass over the items as `a - 5.0`.
void RarraySubtract(benchmark::State& state, bool numberFirst) {
  KivInit();
  Value* a = (new RarrayValue(int(state.range(0)), 3.0))->incRef();
  Value* x = (new RealValue(5.0))->incRef();
  for (auto _ : state) {
    Value* c = (numberFirst ? sub(x, a, nullptr) : sub(a, x, nullptr))->incRef();
    benchmark::DoNotOptimize(c);
    c->release();
  }
  a->release();
  x->release();
  KivDone();
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK_CAPTURE(RarraySubtract, number_first, true)->Arg(1000000);
BENCHMARK_CAPTURE(RarraySubtract, array_first, false)->Arg(1000000);

// The plain loop, a new result vector each time as the operators make.
template <class T>
void PlainScaleAdd(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  std::vector<T> a(n, T(3)), b(n, T(5));
  for (auto _ : state) {
    std::vector<T> t(n), c(n);
    for (size_t i = 0; i < n; ++i) t[i] = a[i] * T(2);
    for (size_t i = 0; i < n; ++i) c[i] = t[i] + b[i];
    benchmark::DoNotOptimize(c.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK_TEMPLATE(PlainScaleAdd, int32_t)->Arg(1000000);
BENCHMARK_TEMPLATE(PlainScaleAdd, double)->Arg(1000000);

}  // namespace
