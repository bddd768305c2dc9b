/*
 * Sets up and tears down an interpreter, keeps its shared small values and its buffer arena, reads
 * settings and turns reports into messages. The constructors end in init, which notes in the made
 * pointers which stacks the destructor has to delete. Reports end in vwrer, which finds the code
 * place, fills the template and either stores the text for a try block or prints it. The arena has
 * to be opened with breset before memory can be taken from it. RestoreData holds a target's
 * earlier value until restore puts it back.
 */
#include "interpreter/interpreter.h"
#include "objects/preferences.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/collect.h"
#include "foundation/kivio.h"
#include "foundation/memmanager.h"
#include "foundation/misc.h"
#include "frontend/parser.h"
#include "frontend/kivcode.h"
#include "interpreter/liteparser.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "interpreter/runsession.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"
#include "values/variablevalues.h"

// Null while no interpreter is current, so its users here test it first. The destructor clears it
// when it points to the interpreter being destroyed.
Interpreter* Current_Interpreter = nullptr;
StepReader stepReader = nullptr;

namespace {

const int MESSAGE_SIZE = 2048;
const int NOTICE_SIZE = 1000;
char const* const DEFAULT_ERROR_TEMPLATE = " Error> %s (%F:%L)";

// Every message of the program goes to the current interpreter's writer.
void reportThroughInterpreter(char const* format, va_list args) {
  // With an interpreter, vwrer decides on counting, silence and try blocks. Without one there are
  // no settings to ask, so the message is counted as raised and reported and written with a fixed
  // prefix.
  if (Current_Interpreter) {
    Current_Interpreter->vwrer(nullptr, format, args);
    return;
  }
  char message[MESSAGE_SIZE];
  vsnprintf(message, sizeof message, format, args);
  countRaisedError();
  countReportedError();
  kivout.write(" Error> ");
  kivout.write(message);
}

// The template used as a format with the message as its only argument, in
// one pass: "%s" takes the message, "%%" a percent sign, "%F" and "%L" the
// location when there is one; any other conversion is copied as it
// stands, so a user's template never reads missing arguments and a file
// name is never scanned again. The line is cut at `size` - 1 bytes.
int applyTemplate(char* out, int size, char const* t, char const* message, char const* file,
                  int line) {
  char number[16];
  snprintf(number, sizeof number, "%d", line);
  int n = 0;
  // Drops whatever would pass size - 1, so the closing zero below has room however long the
  // message or file name is.
  auto put = [&](char const* text) {
    for (; *text; ++text)
      if (n < size - 1) out[n++] = *text;
  };
  for (char const* p = t; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      put(message);
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      put("%");
      ++p;
    } else if (p[0] == '%' && p[1] == 'F' && line != -1) {
      put(file);
      ++p;
    } else if (p[0] == '%' && p[1] == 'L' && line != -1) {
      put(number);
      ++p;
    } else if (n < size - 1) {
      out[n++] = *p;
    }
  }
  out[n] = 0;
  return n;
}

int notice(LinkSetting gate, char const* prefix, char const* format, va_list args) {
  // The result is 1 whether or not the notice is shown, so callers cannot tell the two apart.
  if (!noticeShown(gate)) return 1;
  char text[NOTICE_SIZE];
  vsnprintf(text, sizeof text, format, args);
  kivout.write(prefix);
  kivout.write(text);
  return 1;
}

