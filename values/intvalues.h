// Integer values: 32-bit integers that grow into 64-bit big integers when a
// sum overflows, characters, count values and the pooled fast integers.
#ifndef KIV_VALUES_INTVALUES_H
#define KIV_VALUES_INTVALUES_H

#include <cstddef>
#include <cstdint>

#include "values/interpreterstate.h"
#include "values/values.h"

// Arithmetic, comparison, bit and conversion operations shared by the 32-bit
// and the 64-bit integers. Wrapping arithmetic is done on unsigned types.
template <class T>
class BaseIntValue : public Value {
 public:
  T value;

  BaseIntValue(T value, unsigned int flags, VType type) : Value(type, flags), value(value) {}

  Value* add(Value* v) override;
  Value* sub(Value* v) override;
  Value* mul(Value* v) override;
  Value* div(Value* v) override;
  Value* power(Value* v) override;
  Value* land(Value* v) override;
  Value* lor(Value* v) override;
  Value* bit_and(Value* v) override;
  Value* bit_or(Value* v) override;
  Value* shift_left(Value* v) override;
  Value* shift_right(Value* v) override;
  Value* match(Value* v) override;
  Value* eq(Value* v) override;
  Value* ls(Value* v) override;
  Value* gt(Value* v) override;
  Value* lse(Value* v) override;
  Value* gte(Value* v) override;

  Value* neg() override;
  Value* bit_nnot() override;
  Value* nnot() override;
  Value* addAssign(Value* v, Interpreter* in) override;
  Value* subAssign(Value* v, Interpreter* in) override;
  Value* mulAssign(Value* v, Interpreter* in) override;
  Value* divAssign(Value* v, Interpreter* in) override;
  Value* inc(Interpreter* in) override;

  Value* asLogicalValue(Interpreter* in) override;
  Value* asIntValue(Interpreter* in) override;
  Value* asBigIntValue(Interpreter* in) override;
  Value* asRealValue(Interpreter* in) override;
  Value* asStringValue(Interpreter* in) override;
  Value* asIarrayValue(Interpreter* in) override;
  Value* asRarrayValue(Interpreter* in) override;
  Value* asSarrayValue(Interpreter* in) override;
  Value* asLarrayValue(Interpreter* in) override;
  KivString asString(char const* format, char const* second) override;
  char const* getDefName() override;
  char const* getDefFileName() override;
  char const* getTypePrefix() override;

 private:
  Value* compareWith(Value* v, int op);
  Value* inPlace(int op, int64_t y);
};

class IntValue : public BaseIntValue<int32_t> {
 public:
  IntValue(int32_t value = 0, unsigned int flags = VF_DEFAULT, VType type = 'i')
      : BaseIntValue<int32_t>(value, flags, type) {}
  IntValue(char const* text, unsigned int flags = VF_DEFAULT, VType type = 'i');

  // Storage from the process-wide pool of integer values.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);

  Value* makeCopy() override;
  Value* makeFastCopy(Interpreter* in) override;
  Value* makeEmpty() override;
  Value* asArray() override;
  Value* asEmptyArray() override;
  Value* append(Value* v) override;
  Value* ForEach(Value* function, Interpreter* in) override;
  int isBinWritable() override;
  int isTextWritable() override;
  int showExtraInList() override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool flag) override;  // in io/kivread.cpp
};

// Integer of subtype 'h': a character code 0..255 that behaves as text.
class CharValue : public IntValue {
 public:
  explicit CharValue(int32_t code = 0, unsigned int flags = VF_DEFAULT);

  Value* add(Value* v) override;
  Value* sub(Value* v) override;
  Value* shift_left(Value* v) override;
  Value* shift_right(Value* v) override;
  Value* eq(Value* v) override;
  Value* ls(Value* v) override;
  Value* gt(Value* v) override;
  Value* lse(Value* v) override;
  Value* gte(Value* v) override;
  KivString asString(char const* format, char const* second) override;
  void print() override;
  int show(char const* name, char const* format, char const* separator, bool header) override;
  Value* asStringValue(Interpreter* in) override;
  Value* makeCopy() override;
  Value* makeFastCopy(Interpreter* in) override;
  Value* makeEmpty() override;
  int showExtraInList() override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;

 private:
  Value* compareText(Value* v, int op);
};

// Integer of subtype 300: the count value of end-relative positions.
class NofIntValue : public IntValue {
 public:
  explicit NofIntValue(int32_t value = 2147483647, unsigned int flags = VF_DEFAULT);
  Value* add(Value* v) override;
  Value* sub(Value* v) override;
};

// Integer whose block comes from an interpreter's pool and returns there.
// Final and inline throughout, so that making and destroying one is a
// free-list pop and push.
class FastIntValue final : public IntValue {
 public:
  Interpreter* interpreter;

  FastIntValue(Interpreter* in, int32_t value, unsigned int flags = VF_DEFAULT)
      : IntValue(value, flags), interpreter(in) {}

  static void* operator new(size_t size, Interpreter* in) {
    void* p = in->allocFast(Interpreter::FAST_INT, size);
    if (!p) throw EOutOfMemory();
    return p;
  }
  static void operator delete(void* p, Interpreter*) { Interpreter::freeFast(p, Interpreter::FAST_INT); }
  static void operator delete(void* p) { Interpreter::freeFast(p, Interpreter::FAST_INT); }

  Value* makeCopy() override;
  Value* makeEmpty() override;
};

class BigIntValue : public BaseIntValue<int64_t> {
 public:
  explicit BigIntValue(int64_t value = 0, unsigned int flags = VF_DEFAULT);
  BigIntValue(char const* text, unsigned int flags);

  Value* makeCopy() override;
  Value* makeEmpty() override;
  Value* asArrayValue(Interpreter* in, VType want) override;
  KivString asString(char const* format, char const* second) override;
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool flag) override;  // in io/kivread.cpp
  int isBinWritable() override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
};

// Reading integer operands: a big integer is 'i' with subtype 'e'; every
// other 'i' value is read as 32 bits.
inline bool isIntType(Value* v) { return v && v->type == 'i'; }
inline bool isBigInt(Value* v) { return v && v->type == 'i' && v->subtype == ST_BIGINT; }
int32_t int32Of(Value* v);  // 32-bit payload (low word of a big)
int64_t int64Of(Value* v);  // 64-bit payload (32-bit ones sign-extended)
// The payload when it fits 32 bits; else reports "integer overflow", false.
bool int32Checked(Value* v, int32_t& out);
// A position: the payload when it fits 32 bits; a big integer past that is
// the position of no item and is refused with "index N out of range", false.
bool positionChecked(Value* v, int32_t& out);

// Wrapping 32-bit arithmetic without signed overflow.
inline int32_t wrapAdd(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t wrapSub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t wrapMul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline int64_t wrapAdd64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a + (uint64_t)b); }
inline int64_t wrapSub64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a - (uint64_t)b); }
inline int64_t wrapMul64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a * (uint64_t)b); }
// Quotient truncated toward 0; the most negative value divided by -1 stays itself.
inline int32_t truncDiv(int32_t a, int32_t b) { return (b == -1) ? wrapSub(0, a) : a / b; }
inline int64_t truncDiv64(int64_t a, int64_t b) { return (b == -1) ? wrapSub64(0, a) : a / b; }

// The sum of two 32-bit integers: an integer, or a big when it overflows.
Value* addInt32(int32_t a, int32_t b);
// An exact 64-bit result: an integer when it fits 32 bits, else a big.
Value* intOrBig(int64_t n);
// Reports "integer overflow" (a 64-bit result that does not fit); null.
Value* integerOverflow();

#endif
