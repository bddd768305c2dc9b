// The execution state of one session: the stacks of the byte-code machine,
// the instruction pointer and error state of the main loop, the pools of
// fast values, the cached integers 0 to 499, the shared void, null and
// empty-string values and the buffer arena of built-in handlers.
//
// Declared below the values, arrays and objects that draw on it (fast-value
// pools, shared values, stacks, the current interpreter); its member
// functions are defined in interpreter/, which runs the code.
#ifndef KIV_VALUES_INTERPRETERSTATE_H
#define KIV_VALUES_INTERPRETERSTATE_H

#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <new>
#include <vector>

#include "foundation/hooks.h"
#include "foundation/kivio.h"
#include "foundation/kivstack.h"
#include "foundation/kivstring.h"
#include "foundation/memmanager.h"
#include "foundation/exceptions.h"
#include "values/values.h"

class IntValue;
class KivCode;
class KivInstr;
class IndexedKivObjects;
class TCollection;
class Source;
class Sources;
class LiteParser;
class TDatabase;
class RunSession;
struct TRelation;

// One dollar substitution found in a text: where its "$" stands, how many
// characters the expression takes, whether it lies between double quotes,
// and the value it gave (held).
struct SubstInfo {
  int position;
  int length;
  uint8_t quoted;
  Value* value;
};

// A profiled call under way: the called function (not held) and when it
// started.
struct ProfileRecord {
  Value* function;
  int64_t seconds;
  int64_t microseconds;
};

class Interpreter {
 public:
  // The kinds of fast values, each with its own pool.
  enum FastKind { FAST_STRING, FAST_INT, FAST_REAL, FAST_DATE, FAST_KINDS };

  static const int BLOCKS_PER_CHUNK = 1024;
  static const int SMALL_INTS = 500;
  static const int ARG_BUFFER = 905;
  static const int MAX_CALL_ARGS = 30;
  static const int DEFAULT_BUFFER_SIZE = 65536;
  static constexpr int MAX_SUBSTS = 100;      // records of substs
  static constexpr int PROFILE_DEPTH = 2000;  // records of profileStack
  static constexpr int MAX_DATABASES = 50;    // slots of databases
  static constexpr int MAX_RELATIONS = 100;   // slots of relations
  // The argument marker: a reserved word with this id opens an argument or
  // index list on the value stack; 301 marks a named item.
  static const int MARK_ID = 300;

  // Local state of one run of the main loop; runs nest on one interpreter.
  struct Run {
    // Counts of valueStack, scopeKindStack and indexStack.
    struct Depths {
      int values;
      int scopes;
      int indexed;
    };
    // At the run's start: a failure unwinds to them plus what the place it
    // continues at holds (KivCode::held).
    Depths start;
    int to;           // end index, -1 for none
    int* result;
    // Run for an instruction inside a try block (a call, an operator, a
    // change handler, a built-in's callback): a failure this run does not
    // handle itself fails that instruction, and the try block takes it.
    bool inTry;
    // Script code that the current instruction ran failed.
    bool nestedFailed;
  };

  RunSession* shell;                // the session (borrowed)
  KivCode* code;                    // the session's code array (borrowed)
  IndexedKivObjects* objects;       // the registry (borrowed); null: the session's root list
  Sources* sources;                 // the session's source list (borrowed)
  KivStack<Value*>* valueStack;
  KivStack<Value*>* localStack;     // local-variable stack
  KivStack<Value*>* loopStack;      // sets of the active for-in loops
  // While a loop's set path runs again: how many loops out from the
  // innermost one stands the body that holds that path's code.
  int loopPathShift = 0;
  // Runs of script code started (functions, handlers, operators of a class,
  // callbacks of built-ins). Per active for-in loop, innermost last, that
  // count as the loop last followed its set's path for a read (`seen`) and
  // for a change, which makes the set its holder's own (`owned`): while it
  // stays, no script code has replaced, copied or changed the set since.
  struct LoopRuns {
    uint64_t seen;
    uint64_t owned;
  };
  uint64_t scriptRuns = 0;  // never wraps: no count comes round again
  std::vector<LoopRuns> loopScriptRuns;
  KivStack<Value*>* objectStack;    // running class instances; the top is `this`
  KivStack<Value*>* scopeStack;
  KivStack<Value*>* runningStack;   // function objects being called, innermost on top
  KivStack<Value*>* indexStack;
  KivStack<Value*>* heldStack;      // values set aside by the pipe operations
  KivStack<Value*>* dirStack;
  KivStack<int>* frameBases;        // frame bases of enclosing script functions
  KivStack<int>* scopeKindStack;
  TCollection* restoreList;         // RestoreData* waiting to be written back
  KivInstr** ip;                    // slot of the current instruction; null stops the loop
  int index;                        // index of the current instruction
  Run* run;                         // the innermost active run, or null
  // A script call's callee, on top of runningStack, whose VF_IN_TRY the
  // call has just set from its own try state: the run of its body, started
  // at the same instruction, takes that and asks nothing. Taken by the
  // next run that starts, cleared when the call returns.
  Value* tryFound = nullptr;
  int nestedRuns = 0;               // runs of the main loop active inside each other
  // Script calls, dollar substitutions and evaluations nest runs of the
  // main loop; a deeper run ends the outermost one with "stack overflow".
  static constexpr int MAX_NESTED_RUNS = 1000;
  bool failed;                      // the last operation failed
  bool raised = false;              // a built-in asked its call to fail (RaiseError)
  bool inHandler;                   // control passed to a try block or cleanup code
  bool aborted;                     // stop every later run
  bool stepping;                    // stop before each new source line
  bool condition;                   // truth of the last condition comparison
  bool silent;                      // error messages are dropped while set
  int instrFlags;                   // flags word of the operation being run, sign-extended
  KivString lastShownLine;