// A setting's integer, held at the 32-bit limits: past them out of every range.
int intPayload(Value* v) { return saturate32(int64Of(v)); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction

Interpreter::Interpreter(KivCode* c, IndexedKivObjects* o, KivStack<Value*>* values,
                         KivStack<Value*>* locals, KivStack<Value*>* loops, Sources* s,
                         RunSession* sh) {
  // The flags must be set before init, which derives from them what the destructor deletes. Here
  // the three stacks belong to the caller and must outlive this interpreter.
  ownStacks = ownLocals = false;
  init(c, o, values, locals, loops, s, sh);
}

Interpreter::Interpreter(KivCode* c, IndexedKivObjects* o, Sources* s, RunSession* sh) {
  ownStacks = ownLocals = true;
  init(c, o, new KivStack<Value*>(1000), new KivStack<Value*>(2000), new KivStack<Value*>(50), s,
       sh);
}

// Starts with no code, objects or sources, so registry() falls back to the session's root list.
// Locals passed in are shared and stay the caller's, while the value and loop stacks are made
// here.
Interpreter::Interpreter(RunSession* sh, KivStack<Value*>* locals) {
  ownStacks = true;
  ownLocals = !locals;
  init(nullptr, nullptr, new KivStack<Value*>(1000), locals ? locals : new KivStack<Value*>(2000),
       new KivStack<Value*>(50), nullptr, sh);
}

void Interpreter::init(KivCode* c, IndexedKivObjects* o, KivStack<Value*>* values,
                       KivStack<Value*>* locals, KivStack<Value*>* loops, Sources* s,
                       RunSession* sh) {
  shell = sh;
  code = c;
  objects = o;
  sources = s;
  valueStack = values;
  localStack = locals;
  loopStack = loops;
  restoreList = new TCollection(10, 0);
  objectStack = new KivStack<Value*>(100);
  scopeStack = new KivStack<Value*>(100);
  runningStack = new KivStack<Value*>(1000);
  indexStack = new KivStack<Value*>(50);
  dirStack = new KivStack<Value*>(50);
  heldStack = new KivStack<Value*>(100);
  frameBases = new KivStack<int>(10);
  // The made pointers keep what this interpreter created, and null for a stack that was passed in.
  // The destructor deletes through them, so a borrowed stack is left alone.
  madeValues = ownStacks ? values : nullptr;
  madeLoops = ownStacks ? loops : nullptr;
  madeLocals = ownLocals ? locals : nullptr;
  madeFrames = frameBases;
  scopeKindStack = new KivStack<int>(100);
  ip = nullptr;
  index = 0;
  run = nullptr;
  failed = inHandler = aborted = stepping = false;
  condition = false;
  silent = false;
  instrFlags = 0;
  lastShownLine = "";
  for (TDatabase*& d : databases) d = nullptr;
  databaseCount = 0;
  for (TRelation*& r : relations) r = nullptr;
  relationCount = 0;
  for (int i = 0; i < MAX_CLASSES; ++i) currentObjects[i] = nullptr;
  for (int i = 0; i < ARG_BUFFER; ++i) argBuffer[i] = nullptr;
  for (int k = 0; k < FAST_KINDS; ++k) fastSizes[k] = 0;
  stringPool = intPool = realPool = datePool = nullptr;
  AllocSmallInts();
  voidValue = (new Value(VF_DEFAULT))->incRef();
  nullValue = (new NULLValue(0))->incRef();
  // newStringValue can give null, so emptyString may be null for the whole life of the
  // interpreter.
  emptyString = newStringValue(KivString(""));
  if (emptyString) emptyString->incRef();
  buffer = bufferPos = nullptr;
  bufferSize = DEFAULT_BUFFER_SIZE;
  substCount = 0;
  substParser = nullptr;
  profileStack = nullptr;
  profileTable = nullptr;
  // The session's own interpreter (made while the session has none) takes
  // the program's messages; a second one made beside it does not.
  reporting = !sh || !sh->interpreter;
  savedReporter = errorReporter;
  if (reporting) errorReporter = reportThroughInterpreter;
}

// Values still on the stacks are not released: their holders went first.
// Values still held elsewhere must be released before the pools go.
Interpreter::~Interpreter() {
  // The records are deleted without restore being called, so a change still pending here stays in
  // place. The count is then zeroed so that the collection holds no deleted items when it goes.
  for (int i = 0; i < restoreList->count; ++i) delete static_cast<RestoreData*>(restoreList->items[i]);
  restoreList->count = 0;
  delete restoreList;
  delete objectStack;
  delete scopeStack;
  delete runningStack;
  delete indexStack;
  delete dirStack;
  delete heldStack;
  delete madeFrames;
  delete scopeKindStack;
  delete madeValues;
  delete madeLoops;
  delete madeLocals;
  clearSubsts();
  delete substParser;
  delete profileStack;
  // From here on values are released, which has to happen before the pools are deleted below,
  // since a value's memory may lie in one of them.
  releaseValue(profileTable);
  free_relations(this);
  FreeSmallInts();
  releaseValue(voidValue);
  releaseValue(nullValue);
  releaseValue(emptyString);
  delete intPool;
  delete stringPool;
  delete realPool;
  delete datePool;
  std::free(buffer);
  // The earlier reporter comes back only if ours is still installed; one set later by someone else
  // is kept.
  if (reporting && errorReporter == reportThroughInterpreter) errorReporter = savedReporter;
  if (Current_Interpreter == this) Current_Interpreter = nullptr;
}

// Script functions are not built yet: no locals.
// The running script functions are searched from the innermost outward;
// the top entry of runningStack is the built-in asking. Frames lie one
// below the other on localStack, so each outer function's frame starts
// its own size below the base of the one inside it.
Value* Interpreter::getLocalValue(char const* name, bool variableOnly, bool innermostOnly) {
  KivStack<Value*>* running = runningStack;
  if (!running || running->count < 2 || !localStack) return nullptr;
  auto isScript = [](Value* f) { return f && f->type == 'f' && f->isUser(); };
  int start = 0;
  // Starts at count - 2 to pass over the asking built-in on top. If no script function is found
  // down to entry 1, start stays 0 and the loop below tests that entry.
  for (int i = running->count - 2; i >= 1; --i) {
    if (isScript(running->items[i])) {
      start = i;
      break;
    }
  }
  // The base is moved during the search because the function's getLocalValue reads its frame
  // through this interpreter. It must be put back on every way out of the loop, or the running
  // function would see another frame.
  int savedBase = localStack->base;
  Value* found = nullptr;
  for (int i = start; i >= 0 && !found; --i) {
    Value* f = running->items[i];
    if (!isScript(f)) continue;
    auto* uf = static_cast<UserFunctionValue*>(f);
    // The innermost frame is already at the base. If that is 12 and the next function outward has
    // 2 parameters and 3 locals, its frame starts at 12 - 5 = 7.
    if (i != start) localStack->base -= int(uf->params.size() + uf->locals.size());
    if (localStack->base < 0) break;
    found = uf->getLocalValue(name, this, variableOnly);
    // Reached after the first script function has been asked, so entries that are not script
    // functions do not use up the single try.
    if (innermostOnly) break;
  }
  localStack->base = savedBase;
  return found;
}

// The interpreter keeps one reference to each of these, so intResult can hand out the same object
// again and again without a user's release freeing it.
void Interpreter::AllocSmallInts() {
  for (int i = 0; i < SMALL_INTS; ++i) {
    smallInts[i] = new IntValue(i, VF_DEFAULT | VF_SHARED_CONSTANT);
    smallInts[i]->incRef();
  }
}

void Interpreter::FreeSmallInts() {
  for (int i = 0; i < SMALL_INTS; ++i) {
    releaseValue(smallInts[i]);
    smallInts[i] = nullptr;
  }
}

// Values from 0 to SMALL_INTS - 1 come from the shared table and must not be changed in place.
// Others, negative ones included, are new objects from this interpreter's fast storage.
Value* Interpreter::intResult(int32_t v) {
  if (v >= 0 && v < SMALL_INTS) return smallInts[v];
  return new (this) FastIntValue(this, v);
}

// Each pool is made for the first value of its kind, sized for that class;
// it serves no larger size.
void* Interpreter::newFastPool(FastKind kind, size_t size) {
  // poolOf gives a reference, so the assignment below sets the interpreter's own pool pointer. If
  // the pool already exists the result is null and nothing is made.
  MemoryManager*& pool = poolOf(kind);
  if (pool) return nullptr;
  pool = new MemoryManager(BLOCKS_PER_CHUNK, (int)(FAST_HEADER + size));
  fastSizes[kind] = size;
  return allocFast(kind, size);
}

// Swaps from both ends towards the middle: a b c d becomes d c b a. An odd middle element stays,
// and n of 0 or 1 changes nothing.
void Interpreter::reverse_index(Value** values, int n) {
  for (int i = 0, j = n - 1; i < j; ++i, --j) swp(values[i], values[j]);
}

// ---------------------------------------------------------------------------
// The buffer arena

bool Interpreter::breset() {
  // The memory is obtained at the first call and kept until the destructor; later calls only
  // rewind.
  if (!buffer) {
    buffer = static_cast<char*>(std::malloc(size_t(bufferSize > 0 ? bufferSize : 1)));
    if (!buffer) {
      kiv_wrer("BAD NEWS: buffer allocation failed\n");
      return false;
    }
  }
  // Rewinding gives up everything handed out so far: older pointers stay inside the buffer, but
  // their bytes will be used again.
  bufferPos = buffer;
  return true;
}

bool Interpreter::arenaFails() {
  kiv_wrer("out of buffer memory. Hint: restart kiv with -B%d\n", bufferSize * 2);
  return true;
}

// Gives n characters plus a closing zero, which is already set; the characters themselves are not
// cleared. With an empty arena of 100 bytes, n = 98 takes 99 bytes and succeeds, while n = 99
// would need all 100 and is refused. The sum is made in 64 bits so a large n cannot wrap round.
char* Interpreter::bsnew(int n) {
  if (!buffer || n < 0 || (bufferPos - buffer) + int64_t(n) + 1 >= bufferSize) {
    arenaFails();
    return nullptr;
  }
  char* p = bufferPos;
  p[n] = 0;
  bufferPos += n + 1;
  return p;
}

void* Interpreter::bunew(int n) {
  if (!buffer || n < 0 || (bufferPos - buffer) + int64_t(n) >= bufferSize) {
    arenaFails();
    return nullptr;
  }
  char* p = bufferPos;
  bufferPos += n;
  return p;
}

// Aligns the position first, so the block can hold pointers or numbers. bunew alone gives no
// alignment.
void* Interpreter::banew(int n) {
  if (buffer) memali(&bufferPos);
  return bunew(n);
}

// Builds a matrix in one block: a table of row pointers, then the rows one after another. For 3
// rows of 4 elements of 8 bytes, with 8-byte pointers, that is 24 + 96 = 120 bytes, and row 1
// begins at byte 24 + 32 = 56.
void* Interpreter::bmnew(int rows, int cols, int size) {
  if (rows < 0 || cols < 0 || size < 0) return nullptr;
  int64_t bytes = int64_t(rows) * int64_t(sizeof(char*)) + int64_t(rows) * cols * size;
  // banew takes an int, so a larger size has to be refused before the cast cuts it.
  if (bytes > INT32_MAX) {
    arenaFails();
    return nullptr;
  }
  char** table = static_cast<char**>(banew(int(bytes)));
  if (!table) return nullptr;
  char* row = reinterpret_cast<char*>(table + rows);
  for (int r = 0; r < rows; ++r) table[r] = row + size_t(r) * size_t(cols) * size_t(size);
  return table;
}

// Tells whether p lies in the buffer, not whether it was handed out: the unused part counts too.
bool Interpreter::isbfcm(void const* p) const {
  char const* c = static_cast<char const*>(p);
  return buffer && c >= buffer && c < buffer + bufferSize;
}

bool Interpreter::bffree(char* p) {
  if (!isbfcm(p)) {
    kiv_wrer("absurd in bfree\n");
    return false;
  }
  // The arena works like a stack: p and everything taken after it are given up together, so blocks
  // have to be freed in reverse order.
  bufferPos = p;
  return true;
}

// Moves the pointer up to the next multiple of 8 and leaves an aligned one alone. An address of 13
// has a rest of 5 and moves by 3 to 16.
char* Interpreter::memali(char** p) {
  uintptr_t a = reinterpret_cast<uintptr_t>(*p);
  uintptr_t rest = a % 8;
  if (rest) *p += 8 - rest;
  return *p;
}

// ---------------------------------------------------------------------------
// Settings

IndexedKivObjects* Interpreter::registry() const {
  // The interpreter's own objects come before the session's root list. With neither the result is
  // null, which setting and setErrorMessage take as no such setting.
  if (objects) return objects;
  return shell ? shell->rootList : nullptr;
}

Value* interpreterVoid(Interpreter* in) { return in ? in->voidValue : nullptr; }

Value* runningVoid() { return interpreterVoid(Current_Interpreter); }

void startProfiling(Interpreter* in) {
  if (in) in->init_profile_info();
}

Value* Interpreter::setting(char const* path) {
  IndexedKivObjects* r = registry();
  if (!r) return nullptr;
  KivObjectValue* o = r->existObject(path, true);
  return o ? o->getValue(this) : nullptr;
}

// Gives an index into choices. The setting may be a preference, an integer or a text; a number
// outside 0 to 3 or an unknown text is ignored and the session's options decide, as if nothing
// were set.
int Interpreter::errorActionChoice() {
  static char const* const choices[] = {"none", "break", "exit", "quit"};
  if (Value* v = setting("error.action")) {
    if (auto* choice = dynamic_cast<PreferenceValue*>(v)) {
      int k = choice->defaultIndex;
      if (k >= 0 && k <= 3) return k;
    } else if (v->type == 'i') {
      int k = intPayload(v);
      if (k >= 0 && k <= 3) return k;
    } else {
      KivString text = v->asString(nullptr, nullptr);
      for (int k = 0; k < 4; ++k)
        if (text == choices[k]) return k;
    }
  }
  int options = sessionOptionFlags ? sessionOptionFlags() : 0;
  // Silent or no-warning sessions default to 3 (quit), others to 1 (break).
  return (options & (SessionSilent | SessionNoWarn)) ? 3 : 1;
}

int Interpreter::varStringLength() {
  Value* v = setting("error.varStringLength");
  // A missing, negative or non-integer setting gives 30, so rvalue gets a limit it can cut at.
  return (v && v->type == 'i' && intPayload(v) >= 0) ? intPayload(v) : 30;
}

KivString Interpreter::errorMessageText() {
  Value* v = setting("error.message");
  return (v && v->type == 's') ? v->asString(nullptr, nullptr) : KivString("");
}

// Without the string class the text cannot be stored and is dropped.
void Interpreter::setErrorMessage(KivString const& text) {
  IndexedKivObjects* r = registry();
  KivObjectValue* o = r ? r->existObject("error.message", true) : nullptr;
  if (!o || (o->type != '&' && o->type != '%')) return;
  Value* s = newStringValue(text, nullptr);
  if (!s) return;
  // The reference held here keeps the string alive through setValue. Releasing it afterwards
  // leaves only what the variable holds, and frees the string if the variable did not take it.
  s->incRef();
  o->setValue(s, this);
  s->release();
}

// ---------------------------------------------------------------------------
// Messages

KivInstr* Interpreter::currentInstr() {
  if (!code) return nullptr;
  if (KivInstr* i = code->at(index)) return i;
  // When no instruction stands at index, the one before it is taken, as in placeOf.
  return code->at(index - 1);
}

namespace {
// The code place of `instr` (null: the current instruction): the current
// one or the one before it when it stands there, which is where failures
// are reported from; else its first place in the code.
int placeOf(Interpreter* in, KivInstr* instr) {
  KivCode* code = in->code;
  if (!code) return -1;
  if (!instr) return in->ip ? in->index : -1;
  // These two tests come before IndexOf because the same instruction may stand at several places,
  // and IndexOf would name the first of them.
  if (code->at(in->index) == instr) return in->index;
  if (code->at(in->index - 1) == instr) return in->index - 1;
  return code->IndexOf(instr);
}
}  // namespace

void Interpreter::errorLocation(KivString& file, int& line, KivInstr* instr) {
  line = -1;
  file = "";
  int at = placeOf(this, instr);
  Source* source = at >= 0 && code ? code->source(at) : nullptr;
  if (!source || source->name == "stdin") return;
  file = source->name;
  line = code->line(at) + 1;
}

Value* Interpreter::vwrer(KivInstr* instr, char const* format, va_list args) {
  // The order of the early returns matters. A message held back is not counted at all, while a
  // silenced one counts as raised, so an ErrorMark still sees that the failure was explained.
  if (holdMessageBack()) return nullptr;
  countRaisedError();
  if (silent) return nullptr;
  Value* f = setting("error.format");
  KivString t = (f && f->type == 's') ? f->asString(nullptr, nullptr) : KivString(DEFAULT_ERROR_TEMPLATE);
  KivString file;
  int line;
  errorLocation(file, line, instr);
  // Without a location applyTemplate would copy %F and %L as they stand, so the template goes
  // through set_file_line first.
  if (line == -1) set_file_line(t, "", -1);

  char message[MESSAGE_SIZE];
  vsnprintf(message, sizeof message, format, args);
  size_t m = std::strlen(message);
  // Callers end their formats with a newline. It is removed here so that what the template puts
  // after %s, such as the location, stays on the same line.
  if (m > 0 && message[m - 1] == '\n') message[m - 1] = 0;

  // The extra byte is for the newline: applyTemplate returns at most MESSAGE_SIZE - 1, so the
  // newline and the zero after it still fit.
  char text[MESSAGE_SIZE + 1];
  int n = applyTemplate(text, MESSAGE_SIZE, t.c_str(), message, file.c_str(), line);
  if (n == 0 || text[n - 1] != '\n') {
    text[n++] = '\n';
    text[n] = 0;
  }

  // Inside a try block the text is added to error.message, so several errors pile up there in
  // order. It is neither printed nor counted as reported.
  if (inTryBlock()) {
    setErrorMessage(errorMessageText() + text);
    return nullptr;
  }
  countReportedError();
  Value* on = setting("shell.error");
  // Only a logical or integer zero turns printing off; a missing setting or one of another type
  // leaves it on. The error has been counted as reported either way.
  bool show = !on || (on->type != 'l' && on->type != 'i') || int64Of(on) != 0;
  if (show) kivout.write(text, n);
  return nullptr;
}

Value* Interpreter::iwrer(KivInstr* instr, char const* format, ...) {
  va_list args;
  va_start(args, format);
  vwrer(instr, format, args);
  va_end(args);
  return nullptr;
}

// Returns null, like vwrer, so a failing method can report and return in one statement.
Value* Interpreter::kiv_wrer(char const* format, ...) {
  va_list args;
  va_start(args, format);
  vwrer(nullptr, format, args);
  va_end(args);
  return nullptr;
}

int Interpreter::wrbug(char const* format, ...) {
  va_list args;
  va_start(args, format);
  notice(LinkSetting::Bug, " Bug> ", format, args);
  va_end(args);
  return 1;
}

int Interpreter::warn(char const* format, ...) {
  va_list args;
  va_start(args, format);
  notice(LinkSetting::Warn, " Warning> ", format, args);
  va_end(args);
  return 1;
}

int Interpreter::wrin(char const* format, ...) {
  va_list args;
  va_start(args, format);
  notice(LinkSetting::Info, " Info> ", format, args);
  va_end(args);
  return 1;
}

// ---------------------------------------------------------------------------
// Saved values of one call

namespace {

// A copy held by nobody yet. A named object (a function set as an option)
// copies as itself with a reference added, which goes again here.
Value* copyOf(Value* v) {
  Value* copy = v->makeCopy();
  // The count is lowered directly because release could free the object at zero. The constructor
  // of RestoreData adds its own reference right afterwards.
  if (copy == v) --copy->refcount;
  return copy;
}

}  // namespace

// For a class ('x') without an index the current object is saved, otherwise a copy of the value
// passed in, so later changes to the original do not reach it. A null current leaves saved null.
RestoreData::RestoreData(Value* t, Value* current, Value* i, Interpreter* in, bool on)
    : target(t), saved(nullptr), interpreter(in), index(i), active(on) {
  if (t && t->type == 'x' && !i)
    saved = static_cast<ClassValue*>(t)->getCurrent(in);
  else if (current)
    saved = copyOf(current);
  if (target) target->incRef();
  if (saved) saved->incRef();
  if (index) index->incRef();
}

// Only gives up the references. Putting the value back takes a call of restore before this.
RestoreData::~RestoreData() {
  releaseValue(index);
  releaseValue(target);
  releaseValue(saved);
}

int RestoreData::restore() {
  if (!active || !target) return 0;
  if (index) {
    // The target is asked first and can refuse the change, in which case nothing is written and
    // the result is 0.
    if (!target->OnItemChange(index, saved, nullptr)) return 0;
    // Variables take an element through the SetIndValue of their own class, other targets through
    // the general setIndValue.
    if (target->type == '&')
      return static_cast<GlobalVariableValue*>(target)->SetIndValue(index, saved, interpreter);
    if (target->type == '%')
      return static_cast<LocalVariableValue*>(target)->SetIndValue(index, saved, interpreter);
    return target->setIndValue(index, saved, interpreter);
  }
  if (!target->OnChange(saved, nullptr)) return 0;
  // A null saved value cannot be set on a whole target, so the result is 0 and the target keeps
  // what it has.
  return saved ? target->setValue(saved, interpreter) : 0;
}
