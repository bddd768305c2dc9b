#include "objects/userfunctions.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "foundation/kivio.h"
#include "values/interpreterstate.h"
#include "objects/classvalues.h"
#include "objects/functiontemplates.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "foundation/exceptions.h"
#include "objects/objectsession.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/packets.h"
#include "values/realvalues.h"

namespace {

Interpreter* interp(Interpreter* in) { return in ? in : Current_Interpreter; }

Value* voidValueOf(Interpreter* in) {
  in = interp(in);
  return in ? in->voidValue : nullptr;
}

bool isVariable(Value* v) { return v && (v->type == '&' || v->type == '%'); }

// The value a variable holds; a global's without the virtual call.
inline Value* variableContent(Value* a, Interpreter* in) {
  return a->type == '&' ? static_cast<GlobalVariableValue*>(a)->value : a->getValue(in);
}

}  // namespace

// ---------------------------------------------------------------------------
// UserFunctionValue

namespace {

// Compiles "function" and a function's text as script text named "stdin";
// true when it compiled.
bool compileText(char const* text, int length) {
  if (!Current_ObjectSession || !text || length < 0) return false;
  KivString copy(text, length);
  return Current_ObjectSession->compileBuffer("stdin", copy.c_str(), false) == 0;
}

}  // namespace

BodyRunner UserFunctionValue::bodyRunner = runBody;

UserFunctionValue::UserFunctionValue(int32_t start, KivString const& n, unsigned int f, VType t)
    : RunableObjectValue(n, f, t), bodyStart(start) {
  params.reserve(10);
  locals.reserve(10);
}

UserFunctionValue::~UserFunctionValue() {
  for (Value* v : captured) releaseValue(v);
  for (UserFunctionValue* c : children) {
    if (c->parent == this) c->parent = nullptr;  // one the code still holds outlives us
    c->release();
  }
}

int UserFunctionValue::isExternal() { return 0; }

bool UserFunctionValue::addLocal(KivString const& n, LocalVariableValue* v, int32_t block) {
  locals.emplace_back(n, v, 0, 0, block);
  return true;
}

bool UserFunctionValue::addParam(KivString const& n, LocalVariableValue* v, uint16_t f, VType t) {
  if (name2index(n.c_str(), -1) != -1) return false;
  params.emplace_back(n, v, f, t, 0);
  return true;
}

void UserFunctionValue::setParent(UserFunctionValue* p) {
  parent = p;
  if (p && name.length()) p->children.push_back(static_cast<UserFunctionValue*>(incRef()));
}

void UserFunctionValue::clearData(bool clearLocals, bool keepParams) {
  if (!keepParams) params.clear();
  if (clearLocals) locals.clear();
}

int UserFunctionValue::replaceWith(Value* other) {
  if (!other || !other->isUser() || other->type != 'f') return 0;
  auto* o = static_cast<UserFunctionValue*>(other);
  if (o == this) return 1;
  bodyStart = o->bodyStart;
  bodyEnd = o->bodyEnd;
  source = o->source;
  params = o->params;
  locals = o->locals;
  parent = o->parent;
  // The nested functions go with the definition that holds them.
  for (UserFunctionValue* c : children) {
    if (c->parent == this) c->parent = nullptr;
    c->release();
  }
  children = std::move(o->children);
  o->children.clear();
  for (UserFunctionValue* c : children) c->parent = this;
  return 1;
}

Value* UserFunctionValue::MakeCopy() {
  auto* f = new UserFunctionValue(bodyStart, name, flags, type);
  f->bodyEnd = bodyEnd;
  f->source = source;
  f->params = params;
  f->locals = locals;
  f->parent = parent;
  return f;
}

Value* UserFunctionValue::makeInstanceFieldCopy(ClassInstanceValue* instance) {
  Value* inst = reinterpret_cast<Value*>(instance);
  if (owner && owner != inst) {
    auto* f = static_cast<UserFunctionValue*>(MakeCopy());
    f->ownerClass = ownerClass;
    f->setLinkedValue(inst, true);
    return f->incRef();
  }
  return incRef();
}

KivString UserFunctionValue::full_name() {
  KivString path;
  UserFunctionValue* outer = this;
  for (UserFunctionValue* p = parent; p; p = p->parent) {
    KivString s = p->name;
    s += "&";
    s += path;
    path = s;
    outer = p;
  }
  if (outer->ownerClass) {
    KivString s = outer->ownerClass->name;
    s += "&";
    s += path;
    path = s;
  }
  path += name;
  return path;
}

