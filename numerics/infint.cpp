/*
 * Does arithmetic on integers of many digits and wraps them as script values. InfUInt keeps a
 * magnitude as base-65536 digits, lowest first, with no zero digit on top; zero has no digits, and
 * comparison and bitLength depend on this form. Its arithmetic copies the digits into vectors,
 * computes there and stores the result back, so an operand may be the object itself. InfInt adds a
 * sign. InfIntValue checks operands and sizes, works on a copy of its number and turns failures
 * into script errors.
 */
#include "numerics/infint.h"

#include <algorithm>

#include "objects/argaccess.h"
#include "session/results.h"
#include "foundation/kivio.h"
#include "util/ustream.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "arrays/stringvalues.h"

namespace {

const uint32_t DIGIT_BITS = 16;
const uint32_t DIGIT_MASK = 0xFFFF;
// Radix flags of a stream for upper-case hexadecimal.
const int HEX_UPPER_FLAGS = 0x0007;
// The decimal text is made four decimal digits at a time.
const int DECIMAL_CHUNK = 10000;

void trimTop(std::vector<uint32_t>& v) {
  while (!v.empty() && v.back() == 0) v.pop_back();
}

}  // namespace

// ---------------------------------------------------------------------------
// InfUInt

InfUInt::InfUInt(uint64_t v) {
  // 0x12345 becomes the digits 0x2345 and 0x1; for 0 the loop does not run and the list stays
  // empty.
  for (; v; v >>= DIGIT_BITS) digits.append(int(v & DIGIT_MASK));
}

std::vector<uint32_t> InfUInt::items() const {
  std::vector<uint32_t> out;
  out.reserve(digits.nof());
  for (ListArrayConstIteratorFtoL<int, 10> it(digits); it.ok(); it.next()) out.push_back(uint32_t(*it));
  return out;
}

// Stores v as it is, so the caller must have trimmed zero digits from the top and kept each digit
// within 16 bits.
void InfUInt::assign(const std::vector<uint32_t>& v) {
  digits = Digits(int(v.size()));
  size_t k = 0;
  for (ListArrayIteratorFtoL<int, 10> it(digits); it.ok(); it.next()) *it = int(v[k++]);
}

void InfUInt::killPrecedingZeros() {
  std::vector<uint32_t> v = items();
  size_t n = v.size();
  trimTop(v);
  if (v.size() != n) digits.shortenBy(int(n - v.size()));
}

uint32_t InfUInt::bitLength() const {
  std::vector<uint32_t> v = items();
  if (v.empty()) return 0;
  uint32_t top = v.back();
  uint32_t bits = 0;
  for (; top; top >>= 1) ++bits;
  // Only the top digit can be partly filled. 0x12345 has two digits with top digit 1, so the
  // result is 16 + 1 = 17.
  return uint32_t(v.size() - 1) * DIGIT_BITS + bits;
}

int InfUInt::compareWith(const InfUInt& o) const {
  // Without zero digits on top, the number with more digits is the larger one; the digits
  // themselves matter only at equal length.
  if (nofDigits() != o.nofDigits()) return nofDigits() < o.nofDigits() ? -1 : 1;
  std::vector<uint32_t> a = items(), b = o.items();
  for (size_t k = a.size(); k-- > 0;)
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  return 0;
}

InfUInt& InfUInt::operator+=(const InfUInt& o) {
  std::vector<uint32_t> a = items(), b = o.items();
  if (a.size() < b.size()) a.resize(b.size(), 0);
  uint32_t carry = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    // At most 0xFFFF + 0xFFFF + 1, so the carry is 0 or 1. Adding 1 to 0xFFFF gives digit 0 and
    // carry 1, which is appended after the loop as a new top digit.
    uint32_t s = a[k] + (k < b.size() ? b[k] : 0) + carry;
    a[k] = s & DIGIT_MASK;
    carry = s >> DIGIT_BITS;
    // Past the end of b with no carry, the remaining digits stay as they are.
    if (!carry && k >= b.size()) break;
  }
  if (carry) a.push_back(1);
  assign(a);
  return *this;
}

