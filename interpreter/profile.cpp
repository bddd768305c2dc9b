// Profiling of calls and the listing of compiled code.
#include "interpreter/profile.h"

#include <sys/time.h>

#include <cstdio>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/kivio.h"
#include "frontend/kivcode.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "interpreter/runsession.h"
#include "values/intvalues.h"
#include "arrays/stringvalues.h"

namespace {

// Times script calls and records them in three parallel columns. A start operation pushes the
// called function and the clock reading on the profile stack; the matching end pops it, works out
// the elapsed microseconds and appends name, time and parent to the table. Both need the stack
// that init_profile_info creates when the shell has SH_PROFILE set, and raise EAssert without it.
// A separate routine lists a code array as text.
char const* const COLUMNS[] = {"func", "time", "parent"};

// Appends one item to the named column of the profile table; a column a
// script has taken away or replaced is passed over.
void appendTo(Value* table, char const* column, VType type, Value* item) {
  Value* c = table->at(column);
  if (!c) return;
  if (c->type == type) c->Insert(item, nullptr, -1, false);
  c->release();
}

ProfileRecord now(Value* function) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return ProfileRecord{function, int64_t(tv.tv_sec), int64_t(tv.tv_usec)};
}

bool isMarker(Value* v) {
  return v && v->type == 'w' && static_cast<RWordValue*>(v)->id == Interpreter::MARK_ID;
}

// The nearest marker down from the top of the value stack bounds the current call's arguments, and
// the callee lies directly below it. With f, marker, 1, 2 on the stack the scan stops at k = 1 and
// takes item 0; a marker at position 0 has no callee below it, so k must be at least 1.
int profStart(Interpreter* in) {
  if (!in->profileStack) throw EAssert();
  KivStack<Value*>* stack = in->valueStack;
  int k = stack->count - 1;
  while (k >= 0 && !isMarker(stack->items[k])) --k;
  if (k < 1) throw EAssert();
  Value* callee = stack->items[k - 1];
  Value* f = callee->getValue(in);
  in->profileStack->push(now(f ? f : callee));
  in->advance();
  return GROUP_COMPLETE;
}

int profEnd(Interpreter* in) {
  // The clock is read first, so the bookkeeping below does not count towards the call's time.
  ProfileRecord end = now(nullptr);
  if (!in->profileStack || in->profileStack->count == 0) throw EAssert();
  // Calls nest, so the latest start belongs to the call ending now; its time includes that of the
  // profiled calls made inside it.
  ProfileRecord start = in->profileStack->pop();
  int32_t micros = profileDuration(start.seconds, start.microseconds, end.seconds, end.microseconds);
  KivStack<Value*>* running = in->runningStack;
  Value* parent = running->count > 0 ? running->items[running->count - 1] : nullptr;
  in->add_profile_info(func_name(start.function), micros,
                       parent ? func_name(parent) : KivString(""));
  in->advance();
  return GROUP_COMPLETE;
}

}  // namespace

int32_t profileDuration(int64_t fromSeconds, int64_t fromMicros, int64_t toSeconds,
                        int64_t toMicros) {
  // Unsigned arithmetic wraps modulo 2^32, and the subtraction cancels the wrap. From 10 s 900000
  // to 12 s 100000 gives 12100000 - 10900000 = 1200000.
  uint32_t from = uint32_t(fromSeconds) * 1000000u + uint32_t(fromMicros);
  uint32_t to = uint32_t(toSeconds) * 1000000u + uint32_t(toMicros);
  uint32_t d = to - from;
  // Reads the upper half of the unsigned range as negative without an out-of-range conversion:
  // 0xffffffff has the complement 0 and gives -1.
  return d <= 0x7fffffffu ? int32_t(d) : -int32_t(~d) - 1;
}

// The table is a collection of the three named columns until tables exist
// as values of their own.
void Interpreter::init_profile_info() {
  // The old stack and table go before the flag is tested, so a call with profiling off leaves both
  // null and add_profile_info then does nothing.
  delete profileStack;
  profileStack = nullptr;
  releaseValue(profileTable);
  profileTable = nullptr;
  if (!shell || !(shell->flags & SH_PROFILE)) return;
  IndexedKivObjects* r = registry();
  if (!r) return;
  Value* table = new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
  table->incRef();
  table->Insert(new SarrayValue(0, "", VF_DEFAULT), COLUMNS[0], -1, false);
  table->Insert(new IarrayValue(0, 0, VF_DEFAULT), COLUMNS[1], -1, false);
  table->Insert(new SarrayValue(0, "", VF_DEFAULT), COLUMNS[2], -1, false);
  profileStack = new KivStack<ProfileRecord>(PROFILE_DEPTH);
  KivObjectValue* var = r->addUpdateVariable(this, "prof_info", table, false, true, true);
  // The table as the variable holds it; the interpreter keeps a reference
  // of its own, so that a script that assigns over prof_info leaves
  // nothing dangling.
  Value* held = var ? var->getValue(this) : nullptr;
  profileTable = held ? held->incRef() : nullptr;
  table->release();
}

void Interpreter::add_profile_info(KivString const& name, int microseconds, KivString const& parent) {
  if (!profileTable) return;
  StringValue func(name.empty() ? KivString("main") : name);
  IntValue time(microseconds);
  StringValue caller(parent);
  appendTo(profileTable, COLUMNS[0], 'S', &func);
  appendTo(profileTable, COLUMNS[1], 'I', &time);
  appendTo(profileTable, COLUMNS[2], 'S', &caller);
}

int opProfile(Interpreter* in, KivInstr* instr) {
  switch (instr->opcode) {
    case OP_PROFSTART: return profStart(in);
    case OP_PROFEND: return profEnd(in);
    default:
      in->kiv_wrer("illegal instruction code %d\n", int(instr->opcode));
      return GROUP_FAIL;
  }
}

void showCode(KivCode* code) {
  char line[64];
  // A null code array prints just the closing newline. Skipped entries still advance k, so the
  // printed numbers are true code indexes and may have gaps.
  for (int k = 0; code && k < code->count; ++k) {
    KivInstr* instr = code->at(k);
    if (!instr) continue;
    if (instr->kind == BC_OPERAND) {
      std::snprintf(line, sizeof line, "%02d operand   = ", k);
      kivout.write(line);
      Value* v = instr->operand.value;
      if (v) kivout.write(v->asString(nullptr, nullptr));
      kivout.write("\n");
    } else if (instr->kind == BC_OPERATION) {
      std::snprintf(line, sizeof line, "%02d operation = %d\n", k, int(instr->opcode));
      kivout.write(line);
    }
  }
  kivout.write("\n");
}
