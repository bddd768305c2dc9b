// RarrayValue: the array of double-precision reals with null marks ('R'),
// the vector of the numeric library.
#ifndef KIV_ARRAYS_RARRAYVALUES_H
#define KIV_ARRAYS_RARRAYVALUES_H

#include "arrays/indexvalues.h"
#include "foundation/collect.h"

class StringArray;
template <class T>
class Vector;

class RarrayValue : public OrdinaryArrayValue {
 public:
  Array<double>* items;  // owned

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
  ~RarrayValue() override;

  int count() const { return items->count; }
  double item(int i) const { return items->items[i]; }

  Value* makeCopy() override;
  Value* makeEmpty() override;
  VType getType(int level) override;
  int size(int dim, int index) override;
  Value* at(int position, Interpreter* in) override;
  using Value::at;
  int set_at(int position, Value* v) override;
  using Value::set_at;
  Value* At(Value* index, Interpreter* in) override;
  using Value::At;
  int compare(int i, int j, int reverse, int number, int icase) override;
  void swap(int i, int j, int viaTable, BaseArrayValue* other) override;
  int Insert(Value* v, char const* name, int position, bool flag) override;
  int Delete(int start, int count, int viaTable) override;
  Value* add(Value* v) override;
  Value* sub(Value* v) override;
  Value* mul(Value* v) override;
  Value* div(Value* v) override;
  Value* append(Value* v) override;
  Value* _mul(Value* v) override;
  Value* neg() override;
  Value* appendAssign(Value* v, bool flag, Interpreter* in) override;
  char const* getTypePrefix() override;
  char const* getDefFileName() override;
  char const* getDefName() override;
  Value* asIarrayValue(Interpreter* in) override;
  Value* asRarrayValue(Interpreter* in) override;
  Value* asSarrayValue(Interpreter* in) override;
  // One row holding the items; with a matrix, appendCol puts the items
  // before its columns (arrays/matrixvalues_convert.cpp).
  Value* asMatrixValue(Interpreter* in) override;
  Value* appendCol(Value* v, char const* name, char const* format) override;
  KivString asString(char const* format, char const* delimiter) override;  // in io/kivshow.cpp
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool flag) override;  // in io/kivread_arrays.cpp
  int isBinWritable() override;
  int isTextWritable() override;
  void appendNull() override;
  static constexpr int ItemBytes = int(sizeof(double));
  int itemBytes() const override { return ItemBytes; }
  int InsertFrom(BaseArrayValue* source, int position, int at) override;
  int UpdateFrom(int position, BaseArrayValue* source, int sourcePosition, OperatorFunction op) override;
  int compareKey(int i, Value* key) override;
  int compareKey(int i, BaseArrayValue* other, int j) override;
  void AbsItem(int i) override;
  KivString itemAsString(int index, char const* format, RWStyle style) override;

  // Square root of the sum of the items' squares, as a new real value.
  Value* euclidLength();
  // 1-based position of the first item equal to x, or 0.
  int index(double x);

  // The array an arithmetic result goes into: this one when it has at most
  // one holder, else a copy.
  RarrayValue* target();

 private:
  template <class A>
  friend int typedInsertFrom(A* a, A* src, int k, int position);
  template <class A, class T>
  friend void typedInsertAll(A* a, A* src, int position);
  void insertRaw(int position, double value, bool null);
};

// As for integer arrays; null after a message for an empty alphabet.
Value* convertToString(RarrayValue* a, KivString const& alphabet);

#endif