// The left side must not be the smaller one. Both throws come before assign, so a refused
// subtraction leaves the number unchanged.
InfUInt& InfUInt::operator-=(const InfUInt& o) {
  if (nofDigits() < o.nofDigits()) throw EInfIntRTError();
  std::vector<uint32_t> a = items(), b = o.items();
  uint32_t borrow = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    // Unsigned wrap-around marks a borrow: 0 - 1 is 0xFFFFFFFF, whose low half is the digit 0xFFFF
    // and whose bit 16 is the borrow.
    uint32_t d = a[k] - (k < b.size() ? b[k] : 0) - borrow;
    a[k] = d & DIGIT_MASK;
    borrow = (d >> DIGIT_BITS) & 1;
    if (!borrow && k >= b.size()) break;
  }
  if (borrow) throw EInfIntRTError();
  trimTop(a);
  assign(a);
  return *this;
}

InfUInt& InfUInt::operator*=(const InfUInt& o) {
  std::vector<uint32_t> a = items(), b = o.items();
  if (a.empty() || b.empty()) {
    assign({});
    return *this;
  }
  // Factors of p and q bits give a product of p + q - 1 or p + q bits, hence the extra 1: 4 times
  // 4 has 3 + 3 bits in its factors but 5 in 16.
  if (uint64_t(bitLength()) + o.bitLength() > INFINT_MAX_BITS + 1) throw EInfIntRTError();
  std::vector<uint32_t> r(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i) {
    uint32_t carry = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      // The largest case, 0xFFFF * 0xFFFF + 0xFFFF + 0xFFFF, is exactly 0xFFFFFFFF, so 32 bits
      // suffice.
      uint32_t t = a[i] * b[j] + r[i + j] + carry;  // < 2^32
      r[i + j] = t & DIGIT_MASK;
      carry = t >> DIGIT_BITS;
    }
    // The place just above this row is still zero, so the carry settles in one step and k stays
    // inside r.
    for (size_t k = i + b.size(); carry; ++k) {
      uint32_t t = r[k] + carry;
      r[k] = t & DIGIT_MASK;
      carry = t >> DIGIT_BITS;
    }
  }
  trimTop(r);
  assign(r);
  return *this;
}

// Subtracts the lowest n digits of b from those of a, counting missing digits as zero. That part
// of a must not be smaller than that part of b, or the final borrow throws.
InfUInt InfUInt::subtractLastDigits(const InfUInt& a, const InfUInt& b, int n) {
  std::vector<uint32_t> x = a.items(), y = b.items(), r(size_t(n), 0);
  uint32_t borrow = 0;
  for (size_t k = 0; k < r.size(); ++k) {
    uint32_t d = (k < x.size() ? x[k] : 0) - (k < y.size() ? y[k] : 0) - borrow;
    r[k] = d & DIGIT_MASK;
    borrow = (d >> DIGIT_BITS) & 1;
  }
  if (borrow) throw EInfIntRTError();
  trimTop(r);
  InfUInt out;
  out.assign(r);
  return out;
}

// Leaves the absolute difference in this object and returns the sign of the original one: 3 with 5
// becomes 2 and returns -1. InfInt builds addition of mixed signs on it.
int InfUInt::assignDeltaWith(const InfUInt& o) {
  if (nofDigits() < o.nofDigits()) {
    // The larger number is copied first, because this object is still needed as the one
    // subtracted.
    InfUInt d(o);
    d -= *this;
    *this = d;
    return -1;
  }
  if (nofDigits() > o.nofDigits()) {
    *this -= o;
    return 1;
  }
  std::vector<uint32_t> a = items(), b = o.items();
  size_t k = a.size();
  while (k > 0 && a[k - 1] == b[k - 1]) --k;
  if (k == 0) {
    assign({});
    return 0;
  }
  // Only the digits below the first difference take part.
  int n = int(k);
  if (a[k - 1] > b[k - 1]) {
    *this = subtractLastDigits(*this, o, n);
    return 1;
  }
  *this = subtractLastDigits(o, *this, n);
  return -1;
}

InfUInt& InfUInt::operator|=(const InfUInt& o) {
  std::vector<uint32_t> a = items(), b = o.items();
  if (a.size() < b.size()) a.resize(b.size(), 0);
  for (size_t k = 0; k < b.size(); ++k) a[k] |= b[k];
  // No trimming is needed: the top digit of the longer operand is not zero, and OR cannot clear
  // it.
  assign(a);
  return *this;
}

InfUInt& InfUInt::operator&=(const InfUInt& o) {
  std::vector<uint32_t> a = items(), b = o.items();
  if (a.size() > b.size()) a.resize(b.size());
  for (size_t k = 0; k < a.size(); ++k) a[k] &= b[k];
  // AND can clear digits at the top: 0x10000 & 0x20000 leaves two zero digits, which must go for
  // the result to count as zero.
  trimTop(a);
  assign(a);
  return *this;
}

