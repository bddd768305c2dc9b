// Long texts with backslashes on their way into SQL: a value made a
// literal (do_query_stuff), the script's own literal read before a
// reference (SqlReader) and a statement whose literal of "\\" pairs comes
// before a reference made ready to send (process_params, do_query_stuff),
// by a driver sure of its session and by one that is not (through a router
// or a pool, where the text is read in every mode and character set). The
// time should grow with the length alone.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/sqltexts.h"
#include "db/db_int.h"

namespace {

class TextDatabase : public TDatabase {
 public:
  explicit TextDatabase(bool sure) : TDatabase("bench"), sure(sure) {}
  int connect(char const*, char const*, char const*, char const*) override { return 1; }
  bool sure_of_session() override { return sure; }

 private:
  bool sure;
};

// A statement whose one text marker holds the value.
void ValueLiteral(benchmark::State& state, bool sure) {
  TextDatabase db(sure);
  TParam param = textParam(backslashed(state.range(0)));
  TParam* params[] = {&param};
  KivString marked = db.process_params(KivString("insert into t values ($v)"), params, 1);
  for (auto _ : state) {
    KivString sql;
    db.do_query_stuff(marked, sql);
    benchmark::DoNotOptimize(sql.length());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The script's own literal read up to the reference after it.
void ScriptLiteral(benchmark::State& state, bool sure) {
  TextDatabase db(sure);
  std::string text = "select '" + backslashed(state.range(0)) + "', ";
  for (auto _ : state) {
    SqlReader reader(&db);
    reader.feed(text.data(), int(text.size()));
    benchmark::DoNotOptimize(reader.place());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A statement whose own literal of "\\" pairs stands before a reference,
// made ready to send: its reference made a marker, then its marker a literal.
void ScriptPairs(benchmark::State& state, bool sure) {
  TextDatabase db(sure);
  std::string pairs(size_t(state.range(0)), '\\');
  KivString text(("insert into t values ('" + pairs + "', $v)").c_str());
  TParam param;
  param.kind = ftInteger;
  param.name = KivString("v");
  param.integer = 5;
  TParam* params[] = {&param};
  for (auto _ : state) {
    KivString sql;
    db.do_query_stuff(db.process_params(text, params, 1), sql);
    benchmark::DoNotOptimize(sql.length());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void ValueLiteralSure(benchmark::State& state) { ValueLiteral(state, true); }
void ValueLiteralUnsure(benchmark::State& state) { ValueLiteral(state, false); }
void ScriptLiteralSure(benchmark::State& state) { ScriptLiteral(state, true); }
void ScriptLiteralUnsure(benchmark::State& state) { ScriptLiteral(state, false); }
void ScriptPairsSure(benchmark::State& state) { ScriptPairs(state, true); }
void ScriptPairsUnsure(benchmark::State& state) { ScriptPairs(state, false); }

}  // namespace

BENCHMARK(ValueLiteralSure)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(ValueLiteralUnsure)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(ScriptLiteralSure)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(ScriptLiteralUnsure)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(ScriptPairsSure)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(ScriptPairsUnsure)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
