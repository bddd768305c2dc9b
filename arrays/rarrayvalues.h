// RarrayValue: the array of double-precision reals with null marks ('R'),
// the vector of the numeric library.
#ifndef KIV_ARRAYS_RARRAYVALUES_H
#define KIV_ARRAYS_RARRAYVALUES_H

#include <vector>

#include "arrays/typedarrayvalues.h"
#include "foundation/collect.h"

class StringArray;
template <class T>
class Vector;

class RarrayValue : public NumericArrayValue<RarrayValue, double, 'R', 'r'> {
 public:
  RarrayValue(Array<double>* adopted, KivBitSet* unused, unsigned int flags = VF_DEFAULT);
  RarrayValue(Array<int> const& values, KivBitSet* mask, unsigned int flags = VF_DEFAULT);
  RarrayValue(Array<double> const& values, KivBitSet* mask, unsigned int flags = VF_DEFAULT);
  RarrayValue(double const* values, int n, unsigned int flags = VF_DEFAULT);
  RarrayValue(double* buffer, int n, bool own, unsigned int flags = VF_DEFAULT);
  RarrayValue(StringArray const& texts, KivBitSet* mask, unsigned int flags = VF_DEFAULT);
  // n evenly spaced values from first to last.
  RarrayValue(int n, double first, double last, unsigned int flags = VF_DEFAULT);
  RarrayValue(int n, double fill, unsigned int flags = VF_DEFAULT);
  RarrayValue(Vector<double> const& v, unsigned int flags = VF_DEFAULT);

  Value* at(int position, Interpreter* in) override;
  using Value::at;
  Value* add(Value* v) override;
  Value* sub(Value* v) override;
  Value* mul(Value* v) override;
  Value* div(Value* v) override;
  Value* _mul(Value* v) override;
  Value* neg() override;
  char const* getTypePrefix() override;
  char const* getDefFileName() override;
  char const* getDefName() override;
  // One row holding the items; with a matrix, appendCol puts the items
  // before its columns (arrays/matrixvalues_convert.cpp).
  Value* asMatrixValue(Interpreter* in) override;
  Value* appendCol(Value* v, char const* name, char const* format) override;
  KivString asString(char const* format, char const* delimiter) override;  // in io/kivshow.cpp
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool flag) override;  // in io/kivread_arrays.cpp
  static constexpr int ItemBytes = int(sizeof(double));
  int compareKey(int i, Value* key) override;
  using NumericArrayValue::compareKey;
  void AbsItem(int i) override;

  // The array an arithmetic result goes into: this one when it has at most
  // one holder, else a copy.
  RarrayValue* target();
};

// As for integer arrays; null after a message for an empty alphabet.
Value* convertToString(RarrayValue* a, KivString const& alphabet);

// The items of two or three real arrays of one length (c may be none) at
// the positions where none of them holds a null: x, y and w point at n items
// each, the arrays' own storage when no item is null, else packed copies.
class PresentPairs {
 public:
  PresentPairs(RarrayValue* a, RarrayValue* b, RarrayValue* c);
  double const* x;
  double const* y;
  double const* w;
  int n;

 private:
  std::vector<double> kx, ky, kw;
};

#endif