LocalVariableValue* UserFunctionValue::getVar(char const* n, int32_t block) {
  for (auto it = locals.rbegin(); it != locals.rend(); ++it)
    if (it->name == n && it->block <= block) return it->variable;
  for (auto it = params.rbegin(); it != params.rend(); ++it)
    if (it->name == n && it->block <= block) return it->variable;
  return nullptr;
}

LocalVariableValue* UserFunctionValue::getBlockVar(char const* n, int32_t block) {
  for (auto it = locals.rbegin(); it != locals.rend(); ++it)
    if (it->name == n && it->block == block) return it->variable;
  for (auto it = params.rbegin(); it != params.rend(); ++it)
    if (it->name == n && it->block == block) return it->variable;
  return nullptr;
}

UserFunctionValue* UserFunctionValue::getChild(char const* n) {
  for (UserFunctionValue* c : children)
    if (c->name == n) return c;
  return nullptr;
}

Value* UserFunctionValue::getLocalValue(char const* n, Interpreter* in, bool variableOnly) {
  LocalVariableValue* v = nullptr;
  for (auto& l : locals)
    if (l.name == n) {
      v = l.variable;
      break;
    }
  if (!v)
    for (auto& p : params)
      if (p.name == n) {
        v = p.variable;
        break;
      }
  if (!v) return nullptr;
  if (variableOnly) return v;
  Value** slot = v->slotPtr(in);
  return slot ? *slot : nullptr;
}

int UserFunctionValue::name2index(char const* n, int) {
  for (size_t k = 0; k < params.size(); ++k)
    if (params[k].name == n) return int(k) + 1;
  for (size_t k = 0; k < locals.size(); ++k)
    if (locals[k].name == n) return int(k);
  return -1;
}

void UserFunctionValue::detachFromParent(Interpreter* in) {
  for (Value* v : captured) releaseValue(v);
  captured.clear();
  if (parent) {
    auto copyOf = [&](FunctionParam& p) {
      Value** slot = p.variable ? p.variable->slotPtr(in) : nullptr;
      Value* v = slot && *slot ? (*slot)->makeCopy() : voidValueOf(in);
      if (v) v->incRef();
      captured.push_back(v);
    };
    for (auto& p : parent->params) copyOf(p);
    for (auto& l : parent->locals) copyOf(l);
  }
  parent = nullptr;
  KivStack<Value*>* objects = objectStackOf(interp(in));
  setLinkedValue(objects && objects->count ? objects->items[objects->count - 1] : nullptr, true);
}

int UserFunctionValue::isUser() { return 1; }
int UserFunctionValue::pushResult() { return 1; }

Value* UserFunctionValue::eq(Value* v) {
  bool same = false;
  if (v && v->type == '0') same = bodyStart == NO_BODY;
  else if (v && v->isUser() && v->type == 'f')
    same = static_cast<UserFunctionValue*>(v)->bodyStart == bodyStart;
  return sharedLogical(same);
}

int UserFunctionValue::setValue(Value* v, Interpreter*) {
  if (v && v->type == '0') {
    bodyStart = NO_BODY;
    return 1;
  }
  return v && v->type == 'f' ? 1 : 0;
}

Value* UserFunctionValue::asLogicalValue(Interpreter*) { return sharedLogical(bodyStart != NO_BODY); }

bool UserFunctionValue::showInList() {
  return !parent && !(name.length() && std::isdigit(static_cast<unsigned char>(name.c_str()[0])));
}

char const* UserFunctionValue::getTypePrefix() { return "#>f"; }

KivString UserFunctionValue::asString(char const*, char const*) { return source; }

int UserFunctionValue::get_packet_size() { return source.length() + name.length() + 21; }

void UserFunctionValue::get_as_packet(char* out) {
  int l = source.length(), n = name.length();
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE32(out + 4, uint32_t(l + 9));
  std::memcpy(out + 8, "function", 8);
  std::memcpy(out + 16, source.c_str(), size_t(l));
  out[16 + l] = 0;
  putLE32(out + 17 + l, uint32_t(n));
  std::memcpy(out + 21 + l, name.c_str(), size_t(n));
}