  MemoryManager* stringPool;        // blocks of fast string values
  MemoryManager* intPool;           // blocks of fast integer values
  MemoryManager* realPool;          // blocks of fast real values
  MemoryManager* datePool;          // blocks of fast date values
  IntValue* smallInts[SMALL_INTS];  // the integers 0 to 499, each held once
  Value* currentObjects[MAX_CLASSES];
  TDatabase* databases[MAX_DATABASES];  // open databases in the order listed (not owned)
  int databaseCount;
  TRelation* relations[MAX_RELATIONS]; // joins of database tables (owned)
  int relationCount;
  Value* voidValue;                 // the shared result that carries no value
  Value* nullValue;                 // the shared null
  Value* emptyString;               // the shared empty string, when strings exist
  KivString numberFormat;           // format of reals turned into strings; empty: default
  Value* argBuffer[ARG_BUFFER];     // operands popped by the variable-count operations

  SubstInfo substs[MAX_SUBSTS];     // dollar substitutions of the text being substituted
  int substCount;
  LiteParser* substParser;          // evaluator of the dollar operations, made on first use
  KivStack<ProfileRecord>* profileStack;  // calls being profiled; made by init_profile_info
  Value* profileTable;              // the table of prof_info, held; null before `profile`

  char* buffer;                     // the buffer arena, allocated on first reset
  char* bufferPos;
  int bufferSize;

  // The session's interpreter over its code, registry and stacks (value,
  // local and loop stacks are borrowed).
  Interpreter(KivCode* code, IndexedKivObjects* objects, KivStack<Value*>* valueStack,
              KivStack<Value*>* localStack, KivStack<Value*>* loopStack, Sources* sources,
              RunSession* shell);
  // An interpreter with stacks of its own (value 1000, local 2000, loop 50).
  Interpreter(KivCode* code, IndexedKivObjects* objects, Sources* sources, RunSession* shell);
  // As above without code and registry (the session's root list serves);
  // a local-variable stack may be lent.
  explicit Interpreter(RunSession* shell = nullptr, KivStack<Value*>* localStack = nullptr);
  ~Interpreter();
  Interpreter(Interpreter const&) = delete;
  Interpreter& operator=(Interpreter const&) = delete;

  void AllocSmallInts();
  void FreeSmallInts();

  // An integer result: the cached value for 0..499, else a fast value.
  Value* intResult(int32_t v);

  // A local variable of the running script functions, innermost first (only
  // the innermost with `innermostOnly`); null when none.
  Value* getLocalValue(char const* name, bool variableOnly, bool innermostOnly);

  // Number of entries of the local-variable stack (0 without one).
  int localDepth() const { return localStack ? localStack->count : 0; }

  // A block for a fast value of `kind` and `size` bytes from this
  // interpreter's pool; its header names that pool, so that freeFast
  // returns it there. Null when no block can be had. With a constant kind
  // the common case is a free-list pop.
  void* allocFast(FastKind kind, size_t size) {
    MemoryManager* pool = poolOf(kind);
    if (!pool || size > fastSizes[kind]) return newFastPool(kind, size);
    char* block = static_cast<char*>(pool->getmem());
    if (!block) return nullptr;
    *reinterpret_cast<MemoryManager**>(block) = pool;
    return block + FAST_HEADER;
  }
  static void freeFast(void* object, FastKind) {
    if (!object) return;
    char* block = static_cast<char*>(object) - FAST_HEADER;
    (*reinterpret_cast<MemoryManager**>(block))->freemem(block);
  }

  // ---- the main loop (runcode.cpp)

  // Runs the code array from `from` until the text ends, a function
  // returns, `to` is reached (-1: no end index), the run is aborted or a
  // failure is not handled. 1: ended normally; 0: failed.
  int runSubCode(int from, int to, int& result);

  // Runs the code [from, to), operands and operations without jumps, on
  // the value stack: false after an operation failed (with its message).
  bool runPath(int from, int to, bool reading = false);

  // The second-level operations: nonzero on success (having advanced).
  int performInstr(int opcode, int flags, int& index);

  // The built-in call step of OP_CALL, OP_CALLALT and OP_CALLINIT.
  int runFunction(int flags, int& index, int callIndex, bool instance);

  // True when a failure now is inside a try block.
  bool inTryBlock();

