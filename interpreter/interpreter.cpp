#include "interpreter/interpreter.h"

#include "foundation/memmanager.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"

Interpreter* Current_Interpreter = nullptr;

namespace {

// A fast block starts with the owning interpreter, padded so that the value
// behind it keeps the platform's largest alignment.
const size_t FAST_HEADER = alignof(std::max_align_t);

}  // namespace

Interpreter::Interpreter(KIVShell* s, KivStack<Value*>* locals)
    : shell(s),
      localStack(locals),
      frameBases(nullptr),
      stringPool(nullptr),
      intPool(nullptr),
      realPool(nullptr),
      datePool(nullptr),
      voidValue(nullptr),
      nullValue(nullptr),
      emptyString(nullptr),
      instrFlags(0),
      silent(false) {
  for (int i = 0; i < MAX_CLASSES; ++i) currentObjects[i] = nullptr;
  for (int k = 0; k < FAST_KINDS; ++k) fastSizes[k] = 0;
  AllocSmallInts();
  voidValue = (new Value(VF_DEFAULT))->incRef();
  nullValue = (new NULLValue(0))->incRef();
  emptyString = newStringValue(KivString(""));
  if (emptyString) emptyString->incRef();
}

// Values still held elsewhere must be released before the pools go.
Interpreter::~Interpreter() {
  FreeSmallInts();
  releaseValue(voidValue);
  releaseValue(nullValue);
  releaseValue(emptyString);
  delete intPool;
  delete stringPool;
  delete realPool;
  delete datePool;
  if (Current_Interpreter == this) Current_Interpreter = nullptr;
}

// No script function runs yet.
Value* Interpreter::getLocalValue(char const*, bool, bool) { return nullptr; }

void Interpreter::AllocSmallInts() {
  for (int i = 0; i < SMALL_INTS; ++i) {
    smallInts[i] = new IntValue(i);
    smallInts[i]->incRef();
  }
}

void Interpreter::FreeSmallInts() {
  for (int i = 0; i < SMALL_INTS; ++i) {
    releaseValue(smallInts[i]);
    smallInts[i] = nullptr;
  }
}

MemoryManager*& Interpreter::poolOf(FastKind kind) {
  switch (kind) {
    case FAST_STRING: return stringPool;
    case FAST_INT: return intPool;
    case FAST_REAL: return realPool;
    default: return datePool;
  }
}

// Each pool is made for the first value of its kind, sized for that class.
void* Interpreter::allocFast(FastKind kind, size_t size) {
  MemoryManager*& pool = poolOf(kind);
  if (!pool) {
    pool = new MemoryManager(BLOCKS_PER_CHUNK, (int)(FAST_HEADER + size));
    fastSizes[kind] = size;
  }
  if (size > fastSizes[kind]) return nullptr;
  char* block = static_cast<char*>(pool->getmem());
  if (!block) return nullptr;
  *reinterpret_cast<Interpreter**>(block) = this;
  return block + FAST_HEADER;
}

void Interpreter::freeFast(void* object, FastKind kind) {
  if (!object) return;
  char* block = static_cast<char*>(object) - FAST_HEADER;
  Interpreter* owner = *reinterpret_cast<Interpreter**>(block);
  owner->poolOf(kind)->freemem(block);
}