// The body is checked and its name taken; defining the function anew means
// compiling "function" and the text, which the session's compiler does.
bool UserFunctionValue::from_bin_packet(PacketReader& in) {
  in.skip(4);
  uint32_t length = in.u32();
  if (length < 9 || !in.has(int64_t(length) + 4)) return false;
  char const* text = in.bytes(int64_t(length) - 1);
  if (!text || std::memcmp(text, "function", 8) != 0 || in.u8() != 0) return false;
  uint32_t n = in.u32();
  char const* bytes = in.has(n) ? in.bytes(n) : nullptr;
  if (!bytes) return false;
  name = KivString(bytes, int(n));
  source = KivString(text + 8, int(length) - 9);
  return compileText(text, int(length) - 1);
}

int UserFunctionValue::isBinWritable() { return 1; }
int UserFunctionValue::isTextWritable() { return 1; }

// --- The call

namespace {

// Grows a stack by half its capacity (at least `need` more entries).
template <class T>
void growStack(KivStack<T>* s, int need) {
  int cap = s->capacity + (s->capacity / 2 > need ? s->capacity / 2 : need);
  T* items = new (std::nothrow) T[size_t(cap)];
  if (!items) throw EOutOfMemory();
  for (int k = 0; k < s->count; ++k) items[k] = s->items[k];
  delete[] s->items;
  s->items = items;
  s->capacity = cap;
}

void pushFrameBase(KivStack<int>* bases, int base) {
  if (!bases || bases->capacity - bases->count <= 2) throw EStackOverflow();
  bases->push(base);
}

bool sharedKind(Value* v, uint16_t paramFlags) {
  if ((v->flags & (VF_COLLECTION | VF_INSTANCE)) || (paramFlags & PARAM_BYREF)) return true;
  switch (v->type) {
    case 'M': case 'T': case 'k': case 'y': return true;
    case 'l': return static_cast<LogicalValue*>(v)->count > 1;
    case 'L': return v->size(0, -1) * v->size(1, -1) > 1;  // an array of bits, as a logical of several
    default: return false;
  }
}

// A variable's private copy of this value would be indistinguishable from
// it: a plain number with the default flags (a shared constant's mark
// aside) and no attributes. Unlinking such a value before binding it is
// skipped; every in-place change of a number unshares its holder first.
bool copiesAsItself(Value* v) {
  return (v->type == 'i' || v->type == 'r') && v->subtype == 0 &&
         (v->flags & ~uint32_t(VF_SHARED_CONSTANT)) == VF_DEFAULT &&
         !v->attlist;
}

// Step 9's unlink of a variable argument, skipped where it changes nothing
// a script can see: nothing else holds the value, or its copy would be the
// same.
// Returns the value the variable holds after it.
Value* unlinkArgument(Value* a, Value* held, uint16_t paramFlags, Interpreter* in) {
  if (!held || held->refcount < 2 || neverUnshared(held) || held->type == 'P') return held;
  if (!(paramFlags & PARAM_BYREF) && copiesAsItself(held)) return held;
  a->Unlink(in);
  return variableContent(a, in);
}

// Drops a frame slot's variable from the chain of current objects of the
// class of type `t` (a class sits at its own code in the class table).
void dropFromChainSlow(Interpreter* in, LocalVariableValue* var, VType t) {
  ValueSession* session = valueSessionOf(in, false);
  if (ClassValue* c = session ? session->classAt(t) : nullptr) c->DeleteObj(var, in);
}

// DeleteObj changes nothing for a variable that is linked to no other and
// is not the class's current object, the common case, tested inline.
inline void dropFromChain(Interpreter* in, LocalVariableValue* var, VType t) {
  if (var->prevInstance || var->nextInstance ||
      (t >= 0 && t < MAX_CLASSES && in->currentObjects[t] == var))
    dropFromChainSlow(in, var, t);
}

// The marks (0x2 with 0x20) that share an argument with the caller's
// variable last for the call only: afterwards the caller's variable, the
// result and whatever the body stored the value in are holders like any
// other, and one that changes the value copies it first. A variable whose
// value came marked (a parameter passed on by a function that was itself
// given it) keeps its marks for the call that marked it.
const uint32_t CALL_MARKS = VF_PRIVATE_ASSIGN | VF_SHARED_IN_PLACE;

// A variable argument whose value is marked for a call: the value (held
// here), the argument, its parameter and the marks the value carried before.
struct CallShare {
  Value* value;
  Value* arg;
  int32_t param;
  uint32_t prior;
};

// The shares of the calls running on this thread, innermost last: each call
// settles its own and leaves those below. Plain data, so that reaching it
// costs a call nothing; past the first places it grows on the heap, given
// back when the outermost call ends.
struct ShareStack {
  static const int FIRST = 16;
  CallShare* items;
  int count;
  int capacity;
  CallShare first[FIRST];
};
thread_local ShareStack callShares;

__attribute__((noinline)) void growShares() {
  ShareStack& s = callShares;
  if (!s.items) {
    s.items = s.first;
    s.capacity = ShareStack::FIRST;
    return;
  }
  CallShare* more = new CallShare[size_t(s.capacity) * 2];
  std::copy(s.items, s.items + s.count, more);
  if (s.items != s.first) delete[] s.items;
  s.items = more;
  s.capacity *= 2;
}

// `v`, the value of variable argument `arg` for parameter `param`, is
// marked for the running call; `prior` are the marks it carried before.
inline void addShare(int param, Value* arg, Value* v, uint32_t prior) {
  ShareStack& s = callShares;
  if (s.count == s.capacity) growShares();
  s.items[s.count++] = CallShare{v->incRef(), arg, int32_t(param), prior};
}

// The values a call leaves in its shared parameters' slots lose the marks
// too (a new value assigned to a parameter took them over). Slots from
// `bound` on were never filled (binding failed).
inline void clearShareSlots(int from, Value* const* slots, int bound) {
  ShareStack& s = callShares;
  for (int k = from; k < s.count; ++k)
    if (s.items[k].param < bound)
      if (Value* v = slots[s.items[k].param]) v->flags &= ~CALL_MARKS;
}

// Drops the shares from `from` on; the heap goes back when none are left.
inline void popShares(int from) {
  ShareStack& s = callShares;
  s.count = from;
  if (!from && s.items != s.first) {
    delete[] s.items;
    s.items = s.first;
    s.capacity = ShareStack::FIRST;
  }
}

// Ends the shares of a call, read in the caller's frame.
inline void settleShares(int from, Interpreter* in) {
  ShareStack& s = callShares;
  for (int k = from; k < s.count; ++k) {
    CallShare& c = s.items[k];
    c.value->flags &= ~CALL_MARKS;
    if (c.prior & VF_PRIVATE_ASSIGN)
      if (Value* now = variableContent(c.arg, in)) now->flags |= c.prior;
    c.value->release();
  }
  popShares(from);
}

// What a call shares with its caller. The usual share, a value that came
// without marks to one of the first parameters, is held here: at the end it
// needs no more than losing the marks while its slot still holds it (no
// caller's variable to read, nothing to give back). The others go on the
// thread's stack, from `from` on.
class CallShares {
 public:
  static const int FRESH = 8;
  CallShares() {}  // `from` and `values` are set as `kinds` names them
  bool any() const { return kinds != 0; }

