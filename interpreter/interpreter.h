// The execution state of one session: the pools of fast values, the cached
// integers 0 to 499, the shared void and null values and the current object
// of every class.
#ifndef KIV_INTERPRETER_INTERPRETER_H
#define KIV_INTERPRETER_INTERPRETER_H

#include <cstddef>

#include "foundation/kivstring.h"
#include "values/values.h"

class MemoryManager;
class IntValue;

// The stack type of the interpreter and the session. Push and pop do not
// check the capacity.
template <class T>
struct KivStack {
  T* items;
  int mark;
  int count;
  int base;
  int capacity;

  explicit KivStack(int n) : items(new T[n]), mark(0), count(0), base(0), capacity(n) {}
  ~KivStack() { delete[] items; }
  KivStack(KivStack const&) = delete;
  KivStack& operator=(KivStack const&) = delete;

  void push(T item) { items[count++] = item; }
  T pop() { return items[--count]; }
};

class Interpreter {
 public:
  // The kinds of fast values, each with its own pool.
  enum FastKind { FAST_STRING, FAST_INT, FAST_REAL, FAST_DATE, FAST_KINDS };

  static const int BLOCKS_PER_CHUNK = 1024;
  static const int SMALL_INTS = 500;

  KIVShell* shell;                  // the session (borrowed)
  KivStack<Value*>* localStack;     // local-variable stack (borrowed), or null
  KivStack<int>* frameBases;        // base indices of the enclosing frames (borrowed), or null
  MemoryManager* stringPool;        // blocks of fast string values
  MemoryManager* intPool;           // blocks of fast integer values
  MemoryManager* realPool;          // blocks of fast real values
  MemoryManager* datePool;          // blocks of fast date values
  IntValue* smallInts[SMALL_INTS];  // the integers 0 to 499, each held once
  Value* currentObjects[MAX_CLASSES];
  Value* voidValue;                 // the shared result that carries no value
  Value* nullValue;                 // the shared null
  Value* emptyString;               // the shared empty string, when strings exist
  KivString numberFormat;           // format of reals turned into strings; empty: default
  int instrFlags;                   // flags word of the instruction being run
  bool silent;                      // error messages are dropped while set

  explicit Interpreter(KIVShell* shell = nullptr, KivStack<Value*>* localStack = nullptr);
  ~Interpreter();
  Interpreter(Interpreter const&) = delete;
  Interpreter& operator=(Interpreter const&) = delete;

  void AllocSmallInts();
  void FreeSmallInts();

  // A local variable of the running script functions, innermost first (only
  // the innermost with `innermostOnly`); null when none.
  Value* getLocalValue(char const* name, bool variableOnly, bool innermostOnly);

  // Number of entries of the local-variable stack (0 without one).
  int localDepth() const { return localStack ? localStack->count : 0; }

  // A block for a fast value of `kind` and `size` bytes from this
  // interpreter's pool; it remembers the interpreter, so that freeFast
  // returns it to the same pool. Null when no block can be had.
  void* allocFast(FastKind kind, size_t size);
  static void freeFast(void* object, FastKind kind);

 private:
  size_t fastSizes[FAST_KINDS];  // value size each pool was made for
  MemoryManager*& poolOf(FastKind kind);
};

// The interpreter of the running session.
extern Interpreter* Current_Interpreter;

#endif