InfUInt& InfUInt::operator<<=(uint32_t s) {
  // Zero has to leave here, or the whole-digit part of the shift would give it zero digits.
  if (isZero() || s == 0) return *this;
  if (uint64_t(bitLength()) + s > INFINT_MAX_BITS) throw EInfIntRTError();
  // A shift by 20 is one whole digit and 4 bits. 0x8001 becomes a zero digit, then 0x0010 with
  // carry 8, which is appended: 0x800100000.
  uint32_t d = s / DIGIT_BITS, r = s % DIGIT_BITS;
  std::vector<uint32_t> a = items();
  std::vector<uint32_t> out(d, 0);
  uint32_t carry = 0;
  for (uint32_t digit : a) {
    uint32_t t = (digit << r) | carry;
    out.push_back(t & DIGIT_MASK);
    carry = t >> DIGIT_BITS;
  }
  if (carry) out.push_back(carry);
  assign(out);
  return *this;
}

InfUInt& InfUInt::operator>>=(uint32_t s) {
  if (s == 0) return *this;
  std::vector<uint32_t> a = items();
  uint32_t d = s / DIGIT_BITS, r = s % DIGIT_BITS;
  if (d >= a.size()) {
    assign({});
    return *this;
  }
  std::vector<uint32_t> out(a.begin() + d, a.end());
  for (size_t k = 0; k < out.size(); ++k) {
    uint32_t high = k + 1 < out.size() ? out[k + 1] : 0;
    // Going upwards, out[k + 1] is still unshifted when it lends its low bits. With r = 0 it moves
    // up by 16 bits and the mask removes it.
    out[k] = ((out[k] >> r) | (high << (DIGIT_BITS - r))) & DIGIT_MASK;
  }
  trimTop(out);
  assign(out);
  return *this;
}

InfUInt& InfUInt::operator++() { return *this += InfUInt(1); }

// Zero stays zero, as there is no negative magnitude.
InfUInt& InfUInt::operator--() {
  if (!isZero()) *this -= InfUInt(1);
  return *this;
}

InfUInt& InfUInt::div(int den, int& rem) {
  if (den < 1 || den > INFINT_MAX_DIVISOR) throw EInfIntRTError();
  std::vector<uint32_t> a = items();
  uint32_t r = 0;
  for (size_t k = a.size(); k-- > 0;) {
    // Long division from the top digit. The remainder is below den, so with den up to 65536 the
    // value fits 32 bits and the quotient fits one digit. For 65537 / 10 the top digit leaves 1,
    // then 65537 gives 6553 and remainder 7.
    uint32_t cur = r * 65536u + a[k];
    a[k] = cur / uint32_t(den);
    r = cur % uint32_t(den);
  }
  rem = int(r);
  trimTop(a);
  assign(a);
  return *this;
}

// Gives the digits in base b, lowest first: 1234567 in base 10000 is 4567, 123. Zero gives an
// empty list. The base must be at least 2, because dividing by 1 would not bring the number to
// zero.
std::vector<int> InfUInt::changeBase(int b) const {
  std::vector<int> out;
  InfUInt n(*this);
  while (!n.isZero()) {
    int rem;
    n.div(b, rem);
    out.push_back(rem);
  }
  return out;
}

void InfUInt::printTo(UOStream* out, const char* separator) const {
  // The stream belongs to the caller, so its flags are put back after the hexadecimal digits.
  int saved = out->flags;
  out->flags = HEX_UPPER_FLAGS;
  out->write("[0x.");
  std::vector<uint32_t> a = items();
  for (size_t k = a.size(); k-- > 0;) {
    out->width = 0;
    out->write(int(a[k]));
    if (k > 0 && separator) out->write(separator);
  }
  out->flags = saved;
  out->write("]");
}

void InfUInt::printDecimalTo(UOStream* out) const {
  // changeBase yields no chunks for zero, so chunks.back() below would have nothing to read.
  if (isZero()) {
    out->write("0");
    return;
  }
  std::vector<int> chunks = changeBase(DECIMAL_CHUNK);
  KivString text;
  text.appendf(12, "%d", chunks.back());
  // Chunks under the top one need their leading zeros: 50042 splits into 42 and 5 and must print
  // as 5 followed by 0042.
  for (size_t k = chunks.size() - 1; k-- > 0;) text.appendf(12, "%04d", chunks[k]);
  out->write(text);
}