  // `v`, the value of variable argument `arg` for parameter `param`, is
  // marked for the call; `prior` are the marks it came with.
  void add(int param, Value* arg, Value* v, uint32_t prior) {
    if (__builtin_expect(prior != 0, 0)) prior = priorMarks(v, prior);
    v->flags |= CALL_MARKS;
    if (__builtin_expect(!prior && param < FRESH, 1)) {
      values[param] = v->incRef();
      kinds |= 1u << param;
      return;
    }
    addStacked(param, arg, v, prior);
  }

  // At the end of the call, its frame (`slots`, filled below `bound`) still
  // there; with `callerFrame`, the caller's frame is the current one.
  void end(Value* const* slots, int bound, Interpreter* in, bool callerFrame) {
    if (kinds & ~STACKED) settleFresh(slots);
    if ((kinds & STACKED) && callerFrame) {
      clearShareSlots(from, slots, bound);
      settleShares(from, in);
      kinds = 0;
    }
  }

  // A call that failed, or put an enclosing function's frame base (`base`)
  // above the caller's, settles what is left as its frame goes.
  __attribute__((noinline)) void endLeft(Value* const* slots, int bound, Interpreter* in, bool base) {
    for (uint32_t m = kinds & ~STACKED; m; m &= m - 1) {
      int k = __builtin_ctz(m);
      if (k < bound) continue;
      values[k]->flags &= ~CALL_MARKS;  // its slot was never filled
      values[k]->release();
      kinds &= ~(1u << k);
    }
    KivStack<int>* bases = in->frameBases;
    int held = base ? bases->pop() : 0;
    end(slots, bound, in, true);
    if (base) bases->push(held);
  }