  // Pops and releases values down to `depth`.
  void unwindTo(int depth, bool leaveScopes = true);

  // Sets `index` and derives `ip` (null outside the code).
  void jumpTo(int target);

  // ---- messages (interpreter.cpp)

  Value* vwrer(KivInstr* instr, char const* format, va_list args);
  Value* iwrer(KivInstr* instr, char const* format, ...) __attribute__((format(printf, 3, 4)));
  Value* kiv_wrer(char const* format, ...) __attribute__((format(printf, 2, 3)));
  int wrbug(char const* format, ...) __attribute__((format(printf, 2, 3)));
  int warn(char const* format, ...) __attribute__((format(printf, 2, 3)));
  int wrin(char const* format, ...) __attribute__((format(printf, 2, 3)));
  void errorLocation(KivString& file, int& line, KivInstr* instr);
  KivInstr* currentInstr();

  // Settings read on failures and messages; defaults when the session has
  // not registered them.
  int errorActionChoice();          // 0 none, 1 break, 2 exit, 3 quit
  int varStringLength();
  void setErrorMessage(KivString const& text);
  KivString errorMessageText();

  // ---- dollar substitution and profiling (liteparser.cpp, profile.cpp)

  // Releases the values of the substitution records and empties them.
  void clearSubsts();
  // The evaluator of the dollar operations.
  LiteParser* dollarParser();
  // A fresh profile table in prof_info and a fresh record stack, when the
  // session's profiling switch is on.
  void init_profile_info();
  // One row of the profile table; an empty name stands for "main".
  void add_profile_info(KivString const& name, int microseconds, KivString const& parent);

  // The registry names resolve in: `objects`, else the session's root list.
  IndexedKivObjects* registry() const;

  // ---- the buffer arena of built-in handlers

  bool breset();
  char* bsnew(int n);
  void* bunew(int n);
  void* banew(int n);
  void* bmnew(int rows, int cols, int size);
  bool bffree(char* p);
  bool isbfcm(void const* p) const;
  static char* memali(char** p);

  // Puts the first n entries back in written order.
  static void reverse_index(Value** values, int n);

 private:
  size_t fastSizes[FAST_KINDS];  // value size each pool was made for
  bool ownStacks;                // value and loop stacks are this object's
  bool ownLocals;                // the local-variable stack is this object's
  // The stacks as made, freed even when a user has swapped the fields.
  KivStack<Value*>* madeValues;
  KivStack<Value*>* madeLocals;
  KivStack<Value*>* madeLoops;
  KivStack<int>* madeFrames;
  bool reporting;                // installed vwrer as the program's error writer
  ErrorReporter savedReporter;

  void init(KivCode* code, IndexedKivObjects* objects, KivStack<Value*>* valueStack,
            KivStack<Value*>* localStack, KivStack<Value*>* loopStack, Sources* sources,
            RunSession* shell);
  // The header of a fast block: the pool it goes back to, padded so that
  // the value keeps the platform's largest alignment.
  static constexpr size_t FAST_HEADER = alignof(std::max_align_t);
  MemoryManager*& poolOf(FastKind kind) {
    switch (kind) {
      case FAST_STRING: return stringPool;
      case FAST_INT: return intPool;
      case FAST_REAL: return realPool;
      default: return datePool;
    }
  }
  // allocFast without a pool of the kind yet, or for a larger size.
  void* newFastPool(FastKind kind, size_t size);
  Value* setting(char const* path);
  bool arenaFails();

  // runcode.cpp
  enum Step { STEP_NEXT, STEP_COMPLETE, STEP_FAIL };
  Step dispatch(KivInstr* instr);
  int completionStep();
  int failureStep(int at);  // `at`: the code index of the failed instruction
  // Unwinds the run's stacks for a failure that continues at `place`
  // (none: the run ends); with `leaveScopes`, scopes and indexed values too.
  void unwindFor(int place, bool leaveScopes);
  bool calledFromTry() const;
  bool tryOnEntry();
  int chooseErrorAction(int at);
  void stepPrompt();
  void pushOperand(KivInstr* instr);
  bool truth(Value* c, bool& known);
  Step jumpIf(KivInstr* instr, bool jump);
  Step condition_op(KivInstr* instr);
  Step opCase(KivInstr* instr);
  Step opForIn(KivInstr* instr);
  Step opForNext(KivInstr* instr);
  Step opForItem(KivInstr* instr);
  Step opForIndex(KivInstr* instr);
  Step opJumpTable(KivInstr* instr);
  Step opEndCleanup(KivInstr* instr);
  Step opTry();
  Step opReturn(bool checkResult);
  Step opRestore(KivInstr* instr);
  Step opDeclare(KivInstr* instr);
  Step opInc();
  Step opCall(KivInstr* instr);
  Step valueOp(KivInstr* instr);
  Step groupStep(int groupResult);

 public:
  // Moves to the next instruction.
  void advance() { ++ip; ++index; }
};

// The interpreter of the running session.
extern Interpreter* Current_Interpreter;

#endif
