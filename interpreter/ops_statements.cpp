// Statement-like operations of the main loop.
#include "interpreter/ops_statements.h"
#include "objects/preferences.h"

#include "arrays/indexvalues.h"
#include "util/kivbitset.h"
#include "frontend/kivcode.h"
#include "interpreter/liteparser.h"
#include "interpreter/ops_index.h"
#include "interpreter/profile.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "interpreter/runsession.h"
#include "values/intvalues.h"
#include "values/variablevalues.h"


namespace {

// Null stack entries are tolerated, and the id is compared too, because other reserved words also
// have type 'w'.
inline bool isMarker(Value* v) {
  return v && v->type == 'w' && static_cast<RWordValue*>(v)->id == Interpreter::MARK_ID;
}

inline bool isVariable(Value* v) { return v->type == '&' || v->type == '%'; }

// The interpreter's own session goes before the global one. The result can still be null, so
// callers test it.
RunSession* sessionOf(Interpreter* in) { return in->shell ? in->shell : Current_RunSession; }

// An object list set on the interpreter hides the session's root list; null when there is neither.
IndexedKivObjects* registryOf(Interpreter* in) {
  if (in->objects) return in->objects;
  RunSession* s = sessionOf(in);
  return s ? s->rootList : nullptr;
}

// A variable's value (null when it holds none); any other value itself.
Value* valueOf(Value* x, Interpreter* in) { return isVariable(x) ? x->getValue(in) : x; }

// Pops the values above the argument marker into in->argBuffer in their
// written order and releases the marker; the count, or -1 (nothing popped)
// when there is no marker or more values than the buffer takes.
int popArguments(Interpreter* in) {
  KivStack<Value*>& stack = *in->valueStack;
  int markAt = stack.count - 1;
  while (markAt >= 0 && !isMarker(stack.items[markAt])) --markAt;
  // For a stack of marker, a, b, c the count is 4 and the marker is at 0, so n is 3. With the
  // marker on top n is 0, a valid empty list. Without a marker the scan ends at -1.
  int n = stack.count - 1 - markAt;
  if (markAt < 0 || n > Interpreter::ARG_BUFFER) {
    in->kiv_wrer(markAt < 0 ? "assertion failed\n" : "too many arguments\n");
    return -1;
  }
  // Popping gives the last value first, hence the reversal below. The stack's holds move to the
  // buffer with the values, so the caller must release all n entries.
  for (int i = 0; i < n; ++i) in->argBuffer[i] = stack.pop();
  stack.pop()->release();
  Interpreter::reverse_index(in->argBuffer, n);
  return n;
}

// A switch that is absent, has no value or is neither logical nor integer counts as off.
bool switchOn(Interpreter* in, char const* path) {
  IndexedKivObjects* r = registryOf(in);
  KivObjectValue* o = r ? r->existObject(path, true) : nullptr;
  Value* v = o ? o->getValue(in) : nullptr;
  return v && (v->type == 'l' || v->type == 'i') && int64Of(v) != 0;
}

// Sets the single bit of the class's code; a code outside 0 .. MAX_CLASSES-1 has no bit in the set
// and is passed over.
void addClass(KivBitSet& set, Value* cls) {
  VType code = static_cast<ClassValue*>(cls)->code;
  if (code >= 0 && code < MAX_CLASSES) set.setFromTo(true, code, code);
}

// ---------------------------------------------------------------------------
// Showing and texts

int opShow(Interpreter* in, KivInstr* instr) {
  // A null entry is taken off before failing, so that it does not stay on the stack.
  if (in->valueStack->count == 0 || !in->valueStack->top()) {
    if (in->valueStack->count) in->valueStack->pop();
    in->kiv_wrer("error in show\n");
    return GROUP_FAIL;
  }
  Value* x = in->valueStack->pop();
  Value* v = x->getValue(in);
  // A value of type 0 counts as no value: for a variable that is an unknown word, for anything
  // else nothing is printed and the operation still succeeds.
  if (v && v->type != 0) {
    if ((v->flags & VF_NO_SHOW) || (instr->flags & IF_NOSHOW)) {
      // The value's mark works once: it is cleared here, so a later show of the same value prints
      // unless its instruction suppresses it.
      v->flags &= ~VF_NO_SHOW;
    } else {
      // The pager lives to the end of this block, so it covers both the value and the newline
      // after it.
      Pager pager(switchOn(in, "shell.more"));
      v->show("", nullptr, nullptr, false);
      kivout.write("\n");
    }
  } else if (isVariable(x)) {
    // The name is taken from x, so the message must come before the release.
    in->kiv_wrer("unknown word '%s'\n", x->obj_name(false).c_str());
    x->release();
    return GROUP_FAIL;
  }
  x->release();
  in->advance();
  return GROUP_COMPLETE;
}

// Replaces the top of the stack by its text; an operand without a value gives an empty string. The
// text is made before x is released, since v may be held by x alone.
int opToText(Interpreter* in) {
  Value* x = in->valueStack->pop();
  Value* v = x->getValue(in);
  Value* s = newStringValue(v ? v->asString(nullptr, nullptr) : KivString(""), in);
  x->release();
  if (!s) throw EOutOfMemory();
  in->valueStack->push(s->incRef());
  in->advance();
  return GROUP_COMPLETE;
}

// The operand plays two parts: its value must be a preference and the operand itself an object
// that can be the holder. If either cast fails, the operation does nothing and still succeeds.
int opPrefHolder(Interpreter* in) {
  Value* x = in->valueStack->pop();
  Value* v = x->getValue(in);
  auto* type = dynamic_cast<PreferenceValue*>(v);
  auto* holder = dynamic_cast<KivObjectValue*>(x);
  if (type && holder) type->setClassHolder(holder);
  x->release();
  in->advance();
  return GROUP_COMPLETE;
}

// ---------------------------------------------------------------------------
// Script files, directories and folders

int opCallFile(Interpreter* in, bool inOwnDirectory) {
  Value* name = in->valueStack->pop();
  if (name->type != 's') {
    in->kiv_wrer("can not call '%s'\n", name->Type(0).c_str());
    name->release();
    return GROUP_FAIL;
  }
  RunSession* shell = sessionOf(in);
  KivString path = name->asString(nullptr, nullptr);
  // The script may move this interpreter's instruction index, so it is saved here and put back
  // after the run, on failure too. Only then does advance() step past the right instruction.
  int at = in->index;
  // Without a session nothing can run, which counts as a failed script.
  int r = shell ? shell->runScript(path.c_str(), inOwnDirectory, false, true) : 1;
  in->jumpTo(at);
  name->release();
  if (r != 0) return GROUP_FAIL;
  in->advance();
  return GROUP_COMPLETE;
}

// A missing session is reported like a directory that can not be entered. The caller keeps its
// hold on d.
bool changeDirectory(Interpreter* in, Value* d) {
  KivString path = d->asString(nullptr, nullptr);
  RunSession* shell = sessionOf(in);
  if (shell && shell->chDir(path.c_str())) return true;
  in->kiv_wrer("Unable to change directory to %s\n", path.c_str());
  return false;
}

// Unlike a script call, an operand that is not a string is an assertion here, not a reported
// error; it is released before the throw because it has already left the stack.
int opCd(Interpreter* in) {
  Value* d = in->valueStack->pop();
  if (d->type != 's') {
    d->release();
    throw EAssert();
  }
  bool ok = changeDirectory(in, d);
  d->release();
  if (!ok) return GROUP_FAIL;
  in->advance();
  return GROUP_COMPLETE;
}

// Saves the session's current directory for opPopDir. The hold taken here passes to the directory
// stack, so the full stack is tested first and the value released before the throw.
int opPushDir(Interpreter* in) {
  RunSession* shell = sessionOf(in);
  Value* d = newStringValue(shell ? shell->currentDir : KivString(""));
  if (!d) throw EOutOfMemory();
  d->incRef();
  if (in->dirStack->full()) {
    d->release();
    throw EStackOverflow();
  }
  in->dirStack->push(d);
  in->advance();
  return GROUP_COMPLETE;
}

// The entry leaves the directory stack even when changing to it fails; a second attempt would take
// the next one down.
int opPopDir(Interpreter* in) {
  Value* d = in->dirStack->pop();
  if (d->type != 's') {
    d->release();
    throw EAssert();
  }
  bool ok = changeDirectory(in, d);
  d->release();
  if (!ok) return GROUP_FAIL;
  in->advance();
  return GROUP_COMPLETE;
}

int opSetFolder(Interpreter* in) {
  Value* f = in->valueStack->pop();
  Value* v = valueOf(f, in);
  RunSession* shell = sessionOf(in);
  if (!v || v->type != 'F' || !shell) {
    f->release();
    throw EAssert();
  }
  // Folders live in the registry, which outlives the reference dropped here.
  shell->currentFolder = static_cast<FolderValue*>(v);
  f->release();
  in->advance();
  return GROUP_COMPLETE;
}

// ---------------------------------------------------------------------------
// Deleting


void deleteLocal(Interpreter* in, Value* x) {
  // The flag goes first, so it is cleared even when the variable has no slot in the current frame.
  x->flags &= ~VF_LOCAL_SET;
  Value** cell = static_cast<LocalVariableValue*>(x)->slotPtr(in);
  if (!cell) return;
  Value* old = *cell;
  *cell = in->voidValue->incRef();
  // The old value is let go only after the slot holds the void value, so the slot never refers to
  // a released one.
  releaseValue(old);
}

void deleteGlobal(Interpreter* in, Value* x) {
  auto* g = static_cast<GlobalVariableValue*>(x);
  KivString name = g->name;  // the variable may go with its list entry
  // The list is looked for from the nearest owner outwards: the variable's own list, then its
  // folder's, then the registry.
  KivObjects* list = g->ownerList;
  if (!list && g->folder) list = g->folder->objects;
  if (!list) list = registryOf(in);
  if (list) list->remove(name.c_str(), in, 1);
}

void deleteObject(Interpreter* in, IndexedKivObjects* registry, Value* x) {
  KivString name = x->obj_name(false);
  if (name.empty() || !registry || !registry->atObj(name.c_str(), false))
    in->warn("cannot delete '%s'\n", x->FullType().c_str());
  if (!registry || !registry->remove(name.c_str(), in, 1))
    in->warn("permission denied for '%s'\n", name.c_str());
}

// Variables, tables, selections and other objects are deleted as they are met, while classes and a
// string pattern are only collected and handed to the registry in one call at the end.
int opDelete(Interpreter* in) {
  int n = popArguments(in);
  if (n < 0) return GROUP_FAIL;
  IndexedKivObjects* registry = registryOf(in);
  KivBitSet classes(MAX_CLASSES, 0);
  KivString pattern("");
  for (int i = 0; i < n; ++i) {
    Value* x = in->argBuffer[i];
    switch (x->type) {
      case '%': deleteLocal(in, x); break;
      case '&': deleteGlobal(in, x); break;
      case 'B': deleteDBTable(in, x); break;
      case 's': pattern = x->asString(nullptr, nullptr); break;
      case 'x': addClass(classes, x); break;
      case 'y':
        deleteSelection(x);
        break;
      default: deleteObject(in, registry, x); break;
    }
  }
  // The arguments can go before the registry call, as the set and the pattern keep their own
  // copies of what it needs.
  for (int i = 0; i < n; ++i) in->argBuffer[i]->release();
  if (registry) registry->delete_list(classes, pattern.c_str(), nullptr, 0, in, true);
  in->advance();
  return GROUP_COMPLETE;
}

// Here a variable stands for the selection it holds, whereas opDelete would delete the variable
// itself. Wrong arguments are warned about and skipped, and the rest are still handled.
int opDeleteSelection(Interpreter* in) {
  int n = popArguments(in);
  if (n < 0) return GROUP_FAIL;
  for (int i = 0; i < n; ++i) {
    Value* x = in->argBuffer[i];
    Value* v = valueOf(x, in);
    if (v && v->type == 'y')
      deleteSelection(v);
    else
      in->warn("skiping wrong argument(s) in 'delete selection'\n");
  }
  for (int i = 0; i < n; ++i) in->argBuffer[i]->release();
  in->advance();
  return GROUP_COMPLETE;
}

int opDeleteClass(Interpreter* in) {
  int n = popArguments(in);
  if (n < 0) return GROUP_FAIL;
  IndexedKivObjects* registry = registryOf(in);
  KivBitSet classes(MAX_CLASSES, 0);
  // Recorded last written first; held until the registry has let them go
  // (delete_list strikes out the entries it accepts, hence the copy).
  KivObjectValue* recorded[Interpreter::ARG_BUFFER];
  // Keeps the same pointers as recorded, untouched by delete_list, so that each class can be
  // released at the end.
  KivObjectValue* held[Interpreter::ARG_BUFFER];
  int count = 0;
  for (int i = n - 1; i >= 0; --i) {
    Value* x = in->argBuffer[i];
    if (x->type == 'x') {
      addClass(classes, x);
      held[count] = recorded[count] = static_cast<KivObjectValue*>(x);
      ++count;
    } else {
      in->warn("skiping wrong argument '%s' in 'delete class'\n", x->obj_name(false).c_str());
      x->release();
    }
  }
  if (registry) {
    // The first call works by class code, with no list of entries. The second is given the
    // recorded classes themselves, with the set widened to all codes.
    registry->delete_list(classes, "", nullptr, 0, in, false);
    // The names must be read before the second call, which strikes entries out of recorded.
    for (int i = 0; i < count; ++i) in->wrin("class '%s' deleted\n", recorded[i]->name.c_str());
    classes.setFromTo(true, 0, MAX_CLASSES - 1);
    registry->delete_list(classes, "", recorded, count, in, true);
  }
  for (int i = 0; i < count; ++i) held[i]->release();
  in->advance();
  return GROUP_COMPLETE;
}

// ---------------------------------------------------------------------------
// The size along the index being written ($ inside an index)

// GetMulIndexError releases what it names; these stay on their stacks.
int dimSizeError(Interpreter* in, Value* t, int n) {
  t->incRef();
  for (int i = 0; i < n; ++i) in->argBuffer[i]->incRef();
  GetMulIndexError(t, n, in->argBuffer);
  return GROUP_FAIL;
}

int opDimSize(Interpreter* in, KivInstr* instr) {
  // The array stays on the index stack, because the index being written still has to be applied to
  // it.
  Value* t = in->indexStack->top();
  if (!t) throw EAssert();
  Value* tv = valueOf(t, in);
  int dim = instr->arg;
  int32_t n;
  if (dim < 1 || tv->numInd() > 1) {
    n = tv->size(dim, -1);
  } else {
    // The indices written so far are read without popping them, topmost first, and the buffer
    // takes no hold on them.
    KivStack<Value*>& stack = *in->valueStack;
    int copied = 0;
    for (int k = stack.count - 1; k >= 0 && !isMarker(stack.items[k]); --k) {
      if (copied == Interpreter::ARG_BUFFER) break;
      in->argBuffer[copied++] = stack.items[k];
    }
    if (copied <= dim) return dimSizeError(in, t, copied);
    Interpreter::reverse_index(in->argBuffer, dim);
    Value* last = in->argBuffer[dim - 1];
    if (dim == 1 && last->type == 'i') {
      if (!narrowIndex(last)) return GROUP_FAIL;
      // Written indices count from 1 and size() takes a position from 0: index 3 asks for the size
      // at position 2.
      n = tv->size(1, int32Of(last) - 1);
    } else {
      // The element's indices follow the first dim entries.
      Value* e = copied >= 2 * dim ? tv->At(dim, in->argBuffer + dim, in) : nullptr;
      if (!e) return dimSizeError(in, t, dim);
      n = e->size(0, -1);
      e->release();  // an element read is held for its reader
    }
  }
  Value* r = new (in) FastIntValue(in, n);
  in->valueStack->push(r->incRef());
  in->advance();
  return GROUP_COMPLETE;
}

}  // namespace