 private:
  static const uint32_t STACKED = 1u << 31;
  // Out of line, as is priorMarks: the usual share takes neither.
  __attribute__((noinline)) void addStacked(int param, Value* arg, Value* v, uint32_t prior) {
    if (!(kinds & STACKED)) {
      from = callShares.count;
      kinds |= STACKED;
    }
    addShare(param, arg, v, prior);
  }
  // A value given twice carries the call's own marks at its second place:
  // it takes those it had at its first.
  __attribute__((noinline)) uint32_t priorMarks(Value* v, uint32_t prior) const {
    for (uint32_t m = kinds & ~STACKED; m; m &= m - 1)
      if (values[__builtin_ctz(m)] == v) return 0;
    ShareStack& s = callShares;
    if (kinds & STACKED)
      for (int k = from; k < s.count; ++k)
        if (s.items[k].value == v) return s.items[k].prior;
    return prior;
  }
  void settleFresh(Value* const* slots) {
    for (uint32_t m = kinds & ~STACKED; m; m &= m - 1) {
      int k = __builtin_ctz(m);
      Value* v = values[k];
      Value* now = slots[k];
      v->flags &= ~CALL_MARKS;
      if (now == v) {
        --v->refcount;  // the slot holds it still
      } else {
        if (now) now->flags &= ~CALL_MARKS;
        v->release();
      }
    }
    kinds &= STACKED;
  }

  uint32_t kinds = 0;  // bit k: parameter k holds one of `values`; STACKED: shares on the stack
  int from;            // set with STACKED
  Value* values[FRESH];
};

// The name of the class of `t` in the session of `in`; "" without one.
char const* className(Interpreter* in, VType t) {
  ValueSession* shell = valueSessionOf(in, false);
  ClassValue* c = shell ? shell->classAt(t) : nullptr;
  return c ? c->name.c_str() : "";
}

}  // namespace