KivString InfUInt::toString(const char* separator) const {
  UOStrStream s;
  printTo(&s, separator);
  return s.str();
}

KivString InfUInt::toDecimalString() const {
  UOStrStream s;
  printDecimalTo(&s);
  return s.str();
}

// ---------------------------------------------------------------------------
// InfInt

InfInt::InfInt(int64_t v)
    : magnitude(v < 0 ? 0u - uint64_t(v) : uint64_t(v)), negative(v < 0) {}

int InfInt::compareWith(const InfInt& o) const {
  // Relies on zero not carrying a minus sign; otherwise two zeros could compare as different.
  if (negative != o.negative) return negative ? -1 : 1;
  int c = magnitude.compareWith(o.magnitude);
  return negative ? -c : c;
}

InfInt& InfInt::operator+=(const InfInt& o) {
  if (negative == o.negative) {
    magnitude += o.magnitude;
  } else {
    int r = magnitude.assignDeltaWith(o.magnitude);
    // The left sign survives if its magnitude was the larger one. For -3 + 5 the delta is 2 with r
    // = -1, so the result is positive; for 3 + -5 the same r makes it negative.
    negative = negative ? r >= 0 : r < 0;
  }
  normalizeSign();
  return *this;
}

InfInt& InfInt::operator-=(const InfInt& o) {
  // Negating a copy leaves o unchanged and turns the subtraction into an addition.
  InfInt m(o);
  m.changeSign();
  return *this += m;
}

InfInt& InfInt::operator*=(const InfInt& o) {
  // This step can throw; coming first, it leaves the sign unchanged when it does.
  magnitude *= o.magnitude;
  negative = negative != o.negative;
  normalizeSign();
  return *this;
}

// Works on magnitudes and keeps the left sign, unlike two's complement: -4 | 1 gives -5, and -6 &
// 3 gives -2.
InfInt& InfInt::operator|=(const InfInt& o) {
  magnitude |= o.magnitude;
  return *this;
}

InfInt& InfInt::operator&=(const InfInt& o) {
  magnitude &= o.magnitude;
  normalizeSign();
  return *this;
}

InfInt& InfInt::operator<<=(uint32_t s) {
  magnitude <<= s;
  return *this;
}

InfInt& InfInt::operator>>=(uint32_t s) {
  // The magnitude is shifted, so negative numbers round towards zero: -5 >> 1 is -2. A result of
  // zero, as from -1 >> 1, is why the sign is normalised next.
  magnitude >>= s;
  normalizeSign();
  return *this;
}

InfInt& InfInt::changeSign() {
  // Zero is left alone so that it does not turn negative.
  if (!isZero()) negative = !negative;
  return *this;
}

void InfInt::printTo(UOStream* out, const char* separator) const {
  if (negative) out->write("-");
  if (infinity) out->write("INF");
  else magnitude.printTo(out, separator);
}

void InfInt::printDecimalTo(UOStream* out) const {
  if (negative) out->write("-");
  if (infinity) out->write("INF");
  else magnitude.printDecimalTo(out);
}

KivString InfInt::toString(const char* separator) const {
  UOStrStream s;
  printTo(&s, separator);
  return s.str();
}

KivString InfInt::toDecimalString() const {
  UOStrStream s;
  printDecimalTo(&s);
  return s.str();
}

// ---------------------------------------------------------------------------
// InfIntValue

namespace {

const char* const INFINT_NAME = "infint";

bool isInfInt(Value* v) { return v && v->type == 'j'; }

// The operand as a number: an infint or an integer value.
bool operandOf(Value* v, InfInt& out) {
  if (isInfInt(v)) {
    out = *static_cast<InfIntValue*>(v)->number;
    return true;
  }
  if (isIntType(v)) {
    out = InfInt(int64Of(v));
    return true;
  }
  return false;
}

}  // namespace

InfIntValue::InfIntValue(int64_t v) : Value('j', VF_DEFAULT), number(new InfInt(v)) {}
// The value holds its own copy of the number, which the destructor deletes.
InfIntValue::InfIntValue(const InfInt& v) : Value('j', VF_DEFAULT), number(new InfInt(v)) {}
InfIntValue::~InfIntValue() { delete number; }

