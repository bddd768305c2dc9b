// IarrayValue: the array of 32-bit integers with null marks ('I'), also the
// list of positions that indexing takes.
#ifndef KIV_ARRAYS_IARRAYVALUES_H
#define KIV_ARRAYS_IARRAYVALUES_H

#include <cstdint>

#include "arrays/indexvalues.h"
#include "foundation/collect.h"

class StringArray;
template <class T>
class Vector;

class IarrayValue : public OrdinaryArrayValue {
 public:
  Array<int>* items;  // owned
  bool exclude;       // set by a unary minus before an index list

  IarrayValue(int const* values, int n, unsigned int flags = VF_DEFAULT);
  IarrayValue(int* buffer, int n, bool own, unsigned int flags = VF_DEFAULT);
  IarrayValue(Array<int>* adopted, KivBitSet* unused, unsigned int flags = VF_DEFAULT);
  IarrayValue(Array<int>& values, KivBitSet* mask, unsigned int flags = VF_DEFAULT);
  IarrayValue(Array<double>& values, KivBitSet* mask, unsigned int flags = VF_DEFAULT);
  IarrayValue(StringArray& texts, KivBitSet* mask, unsigned int flags = VF_DEFAULT);
  IarrayValue(int n, int fill, unsigned int flags = VF_DEFAULT);
  IarrayValue(Vector<int> const& v, int offset, unsigned int flags = VF_DEFAULT);
  ~IarrayValue() override;

  int count() const { return items->count; }
  int item(int i) const { return items->items[i]; }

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
  // Square root of the sum of the items' squares (each square a 32-bit
  // product), as a new real value.
  Value* euclidLength();
  int Insert(Value* v, char const* name, int position, bool flag) override;
  int Delete(int start, int count, int viaTable) override;
  Value* add(Value* v) override;
  Value* sub(Value* v) override;
  Value* mul(Value* v) override;
  Value* div(Value* v) override;
  Value* append(Value* v) override;
  Value* match(Value* v) override;
  Value* neg() override;
  Value* addAssign(Value* v, Interpreter* in) override;
  Value* appendAssign(Value* v, bool flag, Interpreter* in) override;
  char const* getTypePrefix() override;
  char const* getDefFileName() override;
  char const* getDefName() override;
  Value* asIarrayValue(Interpreter* in) override;
  Value* asRarrayValue(Interpreter* in) override;
  Value* asSarrayValue(Interpreter* in) override;
  Value* asLarrayValue(Interpreter* in) override;
  KivString asString(char const* format, char const* delimiter) override;  // in io/kivshow.cpp
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool flag) override;  // in io/kivread_arrays.cpp
  int isBinWritable() override;
  int isTextWritable() override;
  void appendNull() override;
  static constexpr int ItemBytes = int(sizeof(int32_t));
  int itemBytes() const override { return ItemBytes; }
  int InsertFrom(BaseArrayValue* source, int position, int at) override;
  int UpdateFrom(int position, BaseArrayValue* source, int sourcePosition, OperatorFunction op) override;
  int compareKey(int i, Value* key) override;
  int compareKey(int i, BaseArrayValue* other, int j) override;
  void AbsItem(int i) override;
  KivString itemAsString(int index, char const* format, RWStyle style) override;
  int32_t const* positionItems(int& count, bool& exclude) override;

  // 1-based position of the first item equal to v, or 0.
  int index(int v);
  // Appends from..to (counting down to 1 when to < from); nothing for to 0.
  void make_count(int from, int to);

  // The array an arithmetic result goes into: this one when it has at most
  // one holder, else (mayUseRight) the right integer array when it has at
  // most one, else a copy of this one.
  IarrayValue* target(Value* right, bool mayUseRight);

 private:
  template <class A>
  friend int typedInsertFrom(A* a, A* src, int k, int position);
  template <class A, class T>
  friend void typedInsertAll(A* a, A* src, int position);
  void insertRaw(int position, int value, bool null);
};

// One character of alphabet per item, the items scaled from the smallest to
// the largest onto the alphabet; null after a message for an empty alphabet.
Value* convertToString(IarrayValue* a, KivString const& alphabet);

#endif
