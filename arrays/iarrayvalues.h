// IarrayValue: the array of 32-bit integers with null marks ('I'), also the
// list of positions that indexing takes.
#ifndef KIV_ARRAYS_IARRAYVALUES_H
#define KIV_ARRAYS_IARRAYVALUES_H

#include <cstdint>

#include "arrays/typedarrayvalues.h"
#include "foundation/collect.h"

class StringArray;
template <class T>
class Vector;

class IarrayValue : public NumericArrayValue<IarrayValue, int, 'I', 'i'> {
 public:
  bool exclude;  // set by a unary minus before an index list

  IarrayValue(int const* values, int n, unsigned int flags = VF_DEFAULT);
  IarrayValue(int* buffer, int n, bool own, unsigned int flags = VF_DEFAULT);
  IarrayValue(Array<int>* adopted, KivBitSet* unused, unsigned int flags = VF_DEFAULT);
  IarrayValue(Array<int>& values, KivBitSet* mask, unsigned int flags = VF_DEFAULT);
  IarrayValue(Array<double>& values, KivBitSet* mask, unsigned int flags = VF_DEFAULT);
  IarrayValue(StringArray& texts, KivBitSet* mask, unsigned int flags = VF_DEFAULT);
  IarrayValue(int n, int fill, unsigned int flags = VF_DEFAULT);
  IarrayValue(Vector<int> const& v, int offset, unsigned int flags = VF_DEFAULT);

  Value* at(int position, Interpreter* in) override;
  using Value::at;
  Value* add(Value* v) override;
  Value* sub(Value* v) override;
  Value* mul(Value* v) override;
  Value* div(Value* v) override;
  Value* match(Value* v) override;
  Value* neg() override;
  Value* addAssign(Value* v, Interpreter* in) override;
  Value* subAssign(Value* v, Interpreter* in) override;
  Value* mulAssign(Value* v, Interpreter* in) override;
  Value* divAssign(Value* v, Interpreter* in) override;
  char const* getTypePrefix() override;
  char const* getDefFileName() override;
  char const* getDefName() override;
  Value* asLarrayValue(Interpreter* in) override;
  Value* asMatrixValue(Interpreter* in) override;  // in matrixvalues_convert.cpp
  KivString asString(char const* format, char const* delimiter) override;  // in io/kivshow.cpp
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool flag) override;  // in io/kivread_arrays.cpp
  static constexpr int ItemBytes = int(sizeof(int32_t));
  int compareKey(int i, Value* key) override;
  using NumericArrayValue::compareKey;
  void AbsItem(int i) override;
  int32_t const* positionItems(int& count, bool& exclude) override;

  // Appends from..to (counting down to 1 when to < from); nothing for to 0.
  void make_count(int from, int to);

  // The array an arithmetic result goes into: this one when it has at most
  // one holder, else (mayUseRight) the right integer array when it has at
  // most one, else a copy of this one.
  IarrayValue* target(Value* right, bool mayUseRight);
};

// One character of alphabet per item, the items scaled from the smallest to
// the largest onto the alphabet; null after a message for an empty alphabet.
Value* convertToString(IarrayValue* a, KivString const& alphabet);
// Reals and texts (a value or a typed array of them) do not go into
// integers in place: integer items refuse them, as an integer variable
// does, rather than round a real or read back the number a text made of
// an item begins with.
bool notWholeNumbers(Value* v);

#endif