// Handlers that complete advance the interpreter themselves, so the caller gets only the result.
// The two script calls differ just in whether the script runs in its own directory.
int opStatementsGroup(Interpreter* in, KivInstr* instr) {
  switch (instr->code()) {
    case OP_SHOW: return opShow(in, instr);
    case OP_TOTEXT: return opToText(in);
    case OP_PREFHOLDER: return opPrefHolder(in);
    case OP_CALLFILE: return opCallFile(in, false);
    case OP_CALLFILE2: return opCallFile(in, true);
    case OP_CD: return opCd(in);
    case OP_PUSHDIR: return opPushDir(in);
    case OP_POPDIR: return opPopDir(in);
    case OP_SETFOLDER: return opSetFolder(in);
    case OP_DELETE: return opDelete(in);
    case OP_DELSEL: return opDeleteSelection(in);
    case OP_DELCLASS: return opDeleteClass(in);
    case OP_DIMSIZE: return opDimSize(in, instr);
    case OP_EVAL: case OP_SUBSTSCAN: case OP_SUBSTFIRST: case OP_SUBSTADD:
    case OP_DOLLAR: case OP_DOLLARREF: case OP_DOLLARMEMBER:
      return opSubstitution(in, instr);
    case OP_PROFSTART: case OP_PROFEND:
      return opProfile(in, instr);
    default:
      in->kiv_wrer("illegal instruction code %d\n", int(instr->opcode));
      return GROUP_FAIL;
  }
}
