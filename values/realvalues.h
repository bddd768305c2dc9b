// Real values: one double, pooled; fast reals come from an interpreter's pool.
#ifndef KIV_VALUES_REALVALUES_H
#define KIV_VALUES_REALVALUES_H

#include <cmath>
#include <cstddef>

#include "values/values.h"

// Absolute tolerance of real equality: ten times 2 to the power -52.
const double REAL_EQ_TOLERANCE = 2.220446049250313e-15;

// Real equality: the tolerance is for finite numbers; an infinity equals
// itself only, not-a-number nothing.
inline bool realsEqual(double x, double y) { return x == y || std::fabs(x - y) <= REAL_EQ_TOLERANCE; }

// The order of two reals wherever items are sorted, searched, counted or
// made unique: -1, 0 or 1, the numbers reversed when reverse is set.
// Not-a-number is one value of its own, after every number in either
// direction.
inline int realOrder(double a, double b, bool reverse = false) {
  bool x = std::isnan(a), y = std::isnan(b);
  if (x || y) return int(x) - int(y);
  int c = a < b ? -1 : (a > b ? 1 : 0);
  return reverse ? -c : c;
}

class RealValue : public Value {
 public:
  double value;

  explicit RealValue(double x = 0.0, unsigned int flags = VF_DEFAULT);
  RealValue(char const* text, unsigned int flags = VF_DEFAULT);

  // Storage from the process-wide pool of real values.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);

  Value* makeCopy() override;
  Value* makeFastCopy(Interpreter* in) override;
  Value* makeEmpty() override;
  Value* asArray() override;
  Value* inc(Interpreter* in) override;

  Value* add(Value* v) override;
  Value* sub(Value* v) override;
  Value* mul(Value* v) override;
  Value* div(Value* v) override;
  Value* power(Value* v) override;
  Value* neg() override;
  Value* append(Value* v) override;
  Value* addAssign(Value* v, Interpreter* in) override;
  Value* subAssign(Value* v, Interpreter* in) override;
  Value* mulAssign(Value* v, Interpreter* in) override;
  Value* divAssign(Value* v, Interpreter* in) override;

  Value* eq(Value* v) override;
  Value* ls(Value* v) override;
  Value* gt(Value* v) override;

  Value* asIntValue(Interpreter* in) override;
  Value* asBigIntValue(Interpreter* in) override;
  Value* asRealValue(Interpreter* in) override;
  Value* asLogicalValue(Interpreter* in) override;
  Value* asIarrayValue(Interpreter* in) override;
  Value* asRarrayValue(Interpreter* in) override;
  Value* asEmptyArray() override;
  Value* asSarrayValue(Interpreter* in) override;
  Value* asStringValue(Interpreter* in) override;
  KivString asString(char const* format, char const* second) override;  // in io/kivshow.cpp

  char const* getTypePrefix() override;
  char const* getDefName() override;
  char const* getDefFileName() override;
  int isBinWritable() override;
  int isTextWritable() override;
  int showExtraInList() override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool flag) override;  // in io/kivread.cpp
};

class FastRealValue : public RealValue {
 public:
  Interpreter* interpreter;

  FastRealValue(Interpreter* in, double x, unsigned int flags = VF_DEFAULT);
  FastRealValue(Interpreter* in, char const* text, unsigned int flags = VF_DEFAULT);

  static void* operator new(size_t size, Interpreter* in);
  static void operator delete(void* p, Interpreter* in);
  static void operator delete(void* p);

  Value* makeCopy() override;
  Value* makeEmpty() override;
};

// A real or integer operand read as a double; false for other types.
bool realOperand(Value* v, double& out);

// x rounded half up as a 64-bit integer; false when it does not fit 64 bits
// (infinities and not-a-number included).
bool roundsToInt64(double x, int64_t& out);

// x rounded half up as a 32-bit integer; false when it does not fit.
bool roundsToInt32(double x, int32_t& out);

// x truncated toward zero as a 32-bit integer; false when it does not fit
// (not-a-number included).
bool truncatesToInt32(double x, int32_t& out);

// x rounded half up: an integer, or a big past 32 bits; past 64 bits
// "integer overflow" and null.
Value* integerOfReal(double x);

// base raised to every item of a real array or element of a matrix, in the
// value itself when it has at most one holder, else in its copy; null for
// other exponents. Defined in arrays/matrixvalues_convert.cpp: the arrays
// lie above the values.
Value* realPowerOf(double base, Value* exponent);

#endif