Value* InfIntValue::makeCopy() {
  auto* copy = new InfIntValue(*number);
  copy->attlist = copyAttList();
  return copy;
}

// A left shift or product beyond the size limit.
bool InfIntValue::tooLarge(Op op, Value* v, const InfInt& other) const {
  // Foresees the size checks of InfUInt, so that compute can report a memory error instead of the
  // argument error it makes of an exception. For a shift, v must already be known to be a
  // non-negative integer.
  uint64_t bits = number->magnitude.bitLength();
  if (op == SHL) return !number->isZero() && bits + uint64_t(int64Of(v)) > INFINT_MAX_BITS;
  if (op == MUL) return bits + other.magnitude.bitLength() > INFINT_MAX_BITS + 1;
  return false;
}

// Puts the result into r and leaves the value's own number alone, which lets the assigning
// operators fail without a change. On false an error has been raised.
bool InfIntValue::compute(Op op, Value* v, InfInt& r) {
  InfInt other;
  // A shift count must be a plain integer; an infint is refused here although the other operators
  // accept it.
  if (op == SHL || op == SHR) {
    if (!isIntType(v) || int64Of(v) < 0) {
      wrarer(INFINT_NAME);
      return false;
    }
  } else if (!operandOf(v, other)) {
    wrarer(INFINT_NAME);
    return false;
  }
  if (tooLarge(op, v, other)) {
    wrmemer(INFINT_NAME);
    return false;
  }
  r = *number;
  try {
    switch (op) {
      case ADD: r += other; break;
      case SUB: r -= other; break;
      case MUL: r *= other; break;
      case AND: r &= other; break;
      case OR: r |= other; break;
      // A zero number passes tooLarge with any count; the cast may cut that count, but shifting
      // zero changes nothing.
      case SHL: r <<= uint32_t(int64Of(v)); break;  // bounded by tooLarge
      // Without the cap, a count of 2^32 would be cut to 0 and leave the number unshifted.
      case SHR: r >>= uint32_t(std::min<int64_t>(int64Of(v), UINT32_MAX)); break;
    }
  } catch (EInfIntRTError const&) {
    wrarer(INFINT_NAME);
    return false;
  }
  return true;
}

// The plain operators return a new value, or null once compute has raised the error.
Value* InfIntValue::add(Value* v) {
  InfInt r;
  return compute(ADD, v, r) ? new InfIntValue(r) : nullptr;
}
Value* InfIntValue::sub(Value* v) {
  InfInt r;
  return compute(SUB, v, r) ? new InfIntValue(r) : nullptr;
}
Value* InfIntValue::mul(Value* v) {
  InfInt r;
  return compute(MUL, v, r) ? new InfIntValue(r) : nullptr;
}
Value* InfIntValue::bit_and(Value* v) {
  InfInt r;
  return compute(AND, v, r) ? new InfIntValue(r) : nullptr;
}
Value* InfIntValue::bit_or(Value* v) {
  InfInt r;
  return compute(OR, v, r) ? new InfIntValue(r) : nullptr;
}
Value* InfIntValue::shift_left(Value* v) {
  InfInt r;
  return compute(SHL, v, r) ? new InfIntValue(r) : nullptr;
}
Value* InfIntValue::shift_right(Value* v) {
  InfInt r;
  return compute(SHR, v, r) ? new InfIntValue(r) : nullptr;
}

// The assigning forms store the result only after compute succeeds, and return this same object
// rather than a new one.
Value* InfIntValue::addAssign(Value* v, Interpreter*) {
  InfInt r;
  if (!compute(ADD, v, r)) return nullptr;
  *number = r;
  return this;
}
Value* InfIntValue::subAssign(Value* v, Interpreter*) {
  InfInt r;
  if (!compute(SUB, v, r)) return nullptr;
  *number = r;
  return this;
}
Value* InfIntValue::mulAssign(Value* v, Interpreter*) {
  InfInt r;
  if (!compute(MUL, v, r)) return nullptr;
  *number = r;
  return this;
}
Value* InfIntValue::bit_andAssign(Value* v, Interpreter*) {
  InfInt r;
  if (!compute(AND, v, r)) return nullptr;
  *number = r;
  return this;
}
Value* InfIntValue::bit_orAssign(Value* v, Interpreter*) {
  InfInt r;
  if (!compute(OR, v, r)) return nullptr;
  *number = r;
  return this;
}

