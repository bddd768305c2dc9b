/*
 * Fetches the arguments and options of a running builtin function, converts them to C++ variables,
 * and reports what went wrong. A string of code letters drives the fetch: gefuarList first checks
 * the letters against the out-variables, then dereferences each argument and stores it as its
 * letter demands. HandlerRun marks the overflow count when a handler starts; once the count has
 * moved, gefuarList fails and wrarer stays silent, so one overflow does not yield a second
 * message. The file also parses integers in bases 2 to 16 and keeps a table that turns numeric
 * identifiers back into live values.
 */
#include "objects/argaccess.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "foundation/errorcount.h"
#include "foundation/kivio.h"
#include "values/interpreterstate.h"
#include "objects/functionvalues.h"
#include "objects/miscobjects.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/realvalues.h"

namespace {

// A variable stands for its content; a value marked 0x80 once more.
Value* deref(Value* a, Interpreter* in) {
  Value* v = a;
  if (v && (v->type == '&' || v->type == '%')) v = v->getValue(in);
  if (v && (v->flags & VF_REFERENCE)) v = v->getValue(in);
  return v;
}

// The integer of an 'i', 'u' or 'z' argument (a real truncated toward zero
// but for 'z') in `bits` bits. False when it is of another kind, negative
// for 'u', or (after "integer overflow") too wide for the bits.
bool integerOf(char c, Value* v, int bits, int64_t& out) {
  if (v->type == 'i') {
    out = int64Of(v);
  } else if (c != 'z' && v->type == 'r') {
    double d = static_cast<RealValue*>(v)->value;
    // Tested before truncation, so -0.5 is refused for 'u' instead of becoming 0.
    if (c == 'u' && d < 0) return false;
    double t = std::trunc(d), limit = std::ldexp(1.0, bits - 1);
    // The limit is a power of two, which a double holds exactly, and the upper bound is exclusive:
    // for 32 bits 2147483647.9 passes as 2147483647 and 2147483648.0 overflows. The negated form
    // also sends NaN into this branch, since every comparison with it is false.
    if (!(t >= -limit && t < limit)) {
      reportIntegerOverflow();
      return false;
    }
    out = int64_t(t);
  } else {
    return false;
  }
  if (c == 'u' && out < 0) return false;
  if (bits == 32 && (out < INT32_MIN || out > INT32_MAX)) {
    reportIntegerOverflow();
    return false;
  }
  return true;
}

// Number of out-variables a letter consumes.
int outsOf(char c) { return c == '?' ? 0 : c == 'l' ? 2 : 1; }

// outsFit tests the integer letters before it asks here, because they accept two kinds; letters
// without a case, such as '@', '_', 'N' and plain type codes, take a Value*.
ArgOut::Kind kindOf(char c) {
  switch (c) {
    case 'w': case 'l': return ArgOut::INT;
    case 'r': case 'Z': return ArgOut::DOUBLE;
    case 's': return ArgOut::STRING;
    default: return ArgOut::VALUE;
  }
}

// Stores one argument through the out-variables at o. The casts rely on outsFit having matched
// each target's kind to its letter; a is the argument as passed, v its dereferenced content.
bool store(char c, Value* a, Value* v, ArgOut const* o) {
  int64_t iv;
  switch (c) {
    case '?': return true;
    case '@':
      if (!a || (a->type != '&' && a->type != '%')) return false;
      *static_cast<Value**>(o->target) = a;
      return true;
    case '_': *static_cast<Value**>(o->target) = v; return true;
    case 'N':
      if (!v->isArray()) return false;
      *static_cast<Value**>(o->target) = v;
      return true;
    case 'i': case 'u': case 'z':
      if (o->kind == ArgOut::INT64) return integerOf(c, v, 64, *static_cast<int64_t*>(o->target));
      // Converted through iv, so the int target keeps its old content when the conversion fails.
      if (!integerOf(c, v, 32, iv)) return false;
      *static_cast<int*>(o->target) = int(iv);
      return true;
    case 'r': case 'Z':
      if (v->type == 'r') *static_cast<double*>(o->target) = static_cast<RealValue*>(v)->value;
      else if (c == 'r' && v->type == 'i') *static_cast<double*>(o->target) = double(int64Of(v));
      else return false;
      return true;
    // One logical fills two ints, its value and its count, which is why outsOf gives 2 for this
    // letter.
    case 'l':
      if (v->type != 'l') return false;
      *static_cast<int*>(o[0].target) = static_cast<LogicalValue*>(v)->value;
      *static_cast<int*>(o[1].target) = static_cast<LogicalValue*>(v)->count;
      return true;
    case 's':
      if (v->type != 's') return false;
      *static_cast<KivString*>(o->target) = v->asString(nullptr, nullptr);
      return true;
    case 'w':
      if (v->type != 'w') return false;
      *static_cast<int*>(o->target) = static_cast<RWordValue*>(v)->id;
      return true;
    // Here the letter is itself the type code that the value must have.
    default:
      if (v->type != VType(static_cast<unsigned char>(c))) return false;
      *static_cast<Value**>(o->target) = v;
      return true;
  }
}

bool isIntegerLetter(char c) { return c == 'i' || c == 'u' || c == 'z'; }

// The out-variables must fit the letters in number and kind.
bool outsFit(char const* codes, ArgOut const* outs, int nouts) {
  // k runs over the out-variables while c runs over the letters: "il" needs three, one for 'i' and
  // two for 'l', and '?' needs none. Left-over variables fail as well.
  int k = 0;
  for (char const* c = codes; *c; ++c) {
    for (int j = 0; j < outsOf(*c); ++j, ++k) {
      if (k >= nouts || !outs[k].target) return false;
      bool fits = isIntegerLetter(*c) ? outs[k].kind == ArgOut::INT || outs[k].kind == ArgOut::INT64
                                      : outs[k].kind == kindOf(*c);
      if (!fits) return false;
    }
  }
  return k == nouts;
}

// Identifiers handed out for values: counter numbers both ways, so that an
// identifier never names an address, and a destroyed value leaves both maps.
struct ValueIDs {
  std::unordered_map<uint32_t, Value*> byID;
  std::unordered_map<Value const*, uint32_t> byValue;
  uint32_t last = 0;
};

ValueIDs& liveIDs() {
  static ValueIDs table;
  return table;
}

void forgetValue(Value* v) {
  ValueIDs& t = liveIDs();
  auto it = t.byValue.find(v);
  if (it == t.byValue.end()) return;
  t.byID.erase(it->second);
  t.byValue.erase(it);
}

// Yields null for user functions and other kinds of value, so the cast is made only for types 'f'
// and '#'.
BuildFunctionValue* runningBuiltin(Interpreter* in) {
  Value* f = runningFunction(in);
  if (!f || (f->type != 'f' && f->type != '#') || f->isUser()) return nullptr;
  return static_cast<BuildFunctionValue*>(f);
}

// The count of "integer overflow" reports when the running handler started;
// -1 outside any handler.
int overflowsAtRun = -1;

}  // namespace

