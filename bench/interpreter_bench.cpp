// The main loop over a hand-assembled integer counting loop:
//   0 i; 1 inc; 2 value of i; 3 n; 4 i < n; 5 jump to 0 while true; 6 end
#include <benchmark/benchmark.h>

#include "interpreter/interpreter.h"
#include "frontend/kivcode.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/variablevalues.h"

namespace {

void emit(KivCode& code, KivInstr* instr) {
  instr->count = 1;
  code.Insert(instr);
}

void IntegerLoop(benchmark::State& state) {
  KivInit();
  {
    KivCode code;
    Interpreter in(&code, nullptr, nullptr, nullptr);
    auto* i = new GlobalVariableValue("i", new IntValue(0));
    i->incRef();
    int const n = int(state.range(0));
    emit(code, new KivInstr(BC_OPERAND, i->incRef()));
    emit(code, new KivInstr(OP_INC, INT_MAX));
    emit(code, new KivInstr(BC_VALUE, i->incRef()));
    emit(code, new KivInstr(BC_OPERAND, (new IntValue(n))->incRef()));
    emit(code, new KivInstr(OP_CONDLT, INT_MAX));
    emit(code, new KivInstr(OP_JUMPCOND, 0));
    emit(code, new KivInstr(OP_END, INT_MAX));
    for (auto _ : state) {
      i->setValue(in.smallInts[0], &in);
      int result;
      in.runSubCode(0, -1, result);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    code.FreeAll();
    i->release();
  }
  KivDone();
}

}  // namespace

BENCHMARK(IntegerLoop)->Arg(1000)->Arg(100000);