// Division is not supported: refused rather than leaving the value as it was.
Value* InfIntValue::divAssign(Value*, Interpreter*) { return wrarer(INFINT_NAME); }
// Nor is the bit-wise complement of a number without a fixed width.
Value* InfIntValue::bit_nnot() { return wrarer(INFINT_NAME); }

Value* InfIntValue::neg() {
  InfInt r(*number);
  return new InfIntValue(r.changeSign());
}

Value* InfIntValue::nnot() { return sharedLogical(number->isZero()); }

namespace {
enum { CMP_EQ, CMP_NEQ, CMP_GT, CMP_LS, CMP_GTE, CMP_LSE };

// Turns a three-way result c into the answer for one operator: c = -1 satisfies CMP_LS, CMP_LSE
// and CMP_NEQ.
bool holds(int op, int c) {
  switch (op) {
    case CMP_EQ: return c == 0;
    case CMP_NEQ: return c != 0;
    case CMP_GT: return c > 0;
    case CMP_LS: return c < 0;
    case CMP_GTE: return c >= 0;
    default: return c <= 0;
  }
}
}  // namespace

// Another infint compares by number; any other type by type weight, so an
// infint never equals an integer of the same number.
Value* InfIntValue::compare(Value* v, int op) {
  // With no value or one of type 0 there is nothing to compare, and the caller gets null rather
  // than a logical value.
  if (!v || v->type == 0) return nullptr;
  if (isInfInt(v)) return sharedLogical(holds(op, number->compareWith(*static_cast<InfIntValue*>(v)->number)));
  int mine = getVTypeWeight(type), other = getVTypeWeight(v->type);
  return sharedLogical(holds(op, mine < other ? -1 : mine > other ? 1 : 0));
}

Value* InfIntValue::eq(Value* v) { return compare(v, CMP_EQ); }
Value* InfIntValue::neq(Value* v) { return compare(v, CMP_NEQ); }
Value* InfIntValue::gt(Value* v) { return compare(v, CMP_GT); }
Value* InfIntValue::ls(Value* v) { return compare(v, CMP_LS); }
Value* InfIntValue::gte(Value* v) { return compare(v, CMP_GTE); }
Value* InfIntValue::lse(Value* v) { return compare(v, CMP_LSE); }

// The text is decimal, and the two string arguments have no effect on it.
KivString InfIntValue::asString(char const*, char const*) { return number->toDecimalString(); }
Value* InfIntValue::asStringValue(Interpreter*) { return new StringValue(number->toDecimalString()); }

// ---------------------------------------------------------------------------
// BigNumValue

BigNumValue::BigNumValue(long long, unsigned int flags) : Value('n', flags) {}
BigNumValue::BigNumValue(int, unsigned int flags) : Value('n', flags) {}
// A count of zero or less gets a zero-length array, which delete[] accepts; the bytes are not
// initialised.
BigNumValue::BigNumValue(int n, char size)
    : Value('n', VF_DEFAULT), numSize(size), count(n), buffer(new char[n > 0 ? n : 0]) {}
BigNumValue::~BigNumValue() { delete[] buffer; }

Value* BigNumValue::makeCopy() { return nullptr; }
Value* BigNumValue::eq(Value*) { return nullptr; }
Value* BigNumValue::gte(Value*) { return nullptr; }
Value* BigNumValue::lse(Value*) { return nullptr; }
Value* BigNumValue::ls(Value*) { return nullptr; }
Value* BigNumValue::gt(Value*) { return nullptr; }
Value* BigNumValue::add(Value*) { return nullptr; }
Value* BigNumValue::sub(Value*) { return nullptr; }
Value* BigNumValue::mul(Value*) { return nullptr; }
Value* BigNumValue::div(Value*) { return nullptr; }
Value* BigNumValue::shift_left(Value*) { return nullptr; }
Value* BigNumValue::shift_right(Value*) { return nullptr; }
int BigNumValue::get_packet_size() { return 0; }
void BigNumValue::get_as_packet(char*) {}
bool BigNumValue::from_bin_packet(PacketReader&) { return false; }
int BigNumValue::isBinWritable() { return 1; }

// ---------------------------------------------------------------------------

Value* fInfInt(int argc, Value** argv, Interpreter* in) {
  // The argument is read as a 64-bit integer, so larger numbers arise through the operators.
  int64_t num;
  if (!gefuar(0, argv, argc, in, "i", &num)) return wrarer("");
  return new InfIntValue(num);
}