// Only run calls it: inline, the two are one step.
inline Value* UserFunctionValue::call(int argc, Value** argv, Interpreter* in) {
  // The call's own messages carry no location: the call step that failed
  // writes its own line with one. `index` stays on the calling
  // instruction, whose try block takes them.
  struct Unlocated {
    Interpreter* in;
    KivInstr** ip;
    ~Unlocated() { in->ip = ip; }
  } unlocated{in, in->ip};
  in->ip = nullptr;
  if (bodyStart == NO_BODY) return interpreterError(in, "function '%s' has no body\n", name.c_str());
  KivStack<Value*>* ls = in->localStack;
  if (!ls) return interpreterError(in, "function '%s' has no body\n", name.c_str());
  FunctionParam* const ps = params.data();
  int const paramCount = int(params.size());
  int need = int(captured.size()) + paramCount + int(locals.size());
  if (ls->count + need > ls->capacity) growStack(ls, need);
  KivStack<Value*>* running = in->runningStack;
  if (running && running->capacity - running->count <= 2) growStack(running, 3);
  if (argc > paramCount)
    return interpreterError(in, "wrong arguments in '%s()'\n", name.c_str());

  // Everything pushed below is undone on every way out.
  struct Pushed {
    Interpreter* in;
    KivStack<Value*>* ls;
    KivStack<Value*>* running = nullptr;
    KivStack<Value*>* objects = nullptr;
    bool base = false;
    int capturedFrom = -1;  // local-stack count before the captured values
    int bindFrom = -1;      // local-stack count before the arguments
    int savedBase = 0, savedMark = 0;
    CallShares shares{};
    ~Pushed() {
      if (bindFrom >= 0) {
        if (shares.any()) {
          ls->base = savedBase;
          shares.endLeft(ls->items + bindFrom, ls->count - bindFrom, in, base);
        }
        while (ls->count > bindFrom) releaseValue(ls->pop());
        ls->base = savedBase;
        ls->mark = savedMark;
      }
      if (capturedFrom >= 0)
        while (ls->count > capturedFrom) releaseValue(ls->pop());
      if (base) in->frameBases->pop();
      if (objects) releaseValue(objects->pop());
      if (running) running->pop();
    }
  } pushed{in, ls};

  if (running && !(running->count && running->items[running->count - 1] == this)) {
    running->push(this);
    pushed.running = running;
  }
  if (parent && running) {
    for (int k = running->count - 2; k >= 0; --k) {
      Value* f = running->items[k];
      if (!f || !f->isUser()) continue;
      if (static_cast<UserFunctionValue*>(f)->bodyStart == parent->bodyStart) {
        pushFrameBase(in->frameBases, ls->base);
        pushed.base = true;
      }
      break;
    }
  }
  if (!captured.empty()) {
    pushFrameBase(in->frameBases, ls->count);
    pushed.base = true;
    pushed.capturedFrom = ls->count;
    for (Value* v : captured) ls->push(v->incRef());
  }
  KivStack<Value*>* objects = in->objectStack;
  if (owner && objects && !(objects->count && objects->items[objects->count - 1] == owner)) {
    if (objects->count >= objects->capacity) throw EStackOverflow();
    objects->push(owner->incRef());
    pushed.objects = objects;
  }

  // Arguments are read in the caller's frame.
  int heldBase = 0;
  if (pushed.base) heldBase = in->frameBases->pop();
  pushed.savedBase = ls->base;
  pushed.savedMark = ls->mark;
  pushed.bindFrom = ls->count;
  Value* failure = nullptr;
  bool failed = false;
  bool writeBack = false;  // some argument is a variable or by reference
  for (int k = 0; k < argc && !failed; ++k) {
    FunctionParam& p = ps[k];
    Value* a = argv[k];
    Value* v = a;
    if (p.flags & PARAM_BYREF) writeBack = true;
    if (isVariable(a)) {
      writeBack = true;
      Value* held = variableContent(a, in);
      v = unlinkArgument(a, held, p.flags, in);
      // `held` stays: a copy leaves it to its other holders.
      if (v && sharedKind(v, p.flags)) pushed.shares.add(k, a, v, held->flags & CALL_MARKS);
    }
    if (!v) v = in->voidValue;
    v->incRef();
    if (v->type == 0 && !(p.flags & (PARAM_DEFAULT | PARAM_BYREF))) {
      v->release();
      failure = interpreterError(in, "mandatory argument '%s' is missed in function '%s()' call\n",
                                 p.name.c_str(), name.c_str());
      failed = true;
      break;
    }
    // An untyped parameter takes any argument as it is.
    if (p.type && v->type != p.type && v->type != '0' && v->getType(0) != 0) {
      ConvertFunction conv = findConvertFunction(v->type, p.type);
      Value* c = conv ? conv(v, p.type, in) : nullptr;
      if (c && c != v && c->type == '0') {  // a typed null: the text did not convert
        if (c->refcount == 0) c->release();
        c = nullptr;
      }
      if (!c) {
        failure = interpreterError(in, "wrong argument '%s' type ['%s' vs '%s'] in function '%s()' call\n",
                                   p.name.c_str(), className(in, v->type),
                                   className(in, p.type), name.c_str());
        v->release();
        failed = true;
        break;
      }
      if (c != v) {
        c->incRef();
        v->release();
        v = c;
      }
    }
    ls->items[ls->count++] = v;  // room reserved above
    if (p.variable) {
      if (v->flags & VF_ASSIGN_THROUGH) p.variable->flags |= VF_ASSIGN_THROUGH;
      else p.variable->flags &= ~uint32_t(VF_ASSIGN_THROUGH);
    }
  }
  if (pushed.base) in->frameBases->push(heldBase);
  if (failed) return failure;
  Value* const none = in->voidValue;
  for (int k = argc; k < paramCount; ++k) ls->items[ls->count++] = none->incRef();
  for (auto& l : locals) {
    ls->items[ls->count++] = none->incRef();
    if (l.variable) l.variable->flags &= ~uint32_t(VF_ASSIGN_THROUGH);
  }

  // The new frame runs the body.
  in->ip = unlocated.ip;
  ls->base = pushed.bindFrom;
  ls->mark = ls->count;
  bool bodyFailed = !bodyRunner;
  Value* result = bodyRunner ? bodyRunner(in, this, bodyFailed) : nullptr;
  if (bodyFailed) {
    releaseValue(result);
    result = nullptr;
  } else {
    if (!result) result = (new Value(VF_DEFAULT))->incRef();
    if (result->type == '%') {
      Value* content = result->getValue(in);
      if (content) content->incRef();
      result->release();
      result = content ? content : (new Value(VF_DEFAULT))->incRef();
    }
    if (result->type == 'f' && result->isUser() && static_cast<UserFunctionValue*>(result)->parent) {
      auto* copy = static_cast<UserFunctionValue*>(
          static_cast<UserFunctionValue*>(result)->MakeCopy());
      copy->incRef();
      copy->detachFromParent(in);
      result->release();
      result = copy;
    }
  }

  // Write-back, from the last supplied parameter to the first, then the
  // frame goes with the destructor of `pushed`.
  ptrdiff_t const frame = pushed.bindFrom;
  ls->base = pushed.savedBase;
  // The body may have changed the lists: read them again. The loops count
  // in ptrdiff_t: with int indices each one began with a long setup.
  FunctionParam const* const now = params.data();
  int const nowCount = int(params.size());
  for (ptrdiff_t k = ptrdiff_t(locals.size()); --k >= 0;) {
    Value* v = ls->items[frame + nowCount + k];
    if (v && locals[size_t(k)].variable) dropFromChain(in, locals[size_t(k)].variable, v->type);
  }
  for (ptrdiff_t k = nowCount; --k >= 0;) {
    Value* v = ls->items[frame + k];
    if (v && now[k].variable) dropFromChain(in, now[k].variable, v->type);
  }
  // Only a by-reference parameter or a variable argument is written back.
  for (ptrdiff_t k = writeBack ? argc : 0; --k >= 0;) {
    Value* v = ls->items[frame + k];
    Value* a = argv[k];
    if (!v || !a) continue;
    if (now[k].flags & PARAM_BYREF) {
      a->setValue(v, in);
      continue;
    }
    if (!(v->flags & VF_PRIVATE_ASSIGN) || !isVariable(a)) continue;
    Value* held = variableContent(a, in);
    if (v == held) continue;
    if (held && v->type != held->type && v->type != '0') continue;
    a->setValue(v, in);
    v->flags &= ~uint32_t(VF_SHARED_IN_PLACE);
  }
  if (pushed.shares.any()) pushed.shares.end(ls->items + frame, argc, in, !pushed.base);
  return result;
}

