/*
 * Implements arithmetic, comparison, conversion and storage for values that hold one double.
 * Operators read the other operand through realOperand, so reals and integers mix, and other types
 * fall to a special case or to null. Plain operators return a new value, while the assigning forms
 * and inc change value and return this. Conversions to integers go through the rounding helpers,
 * which refuse numbers that do not fit before a cast is made. RealValue storage comes from a
 * process-wide pool; FastRealValue takes and returns its own through an interpreter's pool.
 */
#include "values/realvalues.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "foundation/misc.h"
#include "foundation/memmanager.h"
#include "values/interpreterstate.h"
#include "values/valuesession.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/packets.h"

namespace {

// The process-wide pool of real values, made on first use and kept for the
// life of the process; blocks keep the value's own alignment.
MemoryManager& realList() {
  // The pool is held by pointer and is not destroyed at exit, so reals released by static
  // destructors can still return their blocks.
  static MemoryManager* pool = new MemoryManager(1000, int(sizeof(RealValue)), int(alignof(RealValue)));
  return *pool;
}

double parseRealText(char const* text) {
  if (!text || !*text) return 0.0;
  // Only the second character marks hexadecimal, and text[1] is at worst the terminator since
  // empty text has already returned. For 0x1F.8 the loop reads 1 and F, stops at the point and
  // gives 31.
  if (text[1] == 'x') {
    // A hexadecimal literal with a point: its integer part, unsigned 32 bits.
    uint32_t n = 0;
    for (char const* p = text + 2;; ++p) {
      int c = (unsigned char)*p;
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else break;
      n = n * 16u + (uint32_t)d;
    }
    return (double)n;
  }
  return strtod(text, nullptr);
}

bool isString(Value* v) { return v && v->type == 's'; }

Value* divisionByZero(char const* message) {
  kiv_wrer(message);
  return nullptr;
}

}  // namespace

bool roundsToInt64(double x, int64_t& out) {
  double r = roundHalfUp(x);
  // The test is negated as a whole so that not-a-number, which fails both comparisons, is refused
  // too. The upper bound is exclusive because 2 to the power 63 is a valid double but one more
  // than int64_t holds, and casting it would be undefined.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return false;
  out = (int64_t)r;
  return true;
}

bool roundsToInt32(double x, int32_t& out) {
  int64_t n;
  if (!roundsToInt64(x, n) || n < INT32_MIN || n > INT32_MAX) return false;
  out = (int32_t)n;
  return true;
}

bool truncatesToInt32(double x, int32_t& out) {
  // The bounds lie one outside the integer range and are exclusive, because truncation brings
  // fractions back in: 2147483647.9 passes and becomes 2147483647, while 2147483648.0 is refused.
  if (!(x > INT32_MIN - 1.0 && x < INT32_MAX + 1.0)) return false;
  out = (int32_t)x;
  return true;
}

Value* integerOfReal(double x) {
  int64_t n;
  return roundsToInt64(x, n) ? intOrBig(n) : integerOverflow();
}