// The previous mark is kept in the object so that handlers can nest: the inner one starts with a
// fresh mark, and its destructor puts the outer one back.
HandlerRun::HandlerRun() : saved(overflowsAtRun) { overflowsAtRun = overflowsRaised(); }
HandlerRun::~HandlerRun() { overflowsAtRun = saved; }

bool overflowInHandler() { return overflowsAtRun >= 0 && overflowsRaised() != overflowsAtRun; }

// Fills outs from argv[start] onward. Without a trailing '?' the number of arguments must equal
// the number of letters; with one, any count from one upward is accepted, so variables of absent
// arguments keep what the caller put there. After a false return, variables of earlier letters may
// already be set.
bool gefuarList(int start, Value** argv, int argc, Interpreter* in, char const* codes,
                ArgOut const* outs, int nouts) {
  if (!codes) codes = "";
  if (!outsFit(codes, outs, nouts)) {
    kiv_wrer("assertion failed: argument codes '%s' do not fit their variables\n", codes);
    return false;
  }
  if (overflowInHandler()) return false;
  if (!argv) return argc == 0;
  if (!in) in = Current_Interpreter;
  char const* c = codes;
  ArgOut const* o = outs;
  // o must advance before c, since the step is the width of the letter just handled.
  for (int k = start; *c && k < argc; ++k, o += outsOf(*c), ++c) {
    Value* a = argv[k];
    // An empty argument still uses up its letter but leaves the variables untouched, except that
    // '_' receives the interpreter's void value.
    if (!a || a->type == 0) {
      if (*c == '_') *static_cast<Value**>(o->target) = in ? in->voidValue : a;
      continue;
    }
    // '@' wants the variable itself, so it must not be dereferenced.
    Value* v = *c == '@' ? a : deref(a, in);
    if (!v || !store(*c, a, v, o)) return false;
  }
  int letters = int(std::strlen(codes));
  if (letters == 0 && argc == 0) return true;
  if (start >= argc) return false;
  if (codes[letters - 1] == '?') return true;
  return argc - start == letters;
}

