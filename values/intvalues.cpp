/*
 * Implements integer values with a 32-bit or a 64-bit payload, plus characters and count values as
 * variants of the 32-bit form. One template carries the operators for both widths: each looks at
 * the operand's type, reads it through int32Of or int64Of once it is known to be an integer, and
 * computes so that overflow either widens the result or is reported. A null result means a failure
 * or an operand type the operator does not take. The in-place operators may return a different
 * object from the one they were called on, so their result has to be used.
 */
#include "values/intvalues.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>

#include "foundation/errorcount.h"
#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "foundation/misc.h"
#include "foundation/memmanager.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/packets.h"
#include "values/realvalues.h"

// ---------------------------------------------------------------------------
// Operand readers

int32_t int32Of(Value* v) {
  // Keeps the low 32 bits of a 64-bit payload, so 4294967301 reads as 5; int32Checked is for
  // places where that loss matters. v must already be known to be an integer, since the casts test
  // nothing.
  if (isBigInt(v)) return (int32_t)(uint32_t)(uint64_t) static_cast<BigIntValue*>(v)->value;
  return static_cast<IntValue*>(v)->value;
}

int64_t int64Of(Value* v) {
  if (isBigInt(v)) return static_cast<BigIntValue*>(v)->value;
  return static_cast<IntValue*>(v)->value;
}

// On failure out keeps its earlier content and the overflow has already been reported, so the
// caller only has to return.
bool int32Checked(Value* v, int32_t& out) {
  int64_t n = int64Of(v);
  if (n < INT32_MIN || n > INT32_MAX) {
    reportIntegerOverflow();
    return false;
  }
  out = (int32_t)n;
  return true;
}

bool positionChecked(Value* v, int32_t& out) {
  int64_t p = int64Of(v);
  if (p < INT32_MIN || p > INT32_MAX) {
    kiv_wrer("index %lld out of range\n", static_cast<long long>(p));
    return false;
  }
  out = (int32_t)p;
  return true;
}

Value* addInt32(int32_t a, int32_t b) {
  int32_t s;
  // 2147483647 + 1 overflows 32 bits and is added again in 64, giving a BigIntValue of 2147483648;
  // two 32-bit operands cannot overflow there.
  if (__builtin_add_overflow(a, b, &s)) return new BigIntValue((int64_t)a + (int64_t)b);
  return new IntValue(s);
}

Value* intOrBig(int64_t n) {
  if (n >= INT32_MIN && n <= INT32_MAX) return new IntValue((int32_t)n);
  return new BigIntValue(n);
}

Value* integerOverflow() {
  reportIntegerOverflow();
  return nullptr;
}