Value* UserFunctionValue::run(int argc, Value** argv, Interpreter* in) {
  in = interp(in);
  if (!in) return nullptr;
  return call(argc, argv, in);
}

// ---------------------------------------------------------------------------
// Macros

UserMacroValue::UserMacroValue(int32_t start, KivString const& n, unsigned int f)
    : UserFunctionValue(start, n, f, 'f') {
  type = 'z';
}

UserMacroValue::~UserMacroValue() = default;

int UserMacroValue::pushResult() { return 0; }

// ---------------------------------------------------------------------------
// Replacement function of regular expressions

bool FunctionRegexReplace::run(int argc, KivString const* args, RegexCallResult& result) {
  release();
  result = RegexCallResult();
  if (argc < 0 || argc > MAX_TEMPLATE_SLOTS) return false;
  Value* argv[MAX_TEMPLATE_SLOTS] = {};
  bool made = true;
  for (int k = 0; k < argc && made; ++k) {
    argv[k] = newStringValue(args[k]);
    if (argv[k]) argv[k]->incRef();
    else made = false;
  }
  Value* r = made ? function->run(argc, argv, in) : nullptr;
  for (int k = 0; k < argc; ++k) releaseValue(argv[k]);
  if (!r) return false;
  last = r;
  Value* v = r->getValue(in);
  if (v && v->type == 's') {
    result.kind = RegexCallResult::String;
    result.text = v->asString(nullptr, nullptr);
  } else if (v && v->type == 'i' && v->subtype == ST_CHAR) {
    result.kind = RegexCallResult::Char;
    result.ch = char(static_cast<IntValue*>(v)->value);
  }
  return true;
}

void FunctionRegexReplace::release() {
  releaseValue(last);
  last = nullptr;
}
