// Arbitrary-precision integers: InfUInt (unsigned, 16-bit digits in a list
// array, least significant first) and InfInt (signed), the script value
// `infint` and the placeholder value of type 'n'.
#ifndef KIV_NUMERICS_INFINT_H
#define KIV_NUMERICS_INFINT_H

#include <cstdint>
#include <vector>

#include "foundation/kivstring.h"
#include "foundation/exceptions.h"
#include "util/ulist.h"
#include "values/values.h"

class UOStream;

// The largest number of bits a shifted number may have.
const uint32_t INFINT_MAX_BITS = 16777216;
// The divisors that div() takes: r * 65536 + digit must fit in 32 bits.
const int INFINT_MAX_DIVISOR = 32768;

class InfUInt {
 public:
  typedef ListArray<int, 10> Digits;
  Digits digits;  // 0..65535 each; no zero digit at the most significant end

  InfUInt(uint64_t v = 0);

  int nofDigits() const { return digits.nof(); }
  bool isZero() const { return digits.nof() == 0; }
  uint32_t bitLength() const;
  int compareWith(const InfUInt& o) const;

  InfUInt& operator+=(const InfUInt& o);
  InfUInt& operator-=(const InfUInt& o);
  InfUInt& operator*=(const InfUInt& o);
  // |this - o|; 1, 0 or -1 as this was larger, equal or smaller.
  int assignDeltaWith(const InfUInt& o);
  // The lowest n digits of a minus those of b.
  static InfUInt subtractLastDigits(const InfUInt& a, const InfUInt& b, int n);
  InfUInt& operator|=(const InfUInt& o);
  InfUInt& operator&=(const InfUInt& o);
  InfUInt& operator<<=(uint32_t s);
  InfUInt& operator>>=(uint32_t s);
  InfUInt& operator++();
  InfUInt& operator--();
  // Divides by den (1..32768) in place; rem gets the remainder.
  InfUInt& div(int den, int& rem);
  // The digits in base b, least significant first.
  std::vector<int> changeBase(int b) const;
  void killPrecedingZeros();

  void printTo(UOStream* out, const char* separator) const;
  void printDecimalTo(UOStream* out) const;
  KivString toString(const char* separator) const;
  KivString toDecimalString() const;

  std::vector<uint32_t> items() const;
  void assign(const std::vector<uint32_t>& v);
};

class InfInt {
 public:
  InfUInt magnitude;
  bool infinity = false;
  bool negative = false;

  InfInt(int64_t v = 0);
  InfInt(const InfUInt& m, bool neg) : magnitude(m), negative(neg && !m.isZero()) {}

  bool isZero() const { return magnitude.isZero(); }
  int compareWith(const InfInt& o) const;

  InfInt& operator+=(const InfInt& o);
  InfInt& operator-=(const InfInt& o);
  InfInt& operator*=(const InfInt& o);
  InfInt& operator|=(const InfInt& o);
  InfInt& operator&=(const InfInt& o);
  InfInt& operator<<=(uint32_t s);
  InfInt& operator>>=(uint32_t s);
  InfInt& changeSign();

  bool operator==(const InfInt& o) const { return compareWith(o) == 0; }
  bool operator!=(const InfInt& o) const { return compareWith(o) != 0; }
  bool operator<(const InfInt& o) const { return compareWith(o) < 0; }
  bool operator<=(const InfInt& o) const { return compareWith(o) <= 0; }
  bool operator>(const InfInt& o) const { return compareWith(o) > 0; }
  bool operator>=(const InfInt& o) const { return compareWith(o) >= 0; }

  void printTo(UOStream* out, const char* separator) const;
  void printDecimalTo(UOStream* out) const;
  KivString toString(const char* separator) const;
  KivString toDecimalString() const;

 private:
  void normalizeSign() {
    if (magnitude.isZero()) negative = false;
  }
};

// The script value `infint` (type 'j').
class InfIntValue : public Value {
 public:
  InfInt* number;

  explicit InfIntValue(int64_t v);
  explicit InfIntValue(const InfInt& v);
  ~InfIntValue() override;

  Value* makeCopy() override;
  Value* eq(Value* v) override;
  Value* neq(Value* v) override;
  Value* gte(Value* v) override;
  Value* lse(Value* v) override;
  Value* ls(Value* v) override;
  Value* gt(Value* v) override;
  Value* add(Value* v) override;
  Value* sub(Value* v) override;
  Value* mul(Value* v) override;
  Value* shift_left(Value* v) override;
  Value* shift_right(Value* v) override;
  Value* bit_and(Value* v) override;
  Value* bit_or(Value* v) override;
  Value* neg() override;
  Value* nnot() override;
  Value* bit_nnot() override;
  Value* addAssign(Value* v, Interpreter* in) override;
  Value* subAssign(Value* v, Interpreter* in) override;
  Value* mulAssign(Value* v, Interpreter* in) override;
  Value* divAssign(Value* v, Interpreter* in) override;
  Value* bit_andAssign(Value* v, Interpreter* in) override;
  Value* bit_orAssign(Value* v, Interpreter* in) override;
  KivString asString(char const* format, char const* second) override;
  Value* asStringValue(Interpreter* in) override;

 private:
  enum Op { ADD, SUB, MUL, AND, OR, SHL, SHR };
  // this op v into r; false after reporting.
  bool compute(Op op, Value* v, InfInt& r);
  bool tooLarge(Op op, Value* v, const InfInt& other) const;
  Value* compare(Value* v, int op);
};

// A value of type 'n' that nothing creates; every operation is empty.
class BigNumValue : public Value {
 public:
  char numSize = 0;
  int count = 0;
  char* buffer = nullptr;

  BigNumValue(long long v, unsigned int flags);
  BigNumValue(int v, unsigned int flags);
  BigNumValue(int n, char size);
  ~BigNumValue() override;

  Value* makeCopy() override;
  Value* eq(Value* v) override;
  Value* gte(Value* v) override;
  Value* lse(Value* v) override;
  Value* ls(Value* v) override;
  Value* gt(Value* v) override;
  Value* add(Value* v) override;
  Value* sub(Value* v) override;
  Value* mul(Value* v) override;
  Value* div(Value* v) override;
  Value* shift_left(Value* v) override;
  Value* shift_right(Value* v) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  int isBinWritable() override;
};

class Interpreter;
// The constructor of `infint`: "i_num".
Value* fInfInt(int argc, Value** argv, Interpreter* in);

#endif