// The running function is the top of the interpreter's stack; a null interpreter stands for the
// current one.
Value* runningFunction(Interpreter* in) {
  if (!in) in = Current_Interpreter;
  KivStack<Value*>* stack = in ? runningStackOf(in) : nullptr;
  if (!stack || stack->count == 0) return nullptr;
  return stack->items[stack->count - 1];
}

Value* geoptar(char const* name, Interpreter* in) {
  BuildFunctionValue* f = runningBuiltin(in);
  return f ? f->optionValue(name) : nullptr;
}

Value* geoptar(int position, Interpreter* in) {
  BuildFunctionValue* f = runningBuiltin(in);
  return f ? f->optionValue(position) : nullptr;
}

namespace {
// An absent option or one of another type counts as false, even a nonzero integer.
bool logicalTrue(Value* v) {
  return v && v->type == 'l' && static_cast<LogicalValue*>(v)->value != 0;
}
}  // namespace

bool geoptlar(char const* name, Interpreter* in) { return logicalTrue(geoptar(name, in)); }
bool geoptlar(int position, Interpreter* in) { return logicalTrue(geoptar(position, in)); }

// Without a name, the running function supplies it; if that is missing or nameless, nothing is
// reported.
Value* wrarer(char const* name) {
  if (overflowInHandler()) return nullptr;  // the overflow was the report
  if (name && *name) return kiv_wrer("wrong arguments in '%s'", name);
  Interpreter* in = Current_Interpreter;
  Value* f = runningFunction(in);
  if (!f || !f->isKivObject()) return nullptr;
  KivString fn = static_cast<KivObjectValue*>(f)->name;
  if (fn.length() == 0) return nullptr;
  return interpreterError(in, "wrong arguments in '%s'", fn.c_str());
}

// The name of the running function stands as the target type in the message.
Value* wrcnver(Value* v) {
  Interpreter* in = Current_Interpreter;
  Value* f = runningFunction(in);
  KivString fn = f && f->isKivObject() ? static_cast<KivObjectValue*>(f)->name : KivString("");
  KivString type = v ? v->FullType() : KivString("");
  return interpreterError(in, "can not convert '%s' to '%s'\n", type.c_str(), fn.c_str());
}

Value* wrmemer(char const* name) { return kiv_wrer("out of memory in '%s'", name ? name : ""); }

// Digits above 9 must be upper case. On failure the result is 0 and exactly one of the two flags
// is set.
int64_t Atoi(char const* text, int base, bool& error, bool& tooWide) {
  error = tooWide = false;
  static char const digits[] = "0123456789ABCDEF";
  int n = text ? int(std::strlen(text)) : 0;
  if (n == 0 || base < 2 || base > 16) {
    error = true;
    return 0;
  }
  bool negative = text[0] == '-';
  int first = text[0] == '+' || text[0] == '-' ? 1 : 0;
  uint64_t sum = 0;  // the magnitude, at most 2^63
  for (int i = first; i < n; ++i) {
    char c = text[i];
    char const* d = c ? std::strchr(digits, c) : nullptr;
    // The position in the table is the digit's value: 'B' is 11, accepted in base 16 and refused
    // in base 10. Scanning goes on after an overflow, so a bad character further on turns "too
    // wide" into an error.
    if (!d || d - digits >= base) {
      error = true;
      tooWide = false;
      return 0;
    }
    if (__builtin_mul_overflow(sum, uint64_t(base), &sum) || __builtin_add_overflow(sum, uint64_t(d - digits), &sum))
      tooWide = true;
  }
  // The negative side reaches one further: "-8000000000000000" in base 16 has magnitude 2^63 and
  // gives INT64_MIN. Negating in unsigned arithmetic avoids signed overflow there.
  if (tooWide || sum > (negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX))) {
    tooWide = true;
    return 0;
  }
  return negative ? int64_t(0 - sum) : int64_t(sum);
}

// Asking again for the same value returns the same identifier. The hook is set before an entry is
// made, so that forgetValue can drop it when the value is destroyed; the maps hold plain pointers
// and do not own the values.
uint32_t rememberValueID(Value* v) {
  if (!v) return 0;
  valueDestroyedHook = forgetValue;
  ValueIDs& t = liveIDs();
  auto it = t.byValue.find(v);
  if (it != t.byValue.end()) return it->second;
  uint32_t id = ++t.last;
  if (id == 0) id = ++t.last;  // 0 names no value, even after the counter wraps
  t.byID[id] = v;
  t.byValue[v] = id;
  return id;
}

// Null for 0, for a number not handed out, and for a value already forgotten.
Value* valueOfID(uint32_t id) {
  ValueIDs& t = liveIDs();
  auto it = t.byID.find(id);
  return it == t.byID.end() ? nullptr : it->second;
}