bool realOperand(Value* v, double& out) {
  if (!v) return false;
  if (v->type == 'r') {
    out = static_cast<RealValue*>(v)->value;
    return true;
  }
  if (v->type == 'i') {
    out = (double)int64Of(v);  // a big integer whole
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Life and copies

RealValue::RealValue(double x, unsigned int f) : Value('r', f), value(x) {}
RealValue::RealValue(char const* text, unsigned int f) : Value('r', f), value(parseRealText(text)) {}

void* RealValue::operator new(size_t size) {
  // operator delete repeats this size test; the two must stay alike so that a block goes back to
  // the allocator it came from.
  void* p = (size <= sizeof(RealValue)) ? realList().getmem() : ::operator new(size);
  if (!p) throw EOutOfMemory();
  return p;
}

void RealValue::operator delete(void* p, size_t size) {
  if (size <= sizeof(RealValue)) realList().freemem(p);
  else ::operator delete(p);
}

Value* RealValue::makeCopy() {
  RealValue* copy = new RealValue(value);
  copy->attlist = copyAttList();
  return copy;
}

Value* RealValue::makeFastCopy(Interpreter* in) {
  if (!in) return makeCopy();
  FastRealValue* copy = new (in) FastRealValue(in, value);
  copy->attlist = copyAttList();
  return copy;
}

Value* RealValue::makeEmpty() { return new RealValue(0.0); }
Value* RealValue::asArray() { return newRarrayValue(&value, 1); }

Value* RealValue::inc(Interpreter*) {
  value += 1.0;
  return this;
}

// ---------------------------------------------------------------------------
// Operators

Value* RealValue::add(Value* v) {
  double y;
  if (realOperand(v, y)) return new RealValue(value + y);
  if (isString(v)) return newStringValue(ftoa(value, "") + v->asString(nullptr, nullptr));
  return nullptr;
}

Value* RealValue::sub(Value* v) {
  double y;
  return realOperand(v, y) ? new RealValue(value - y) : nullptr;
}

Value* RealValue::mul(Value* v) {
  double y;
  return realOperand(v, y) ? new RealValue(value * y) : nullptr;
}

Value* RealValue::div(Value* v) {
  double y;
  if (!realOperand(v, y)) return nullptr;
  if (y == 0.0) return divisionByZero("Division by zero\n");
  return new RealValue(value / y);
}

Value* RealValue::power(Value* v) {
  double y;
  if (realOperand(v, y)) return new RealValue(pow(value, y));
  return v ? realPowerOf(value, v) : nullptr;
}

Value* RealValue::neg() { return new RealValue(-value); }

Value* RealValue::append(Value* v) {
  // The number is inserted at position 0 of a copy, so it comes before the array's items and the
  // operand stays unchanged: 1.5 with the array 2, 3 gives 1.5, 2, 3.
  if (v && v->type == 'R') {
    Value* copy = v->makeCopy();
    if (copy) {
      RealValue* first = new RealValue(value);
      copy->Insert(first, "", 0, false);
      first->release();
    }
    return copy;
  }
  if (v && v->type == 'r') {
    double items[2] = {value, static_cast<RealValue*>(v)->value};
    return newRarrayValue(items, 2);
  }
  return Value::append(v);
}

Value* RealValue::addAssign(Value* v, Interpreter*) {
  // A null operand leaves the number as it is and still counts as success, as in subAssign;
  // mulAssign and divAssign return null for it.
  if (!v) return this;
  double y;
  if (!realOperand(v, y)) return nullptr;
  value += y;
  return this;
}

Value* RealValue::subAssign(Value* v, Interpreter*) {
  if (!v) return this;
  double y;
  if (!realOperand(v, y)) return nullptr;
  value -= y;
  return this;
}

Value* RealValue::mulAssign(Value* v, Interpreter*) {
  double y;
  if (!realOperand(v, y)) return nullptr;
  value *= y;
  return this;
}

Value* RealValue::divAssign(Value* v, Interpreter*) {
  double y;
  if (!realOperand(v, y)) return nullptr;
  if (y == 0.0) return divisionByZero("division by zero\n");
  value /= y;
  return this;
}

// ---------------------------------------------------------------------------
// Comparisons

Value* RealValue::eq(Value* v) {
  double y;
  if (!realOperand(v, y)) return nullptr;
  // Equality allows the absolute tolerance, so 0.1 + 0.2 equals 0.3. The ordering operators
  // compare exactly, without it.
  return sharedLogical(realsEqual(value, y));
}

Value* RealValue::ls(Value* v) {
  double y;
  if (realOperand(v, y)) return sharedLogical(value < y);
  if (!v || v->type == 0) return nullptr;
  // A non-numeric operand is ordered by type weight, not content: a real weighs 3 and a string 5,
  // so a real is less than any string.
  return sharedLogical(getVTypeWeight(type) < getVTypeWeight(v->type));
}

Value* RealValue::gt(Value* v) {
  double y;
  if (realOperand(v, y)) return sharedLogical(value > y);
  if (!v || v->type == 0) return nullptr;
  return sharedLogical(getVTypeWeight(type) > getVTypeWeight(v->type));
}

// ---------------------------------------------------------------------------
// Conversions

Value* RealValue::asIntValue(Interpreter*) { return integerOfReal(value); }

Value* RealValue::asBigIntValue(Interpreter*) {
  int64_t n;
  // The result is a BigIntValue even when the number would fit 32 bits, unlike integerOfReal,
  // which leaves the choice to intOrBig.
  return roundsToInt64(value, n) ? new BigIntValue(n) : integerOverflow();
}
Value* RealValue::asRealValue(Interpreter*) { return new RealValue(value); }
Value* RealValue::asLogicalValue(Interpreter*) { return sharedLogical(value != 0.0); }

Value* RealValue::asIarrayValue(Interpreter*) {
  int32_t item;
  if (!roundsToInt32(value, item)) return integerOverflow();
  return newIarrayValue(&item, 1);
}

Value* RealValue::asRarrayValue(Interpreter*) { return newRarrayValue(&value, 1); }
Value* RealValue::asEmptyArray() { return newRarrayValue(nullptr, 0); }

Value* RealValue::asSarrayValue(Interpreter*) {
  KivString item = asString(nullptr, nullptr);
  return newSarrayValue(&item, 1);
}

Value* RealValue::asStringValue(Interpreter* in) {
  if (!in) return newStringValue(asString(nullptr, nullptr));
  ValueSession* session = valueSessionOf(in, false);
  // The session's format for reals applies only when an interpreter is given; a null format makes
  // asString use its default text.
  KivString format = session ? session->getClassFormat('r') : KivString::null;
  return newStringValue(asString(format.isNull() ? nullptr : format.c_str(), nullptr), in);
}

// ---------------------------------------------------------------------------
// Text, type information and packets

char const* RealValue::getTypePrefix() { return "#>r"; }
char const* RealValue::getDefName() { return "r_out"; }
char const* RealValue::getDefFileName() { return "real"; }
int RealValue::isBinWritable() { return 1; }
int RealValue::isTextWritable() { return 1; }
int RealValue::showExtraInList() { return 1; }
int RealValue::get_packet_size() { return 12; }

void RealValue::get_as_packet(char* out) {
  uint64_t bits;
  // Copying the bytes gives the bit pattern without breaking the aliasing rules, and putLE64 then
  // fixes the byte order. With the two 16-bit codes this fills the 12 bytes of get_packet_size.
  memcpy(&bits, &value, sizeof bits);
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE64(out + 4, bits);
}

bool RealValue::from_bin_packet(PacketReader& in) {
  in.skip(4);
  double x = in.f64();
  if (!in.ok()) return false;
  value = x;
  return true;
}

// ---------------------------------------------------------------------------
// FastRealValue

FastRealValue::FastRealValue(Interpreter* in, double x, unsigned int f) : RealValue(x, f), interpreter(in) {}
FastRealValue::FastRealValue(Interpreter* in, char const* text, unsigned int f)
    : RealValue(text, f), interpreter(in) {}

void* FastRealValue::operator new(size_t size, Interpreter* in) {
  void* p = in->allocFast(Interpreter::FAST_REAL, size);
  if (!p) throw EOutOfMemory();
  return p;
}

// This form matches the placement operator new and runs if a constructor throws; the one below
// serves an ordinary delete. Both return the block to the FAST_REAL pool that allocFast drew from.
void FastRealValue::operator delete(void* p, Interpreter*) { Interpreter::freeFast(p, Interpreter::FAST_REAL); }
void FastRealValue::operator delete(void* p) { Interpreter::freeFast(p, Interpreter::FAST_REAL); }

// Overrides the pooled copy of RealValue, so a copy of a fast real is again fast and tied to the
// same interpreter.
Value* FastRealValue::makeCopy() {
  FastRealValue* copy = new (interpreter) FastRealValue(interpreter, value);
  copy->attlist = copyAttList();
  return copy;
}

Value* FastRealValue::makeEmpty() { return new (interpreter) FastRealValue(interpreter, 0.0); }
