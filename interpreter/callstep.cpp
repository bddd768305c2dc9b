// The call step: a call instruction runs the function below its arguments
// and pushes its result; its failures become the call's messages.
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/kivregex.h"
#include "interpreter/interpreter.h"
#include "frontend/kivcode.h"
#include "objects/classvalues.h"
#include "objects/miscobjects.h"
#include "values/variablevalues.h"

namespace {

inline bool isMarker(Value* v) {
  return v && v->type == 'w' && static_cast<RWordValue*>(v)->id == Interpreter::MARK_ID;
}

// A failed call's own bookkeeping: the running-function stack back to
// `runDepth`, the arguments (while still held) and the callee released.
void dropCall(KivStack<Value*>* running, int runDepth, Value* f, Value** args, int n,
              bool& argsHeld, Value* callee) {
  running->count = runDepth;
  if (f) f->flags &= ~VF_IN_TRY;
  if (argsHeld)
    for (int i = n - 1; i >= 0; --i) releaseValue(args[i]);
  argsHeld = false;
  callee->release();
}

// Options are per call. A call's settings are written into its callee's
// option collection before its arguments are computed, and stay there until
// it returns: a call of the same callee made meanwhile (from those
// arguments, or from script code the callee runs) would find them. For its
// length such a call sees the values from before the settings that are not
// its own; its own are the newest `own` entries of the restore list.
class ForeignOptions {
 public:
  ForeignOptions(TCollection* pending, Value* f, int own) {
    int foreign = pending->count - own;
    if (foreign <= 0 || !f->isKivObject()) return;  // the usual case: nothing to do
    options = static_cast<KivObjectValue*>(f)->options;
    if (!options) return;
    options->incRef();
    for (int j = foreign - 1; j >= 0; --j) {
      auto* data = static_cast<RestoreData*>(pending->items[j]);
      if (data->target != options || !data->active || !data->index || !data->saved) continue;
      KivString name = data->index->asString(nullptr, nullptr);
      if (setByOwn(pending, foreign, name)) continue;
      Value* now = options->at(name.c_str());
      if (!now) continue;
      masked.push_back({name, now});
      options->set_at(name.c_str(), data->saved);
    }
  }
  ~ForeignOptions() {
    for (auto it = masked.rbegin(); it != masked.rend(); ++it) {
      options->set_at(it->name.c_str(), it->value);
      it->value->release();
    }
    releaseValue(options);
  }
  ForeignOptions(ForeignOptions const&) = delete;
  ForeignOptions& operator=(ForeignOptions const&) = delete;

 private:
  bool setByOwn(TCollection* pending, int foreign, KivString const& name) const {
    for (int j = foreign; j < pending->count; ++j) {
      auto* data = static_cast<RestoreData*>(pending->items[j]);
      if (data->target == options && data->index && data->index->asString(nullptr, nullptr) == name)
        return true;
    }
    return false;
  }
  struct Masked {
    KivString name;
    Value* value;  // held: the pending setting, put back afterwards
  };
  Value* options = nullptr;
  std::vector<Masked> masked;
};

// The number of settings a call made: the restore that follows it says.
int ownSettings(KivCode* code, int callIndex) {
  KivInstr* next = code ? code->at(callIndex + 1) : nullptr;
  return next && next->isOperation(OP_RESTORE) ? next->arg : 0;
}

}  // namespace

Interpreter::Step Interpreter::opCall(KivInstr* instr) {
  int at = index;
  return runFunction(instr->flags, index, at, instr->opcode == OP_CALLINIT) ? STEP_COMPLETE
                                                                            : STEP_FAIL;
}