namespace {

bool isLogical(Value* v) { return v && v->type == 'l'; }
bool isReal(Value* v) { return v && v->type == 'r'; }
bool isString(Value* v) { return v && v->type == 's'; }
double realOf(Value* v) { return static_cast<RealValue*>(v)->value; }

// v's text repeated n times, empty for n below 1; a count past 32 bits is
// refused; an interrupted repeat gives nothing.
Value* repeatedText(Value* v, int64_t n) {
  if (n > INT32_MAX) return integerOverflow();
  KivString text = v->asString(nullptr, nullptr).repeat(n < 1 ? 0 : (int)n);
  return text.isNull() ? nullptr : newStringValue(text);
}
int32_t bitsOf(Value* v) { return static_cast<LogicalValue*>(v)->value; }

Value* divisionByZero(char const* message) {
  kiv_wrer(message);
  return nullptr;
}

enum CompareOp { CMP_LS, CMP_GT, CMP_LSE, CMP_GTE };

template <class N>
bool compareNumbers(N a, N b, int op) {
  switch (op) {
    case CMP_LS: return a < b;
    case CMP_GT: return a > b;
    case CMP_LSE: return a <= b;
    default: return a >= b;
  }
}

// The exact 64-bit result of a 64-bit operation, or "integer overflow".
enum ArithOp { AR_ADD, AR_SUB, AR_MUL };

bool exact64(ArithOp op, int64_t a, int64_t b, int64_t& out) {
  switch (op) {
    case AR_ADD: return !__builtin_add_overflow(a, b, &out);
    case AR_SUB: return !__builtin_sub_overflow(a, b, &out);
    default: return !__builtin_mul_overflow(a, b, &out);
  }
}

// The result stays 64 bits wide even when 32 would hold it: a big 5 minus 4 is a big 1. intOrBig
// is the helper that narrows.
Value* bigResult(ArithOp op, int64_t a, int64_t b) {
  int64_t n;
  if (!exact64(op, a, b, n)) return integerOverflow();
  return new BigIntValue(n);
}

// x ** n for n >= 1, exact in 64 bits; false when it overflows.
bool intPower(int64_t x, int64_t n, int64_t& out) {
  // Squares x while halving n, and multiplies r wherever the low bit of n is set. For 3 ** 5: r =
  // 3, x = 9, then x = 81, then r = 3 * 81 = 243.
  int64_t r = 1;
  for (;;) {
    if ((n & 1) && __builtin_mul_overflow(r, x, &r)) return false;
    n >>= 1;
    // Leaves before the next squaring, which the result would not use: 4294967296 ** 1 fits,
    // though the square of that base does not.
    if (!n) break;
    if (__builtin_mul_overflow(x, x, &x)) return false;
  }
  out = r;
  return true;
}

// Shifts in 64 bits. A negative count, or a left shift that loses a bit
// (the result passes 64 bits), has no result; a right shift by 64 or more
// leaves the sign alone.
bool shiftLeft64(int64_t x, int64_t count, int64_t& out) {
  if (count < 0) return false;
  // Zero stays zero for any count from 0 up, so it is answered before counts of 64 or more are
  // refused.
  if (x == 0 || count == 0) {
    out = x;
    return true;
  }
  if (count >= 64) return false;
  // Shifted as unsigned to keep clear of signed overflow, then shifted back to see whether bits
  // were lost: 1 << 63 comes back as -1 and is refused, while -1 << 63 comes back as -1 and
  // stands.
  int64_t r = (int64_t)((uint64_t)x << count);
  if ((r >> count) != x) return false;
  out = r;
  return true;
}

bool shiftRight64(int64_t x, int64_t count, int64_t& out) {
  if (count < 0) return false;
  // The language leaves shifts by 64 or more undefined, so the count stops at 63: -8 then gives -1
  // and 8 gives 0.
  out = x >> std::min<int64_t>(count, 63);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// BaseIntValue: the 32-bit form and the 64-bit form differ where the payload
// type decides; `Wide` is true for the 64-bit one.

template <class T>
Value* BaseIntValue<T>::add(Value* v) {
  // A real operand makes the result real, a string makes it text (5 + "ab" is "5ab"), and a 64-bit
  // integer on either side makes it 64 bits wide. Only two 32-bit integers reach addInt32, which
  // widens when it must. Other types give null.
  constexpr bool Wide = sizeof(T) == 8;
  if (isReal(v)) return new RealValue((double)value + realOf(v));
  if (isString(v)) {
    KivString text = Wide ? itoa((long long)value) : itoa((int)value);
    return newStringValue(text + v->asString(nullptr, nullptr));
  }
  if (!isIntType(v)) return nullptr;
  if (Wide || isBigInt(v)) return bigResult(AR_ADD, value, int64Of(v));
  return addInt32((int32_t)value, int32Of(v));
}

template <class T>
Value* BaseIntValue<T>::sub(Value* v) {
  constexpr bool Wide = sizeof(T) == 8;
  if (isReal(v)) return new RealValue((double)value - realOf(v));
  if (!isIntType(v)) return nullptr;
  if (Wide || isBigInt(v)) return bigResult(AR_SUB, value, int64Of(v));
  return intOrBig((int64_t)value - int32Of(v));
}

template <class T>
Value* BaseIntValue<T>::mul(Value* v) {
  constexpr bool Wide = sizeof(T) == 8;
  if (isReal(v)) return new RealValue((double)value * realOf(v));
  if (isString(v)) return repeatedText(v, value);
  if (!isIntType(v)) return nullptr;
  if (Wide || isBigInt(v)) return bigResult(AR_MUL, value, int64Of(v));
  // The product of two 32-bit numbers fits 64 bits in every case, so no overflow test is needed
  // here.
  return intOrBig((int64_t)value * int32Of(v));
}

template <class T>
Value* BaseIntValue<T>::div(Value* v) {
  constexpr bool Wide = sizeof(T) == 8;
  if (isReal(v)) {
    if (realOf(v) == 0.0) return divisionByZero("Division by zero\n");
    return new RealValue((double)value / realOf(v));
  }
  if (!isIntType(v)) return nullptr;
  if (Wide || isBigInt(v)) {
    int64_t d = int64Of(v);
    if (d == 0) return divisionByZero("Division by zero\n");
    // The least 64-bit integer divided by -1 is the one quotient that does not fit, and the
    // division itself would be undefined in C++.
    if (d == -1 && value == INT64_MIN) return integerOverflow();
    return new BigIntValue(value / d);
  }
  int32_t d = int32Of(v);
  if (d == 0) return divisionByZero("Division by zero\n");
  // The fraction is dropped towards zero, so -7 / 2 is -3. Dividing in 64 bits lets -2147483648 /
  // -1 come back as a BigIntValue.
  return intOrBig((int64_t)value / d);
}

template <class T>
Value* BaseIntValue<T>::power(Value* v) {
  double base = (double)value;
  if (isReal(v)) return new RealValue(pow(base, realOf(v)));
  if (!isIntType(v)) return nullptr;
  int64_t exponent = int64Of(v);
  // An exponent of 0 or below gives a real: 2 ** -1 is 0.5 and 2 ** 0 is 1.0. This also keeps
  // intPower to the exponents from 1 up that it needs.
  if (exponent <= 0) return new RealValue(pow(base, (double)exponent));
  int64_t n;
  if (!intPower(value, exponent, n)) return integerOverflow();
  // Narrowed when it fits, so even a 64-bit base can give a plain IntValue: a big 3 ** 2 is an
  // IntValue of 9.
  return intOrBig(n);
}

template <class T>
Value* BaseIntValue<T>::land(Value* v) {
  // The operand decides the kind of answer: a logical gives a logical, an integer gives the
  // integer 1 or 0.
  if (isLogical(v)) return sharedLogical(value != 0 && bitsOf(v) != 0);
  if (!isIntType(v)) return nullptr;
  return new IntValue(value != 0 && int64Of(v) != 0 ? 1 : 0);
}

template <class T>
Value* BaseIntValue<T>::lor(Value* v) {
  if (isLogical(v)) return sharedLogical(value != 0 || bitsOf(v) != 0);
  if (!isIntType(v)) return Value::lor(v);
  return new IntValue(value != 0 || int64Of(v) != 0 ? 1 : 0);
}

template <class T>
Value* BaseIntValue<T>::bit_and(Value* v) {
  constexpr bool Wide = sizeof(T) == 8;
  if (isLogical(v)) {
    if (Wide) return new BigIntValue((int64_t)value & (int64_t)bitsOf(v));
    return new IntValue((int32_t)value & bitsOf(v));
  }
  if (!isIntType(v)) return nullptr;
  if (Wide || isBigInt(v)) return new BigIntValue((int64_t)value & int64Of(v));
  return new IntValue((int32_t)value & int32Of(v));
}

template <class T>
Value* BaseIntValue<T>::bit_or(Value* v) {
  constexpr bool Wide = sizeof(T) == 8;
  if (isLogical(v)) {
    if (Wide) return new BigIntValue((int64_t)value | (int64_t)bitsOf(v));
    return new IntValue((int32_t)value | bitsOf(v));
  }
  if (!isIntType(v)) return nullptr;
  if (Wide || isBigInt(v)) return new BigIntValue((int64_t)value | int64Of(v));
  return new IntValue((int32_t)value | int32Of(v));
}

template <class T>
Value* BaseIntValue<T>::shift_left(Value* v) {
  constexpr bool Wide = sizeof(T) == 8;
  if (!isIntType(v)) return nullptr;
  int64_t r;
  if (!shiftLeft64(value, int64Of(v), r)) return integerOverflow();
  // A 32-bit value grows instead of losing bits: 1 << 40 gives a BigIntValue of 1099511627776. A
  // 64-bit value keeps its width even for a small result.
  return Wide ? new BigIntValue(r) : intOrBig(r);
}

template <class T>
Value* BaseIntValue<T>::shift_right(Value* v) {
  constexpr bool Wide = sizeof(T) == 8;
  if (!isIntType(v)) return nullptr;
  int64_t r;
  if (!shiftRight64(value, int64Of(v), r)) return integerOverflow();
  return Wide ? new BigIntValue(r) : intOrBig(r);
}

template <class T>
Value* BaseIntValue<T>::match(Value* v) {
  // True when every bit set in this value is also set in v: 5 match 7 holds, since 5 & 7 is 5, but
  // 5 & 6 is 4, so 5 match 6 fails. A value of 0 matches any integer.
  constexpr bool Wide = sizeof(T) == 8;
  if (!isIntType(v)) return nullptr;
  if (Wide || isBigInt(v)) {
    int64_t x = value;
    return sharedLogical((x & int64Of(v)) == x);
  }
  int32_t x = (int32_t)value;
  return sharedLogical((x & int32Of(v)) == x);
}

template <class T>
Value* BaseIntValue<T>::eq(Value* v) {
  constexpr bool Wide = sizeof(T) == 8;
  // Integers beyond 2 to the 53rd can lose their low digits as doubles, so 9007199254740993 is
  // compared as 9007199254740992.
  if (isReal(v)) return sharedLogical(realsEqual((double)value, realOf(v)));
  if (!isIntType(v)) return nullptr;
  if (Wide || isBigInt(v)) return sharedLogical((int64_t)value == int64Of(v));
  return sharedLogical((int32_t)value == int32Of(v));
}

template <class T>
Value* BaseIntValue<T>::compareWith(Value* v, int op) {
  constexpr bool Wide = sizeof(T) == 8;
  if (isReal(v)) return sharedLogical(compareNumbers((double)value, realOf(v), op));
  if (!isIntType(v)) return nullptr;
  if (Wide || isBigInt(v)) return sharedLogical(compareNumbers<int64_t>(value, int64Of(v), op));
  return sharedLogical(compareNumbers<int32_t>((int32_t)value, int32Of(v), op));
}

template <class T>
Value* BaseIntValue<T>::ls(Value* v) { return compareWith(v, CMP_LS); }
template <class T>
Value* BaseIntValue<T>::gt(Value* v) { return compareWith(v, CMP_GT); }
template <class T>
Value* BaseIntValue<T>::lse(Value* v) { return compareWith(v, CMP_LSE); }
template <class T>
Value* BaseIntValue<T>::gte(Value* v) { return compareWith(v, CMP_GTE); }

template <class T>
Value* BaseIntValue<T>::neg() {
  // Computed as 0 - value so that the least 64-bit integer is reported as overflow; the least
  // 32-bit one, -2147483648, becomes a BigIntValue instead.
  if (sizeof(T) == 8) return bigResult(AR_SUB, 0, value);
  return intOrBig(-(int64_t)value);
}

template <class T>
Value* BaseIntValue<T>::bit_nnot() {
  if (sizeof(T) == 8) return new BigIntValue(~(int64_t)value);
  return new IntValue(~(int32_t)value);
}

template <class T>
Value* BaseIntValue<T>::nnot() { return sharedLogical(value == 0); }

// In place while the exact result fits the payload; a 32-bit value whose
// result does not fit gives a new big instead (its holder takes it), a 64-bit
// one reports "integer overflow".
template <class T>
Value* BaseIntValue<T>::inPlace(int op, int64_t y) {
  int64_t n;
  // op arrives as int because ArithOp is local to this source, and it must be one of that enum's
  // constants. The exact result is settled before value is touched, so a failure leaves the object
  // as it was.
  if (!exact64((ArithOp)op, value, y, n)) return integerOverflow();
  // 2147483647 plus 1 goes this way: the object keeps 2147483647 and a new value carries
  // 2147483648, so callers must go on with the returned pointer.
  if (sizeof(T) == 4 && (n < INT32_MIN || n > INT32_MAX)) return new BigIntValue(n);
  value = (T)n;
  return this;
}

template <class T>
Value* BaseIntValue<T>::addAssign(Value* v, Interpreter*) {
  if (!isIntType(v)) return nullptr;
  return inPlace(AR_ADD, int64Of(v));
}

template <class T>
Value* BaseIntValue<T>::subAssign(Value* v, Interpreter*) {
  if (!isIntType(v)) return nullptr;
  return inPlace(AR_SUB, int64Of(v));
}

template <class T>
Value* BaseIntValue<T>::mulAssign(Value* v, Interpreter*) {
  if (!isIntType(v)) return nullptr;
  return inPlace(AR_MUL, int64Of(v));
}

template <class T>
Value* BaseIntValue<T>::divAssign(Value* v, Interpreter*) {
  if (!isIntType(v)) return nullptr;
  int64_t d = int64Of(v);
  if (d == 0) return divisionByZero("division by zero\n");
  // Division by -1 is the one case where the quotient can outgrow the payload, so it goes through
  // the checked product: -2147483648 gives a BigIntValue, the least 64-bit integer an error.
  if (d == -1) return inPlace(AR_MUL, -1);
  int64_t q = (int64_t)value / d;
  value = (T)q;  // |q| <= |value|: it fits
  return this;
}

template <class T>
Value* BaseIntValue<T>::inc(Interpreter*) { return inPlace(AR_ADD, 1); }

template <class T>
Value* BaseIntValue<T>::asLogicalValue(Interpreter*) { return sharedLogical(value != 0); }

template <class T>
Value* BaseIntValue<T>::asIntValue(Interpreter*) {
  if (sizeof(T) == 8) return new BigIntValue(value);
  return new IntValue((int32_t)value);
}

template <class T>
Value* BaseIntValue<T>::asBigIntValue(Interpreter* in) { return asIntValue(in); }

template <class T>
Value* BaseIntValue<T>::asRealValue(Interpreter*) { return new RealValue((double)value); }

template <class T>
Value* BaseIntValue<T>::asStringValue(Interpreter*) { return newStringValue(asString(nullptr, nullptr)); }

template <class T>
Value* BaseIntValue<T>::asIarrayValue(Interpreter*) {
  // The array built here has 32-bit items, so a wider value is refused; BigIntValue::asArrayValue
  // puts it into an array of values instead.
  if ((int64_t)value < INT32_MIN || (int64_t)value > INT32_MAX) return integerOverflow();
  int32_t item = (int32_t)value;
  return newIarrayValue(&item, 1);
}

template <class T>
Value* BaseIntValue<T>::asRarrayValue(Interpreter*) {
  double item = (double)value;
  return newRarrayValue(&item, 1);
}

template <class T>
Value* BaseIntValue<T>::asSarrayValue(Interpreter*) {
  KivString item = asString(nullptr, nullptr);
  return newSarrayValue(&item, 1);
}

template <class T>
Value* BaseIntValue<T>::asLarrayValue(Interpreter*) { return typedNull('L'); }

template <class T>
KivString BaseIntValue<T>::asString(char const* format, char const*) {
  if (sizeof(T) == 8) return i64toa((long long)value, format);
  if (format && *format) return itoa((int)value, format);
  return itoa((int)value);
}

template <class T>
char const* BaseIntValue<T>::getDefName() { return "i_out"; }
template <class T>
char const* BaseIntValue<T>::getDefFileName() { return "integer"; }
template <class T>
char const* BaseIntValue<T>::getTypePrefix() { return "#>i"; }

// The member definitions stand in this source and not in a header, so both widths have to be
// instantiated here for other sources to link.
template class BaseIntValue<int32_t>;
template class BaseIntValue<int64_t>;

// ---------------------------------------------------------------------------
// IntValue

namespace {

// The process-wide pool of integer values, made on first use and kept for
// the life of the process. Blocks keep the value's own alignment: a stride
// of its size, not of the platform's largest alignment.
MemoryManager& intList() {
  static MemoryManager* pool = new MemoryManager(1000, int(sizeof(IntValue)), int(alignof(IntValue)));
  return *pool;
}

// Digits of `base` from `text`, wrapping in 32 bits; stops at the first
// character that is not one.
uint32_t readDigits(char const* text, int base) {
  uint32_t n = 0;
  for (;; ++text) {
    int c = (unsigned char)*text;
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    n = n * (uint32_t)base + (uint32_t)d;
  }
  return n;
}

int32_t parseIntText(char const* text) {
  if (!text || !*text) return 0;
  // An x as the second character selects base 16, so 0x1F gives 31. In a one-character text this
  // reads the terminator, which is why the empty text is turned away first.
  if (text[1] == 'x') return (int32_t)readDigits(text + 2, 16);
  while (isspace((unsigned char)*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t n = readDigits(text, 10);
  // Negated as unsigned, where wrapping is defined, so the text -2147483648 comes out right.
  return (int32_t)(negative ? 0u - n : n);
}

}  // namespace

static_assert(sizeof(CharValue) == sizeof(IntValue), "characters share the integer pool");
static_assert(sizeof(NofIntValue) == sizeof(IntValue), "count values share the integer pool");
static_assert(alignof(CharValue) <= alignof(IntValue) && alignof(NofIntValue) <= alignof(IntValue) &&
                  alignof(LogicalValue) <= alignof(IntValue),
              "the integer pool's blocks are aligned for IntValue only");

IntValue::IntValue(char const* text, unsigned int f, VType t) : BaseIntValue<int32_t>(parseIntText(text), f, t) {}

void* IntValue::operator new(size_t size) {
  // Derived classes of the same size share these blocks, which the assertions above guard.
  // operator delete has to repeat this size test.
  void* p = (size <= sizeof(IntValue)) ? intList().getmem() : ::operator new(size);
  if (!p) throw EOutOfMemory();
  return p;
}

void IntValue::operator delete(void* p, size_t size) {
  if (size <= sizeof(IntValue)) intList().freemem(p);
  else ::operator delete(p);
}

Value* IntValue::makeCopy() {
  IntValue* copy = new IntValue(value);
  copy->attlist = copyAttList();
  return copy;
}

Value* IntValue::makeFastCopy(Interpreter* in) {
  if (!in) return makeCopy();
  FastIntValue* copy = new (in) FastIntValue(in, value);
  copy->attlist = copyAttList();
  return copy;
}

Value* IntValue::makeEmpty() { return new IntValue(0); }
Value* IntValue::asArray() { return newIarrayValue(&value, 1); }
Value* IntValue::asEmptyArray() { return newIarrayValue(nullptr, 0); }

Value* IntValue::append(Value* v) {
  if (v && v->type == 'I') {
    // v is copied so that the operand stays as it was, and this value goes in front: 1 appended
    // with [2, 3] gives [1, 2, 3].
    Value* copy = v->makeCopy();
    if (copy) {
      IntValue* first = new IntValue(value);
      copy->Insert(first, "", 0, false);
      first->release();
    }
    return copy;
  }
  if (isIntType(v)) {
    int32_t items[2] = {value, 0};
    if (!int32Checked(v, items[1])) return nullptr;
    return newIarrayValue(items, 2);
  }
  return Value::append(v);
}

// Runs `function` value times and gathers the results into an array of the
// first result's kind.
Value* IntValue::ForEach(Value* function, Interpreter* in) {
  if (value < 0) {
    kiv_wrer("Unable to make negative number of iterations\n");
    return nullptr;
  }
  Value* args[Interpreter::MAX_CALL_ARGS] = {};  // room for the defaults a built-in's matching appends
  // The first run stands before the loop because its result decides the kind of array. It takes
  // place for a value of 0 too; its item is then removed, which leaves an empty array of that
  // kind.
  Value* first = function->run(0, args, in);
  if (!first) return nullptr;
  Value* array = first->asArrayValue(nullptr, 0);
  releaseValue(first);
  if (!array) return nullptr;
  if (value <= 0) {
    array->Delete(0, 1, 1);
    return array;
  }
  for (int32_t i = 1; i < value; ++i) {
    Value* r = function->run(0, args, in);
    if (!r) {
      array->release();
      return nullptr;
    }
    // Results of type 0 are left out, so the array can have fewer items than there were runs.
    if (r->type != 0) array->Insert(r, "", -1, false);
    releaseValue(r);
  }
  return array;
}

int IntValue::isBinWritable() { return 1; }
int IntValue::isTextWritable() { return 1; }
int IntValue::showExtraInList() { return 1; }
int IntValue::get_packet_size() { return 8; }

// Two bytes each for type and subtype, then four for the value: 8 in all, the size that
// get_packet_size announces.
void IntValue::get_as_packet(char* out) {
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE32(out + 4, (uint32_t)value);
}

bool IntValue::from_bin_packet(PacketReader& in) {
  // Steps over the type and subtype. The value is assigned only after a complete read, so a short
  // packet changes nothing.
  in.skip(4);
  int32_t v = in.i32();
  if (!in.ok()) return false;
  value = v;
  return true;
}

// ---------------------------------------------------------------------------
// CharValue

CharValue::CharValue(int32_t code, unsigned int f) : IntValue(code & 255, f) { subtype = ST_CHAR; }

namespace {

bool isChar(Value* v) { return isIntType(v) && v->subtype == ST_CHAR; }

// The first byte of a string operand (0 for an empty text).
char firstByte(Value* v) { return v->asString(nullptr, nullptr)[0]; }

}  // namespace

Value* CharValue::add(Value* v) {
  // Strings and characters are tested before integers, because a character is itself of integer
  // type. Two characters join into a text of two, while a character plus a number is another
  // character, cut to a byte: 200 + 100 gives 44.
  if (isString(v)) return newStringValue(KivString((char)value) + v->asString(nullptr, nullptr));
  if (isChar(v)) return newStringValue(KivString((char)value) + (char)int32Of(v));
  if (isIntType(v)) return new CharValue(wrapAdd(value, int32Of(v)) & 255);
  return IntValue::add(v);
}

Value* CharValue::sub(Value* v) {
  if (isIntType(v)) return new CharValue(wrapSub(value, int32Of(v)) & 255);
  kiv_wrer("Invalid type of arg\n");
  return nullptr;
}

// A character shifts as a byte: the bits shifted out of it are gone.
Value* CharValue::shift_left(Value* v) {
  if (!isIntType(v)) return nullptr;
  int64_t count = int64Of(v);
  if (count < 0) return integerOverflow();
  // Counts of 8 or more push out the whole byte and are answered without shifting, which also
  // keeps the shift count valid for an int. 129 << 1 is 258, cut to 2.
  return new CharValue(count >= 8 ? 0 : (value << count) & 255);
}

Value* CharValue::shift_right(Value* v) {
  if (!isIntType(v)) return nullptr;
  int64_t count = int64Of(v);
  if (count < 0) return integerOverflow();
  return new CharValue(count >= 8 ? 0 : value >> count);
}

Value* CharValue::eq(Value* v) {
  if (isString(v)) return sharedLogical(firstByte(v) == (char)value);
  return IntValue::eq(v);
}

Value* CharValue::compareText(Value* v, int op) {
  return sharedLogical(compareNumbers<int32_t>(value, (signed char)firstByte(v), op));
}

Value* CharValue::ls(Value* v) { return isString(v) ? compareText(v, CMP_LS) : IntValue::ls(v); }
Value* CharValue::gt(Value* v) { return isString(v) ? compareText(v, CMP_GT) : IntValue::gt(v); }
Value* CharValue::lse(Value* v) { return isString(v) ? compareText(v, CMP_LSE) : IntValue::lse(v); }
Value* CharValue::gte(Value* v) { return isString(v) ? compareText(v, CMP_GTE) : IntValue::gte(v); }

KivString CharValue::asString(char const*, char const*) { return KivString((char)value); }

void CharValue::print() {
  char c = (char)value;
  kivout.write(&c, 1);
}

int CharValue::show(char const*, char const*, char const*, bool) {
  print();
  return 1;
}

Value* CharValue::asStringValue(Interpreter*) { return newStringValue(asString(nullptr, nullptr)); }

Value* CharValue::makeCopy() {
  CharValue* copy = new CharValue(value);
  copy->attlist = copyAttList();
  return copy;
}

// The version in IntValue would give a FastIntValue, which turns into digits as text and not into
// the character.
Value* CharValue::makeFastCopy(Interpreter*) { return makeCopy(); }
Value* CharValue::makeEmpty() { return new CharValue(0); }
int CharValue::showExtraInList() { return 1; }
int CharValue::get_packet_size() { return 5; }

void CharValue::get_as_packet(char* out) {
  putLE16(out, type);
  putLE16(out + 2, subtype);
  out[4] = (char)(value & 255);
}

bool CharValue::from_bin_packet(PacketReader& in) {
  in.skip(4);
  uint8_t code = in.u8();
  if (!in.ok()) return false;
  value = code;
  return true;
}

// ---------------------------------------------------------------------------
// NofIntValue

NofIntValue::NofIntValue(int32_t v, unsigned int f) : IntValue(v, f) { subtype = ST_NOFINT; }

// The count plus v keeps the subtype: only count values are end-relative
// positions.
Value* NofIntValue::add(Value* v) {
  if (!isIntType(v)) return nullptr;
  // The result is built from v and the constant; the count's own value is not read. Of a 64-bit v
  // the low 32 bits are used.
  return new NofIntValue(int32Of(v) | 0x40000000);
}

Value* NofIntValue::sub(Value* v) {
  if (!isIntType(v)) return nullptr;
  // Gives a plain integer without the count subtype: subtracting 3 yields -3, whatever value this
  // object holds.
  return new IntValue(wrapSub(0, int32Of(v)));
}

// ---------------------------------------------------------------------------
// FastIntValue

Value* FastIntValue::makeCopy() {
  FastIntValue* copy = new (interpreter) FastIntValue(interpreter, value);
  copy->attlist = copyAttList();
  return copy;
}

Value* FastIntValue::makeEmpty() { return new (interpreter) FastIntValue(interpreter, 0); }

// ---------------------------------------------------------------------------
// BigIntValue

BigIntValue::BigIntValue(int64_t v, unsigned int f) : BaseIntValue<int64_t>(v, f, 'i') { subtype = ST_BIGINT; }

BigIntValue::BigIntValue(char const* text, unsigned int f) : BaseIntValue<int64_t>(atoi64(text), f, 'i') {
  // Type 'i' is shared with the 32-bit integers, so this subtype is what sets the 64-bit payload
  // apart.
  subtype = ST_BIGINT;
}

Value* BigIntValue::makeCopy() {
  BigIntValue* copy = new BigIntValue(value);
  copy->attlist = copyAttList();
  return copy;
}

Value* BigIntValue::makeEmpty() { return new BigIntValue((int64_t)0); }

// Past 32 bits the value is the one item of an array of values: an integer
// array has no room for it.
Value* BigIntValue::asArrayValue(Interpreter* in, VType want) {
  // The path below is for a value outside 32 bits that is wanted as an integer array or with no
  // kind named (0); other cases go to the base class.
  if ((want != 0 && want != 'i') || (value >= INT32_MIN && value <= INT32_MAX)) return Value::asArrayValue(in, want);
  Value* array = newArrayOfValues('i');
  if (!array) return nullptr;
  // Held across Insert and released after it, so that the item stays alive throughout the call.
  Value* item = (new BigIntValue(value))->incRef();
  array->Insert(item, "", -1, false);
  item->release();
  return array;
}

KivString BigIntValue::asString(char const* format, char const*) { return i64toa((long long)value, format); }
int BigIntValue::isBinWritable() { return 1; }
int BigIntValue::get_packet_size() { return 12; }

void BigIntValue::get_as_packet(char* out) {
  // The head matches the 32-bit packet, but eight bytes of value follow, which makes 12.
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE64(out + 4, (uint64_t)value);
}

bool BigIntValue::from_bin_packet(PacketReader& in) {
  in.skip(4);
  int64_t v = in.i64();
  if (!in.ok()) return false;
  value = v;
  return true;
}