int Interpreter::runFunction(int flags, int& at, int callIndex, bool instance) {
  int loopDepth = loopStack->count;
  int indexDepth = indexStack->count;

  // The arguments lie above the marker, the first written on top.
  Value** items = valueStack->items;
  int markAt = valueStack->count - 1;
  while (markAt >= 0 && !isMarker(items[markAt])) --markAt;
  if (markAt < 1) {
    kiv_wrer("assertion failed\n");
    return 0;
  }
  int n = valueStack->count - 1 - markAt;
  Value* local[MAX_CALL_ARGS];
  std::unique_ptr<Value*[]> many;  // made only for a longer list
  Value** args = local;
  if (n > MAX_CALL_ARGS) {
    many.reset(new Value*[size_t(n)]);
    args = many.get();
  }
  for (int i = 0; i < n; ++i) args[i] = items[markAt + n - i];
  Value* callee = items[markAt - 1];
  valueStack->count = markAt - 1;
  items[markAt]->release();  // the marker

  int runDepth = runningStack->count;
  Value* f = nullptr;
  bool argsHeld = true;

  try {
    if (callee->type == 'f') {
      f = callee;
    } else {
      f = callee->getValue(this);
      if (!f) {
        runningStack->push(nullptr);
        throw EUnknownFunction();
      }
      // A built-in class called runs its constructor, the method of its name.
      if (f->type == 'x' && !f->isUser()) {
        auto* cls = static_cast<ClassValue*>(f);
        if (Value* constructor = cls->getMethod(cls->name.c_str())) f = constructor;
      }
    }
    bool inTry = inTryBlock();
    runningStack->push(f);
    if (inTry) f->flags |= VF_IN_TRY;
    tryFound = f;
    if (f->type == 0 || f->type == '0') throw EUnknownFunction();
    int before = at;
    Value* r = nullptr;
    std::optional<ForeignOptions> settings;  // only while settings are pending
    if (restoreList->count) settings.emplace(restoreList, f, ownSettings(code, callIndex));
    if (!instance) {
      raised = false;
      r = f->run(n, args, this);
      tryFound = nullptr;
      if (!r) throw ERunFunction();
      if (raised) {  // the handler wrote its message; the call fails
        raised = false;
        r->release();
        dropCall(runningStack, runDepth, f, args, n, argsHeld, callee);
        return 0;
      }
    } else {
      if (objectStack->count == 0) throw ERunFunction();
      // A parent class initialises the current object with its constructor.
      Value* constructor = f->type == 'x' ? static_cast<ClassValue*>(f)->getConstructor() : nullptr;
      bool made = f->initInstance(n, args, this, constructor);
      tryFound = nullptr;
      if (!made) throw ERunFunction();
    }
    runningStack->count = runDepth;
    f->flags &= ~VF_IN_TRY;
    // The callee's result comes with one reference for the caller: it
    // becomes the value stack's, or is dropped.
    if (r) {
      if (f->pushResult() && at == before) {
        if ((flags & IF_VALUE) && (r->flags & VF_REFERENCE)) {
          Value* w = r->getValue(this);
          if (w) w->incRef();
          r->release();
          if (!w) throw ERunFunction();
          r = w;
        }
        if (r->type == 'y') r->flags |= VF_REFERENCE;
        if (valueStack->full()) {
          r->release();
          throw EStackOverflow();
        }
        valueStack->push(r);
      } else {
        r->release();
      }
    }
    for (int i = n - 1; i >= 0; --i) releaseValue(args[i]);
    argsHeld = false;
    while (loopStack->count > loopDepth) releaseValue(loopStack->items[--loopStack->count]);
    while (indexStack->count > indexDepth) releaseValue(indexStack->items[--indexStack->count]);
    callee->release();
    jumpTo(at + 1);
    return 1;
  } catch (EUnknownFunction&) {
    kiv_wrer("unknown function '%s()'\n", callee->obj_name(false).c_str());
  } catch (ERegexError&) {
    KivRegex::RegError(-1);
  } catch (ERunFunction&) {
    KivInstr* call = code ? code->at(callIndex) : nullptr;
    KivString name = func_name(callee);
    KivString list = argsHeld ? index2str(n, args) : KivString("");
    if (callee->type != '#')
      iwrer(call, "error while running '%s(%s)'\n", name.c_str(), list.c_str());
    else if (!sigQuit)  // a command is a statement: stopped, it says nothing but the interrupt
      iwrer(call, "error while running '%s %s'\n", name.c_str(), list.c_str());
  } catch (EAssert&) {
    kiv_wrer("assertion failed\n");
  } catch (EOutOfMemory&) {
    kiv_wrer("out of memory in '%s()'\n", callee->obj_name(false).c_str());
  } catch (std::bad_alloc&) {
    kiv_wrer("out of memory in '%s()'\n", callee->obj_name(false).c_str());
  } catch (...) {
    // EStackOverflow passes on to the run routine; this call's own
    // bookkeeping is put straight first.
    tryFound = nullptr;
    dropCall(runningStack, runDepth, f, args, n, argsHeld, callee);
    throw;
  }
  tryFound = nullptr;
  dropCall(runningStack, runDepth, f, args, n, argsHeld, callee);
  return 0;
}
