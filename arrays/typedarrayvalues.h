// The bodies the typed arrays share over their class A, its type code and
// its item's type code. TypedArrayValue serves the integer, real and string
// arrays: A gives count(), item(i), store() (its item container) and
// ItemBytes. NumericArrayValue adds what the integer and real arrays share
// and holds their items. The member bodies are in arrays/typedarrayvalues.cpp,
// made there for each class; count() and item() stay inline.
#ifndef KIV_ARRAYS_TYPEDARRAYVALUES_H
#define KIV_ARRAYS_TYPEDARRAYVALUES_H

#include "arrays/indexvalues.h"
#include "foundation/collect.h"

template <class A, VType Code, VType ItemCode>
class TypedArrayValue : public OrdinaryArrayValue {
 public:
  explicit TypedArrayValue(unsigned int flags);

  Value* makeCopy() override;
  VType getType(int level) override;
  void swap(int i, int j, int viaTable, BaseArrayValue* other) override;
  int Delete(int start, int count, int viaTable) override;
  int InsertFrom(BaseArrayValue* source, int position, int at) override;
  Value* append(Value* v) override;
  int itemBytes() const override;

 private:
  A* self() { return static_cast<A*>(this); }
};

template <class A, class T, VType Code, VType ItemCode>
class NumericArrayValue : public TypedArrayValue<A, Code, ItemCode> {
 public:
  Array<T>* items;  // owned

  NumericArrayValue(Array<T>* items, unsigned int flags);
  ~NumericArrayValue() override;

  int count() const { return items->count; }
  T item(int i) const { return items->items[i]; }
  Array<T>* store() const { return items; }

  Value* makeEmpty() override;
  int size(int dim, int index) override;
  int set_at(int position, Value* v) override;
  using Value::set_at;
  Value* At(Value* index, Interpreter* in) override;
  using Value::At;
  int compare(int i, int j, int reverse, int number, int icase) override;
  int Insert(Value* v, char const* name, int position, bool flag) override;
  void appendNull() override;
  int UpdateFrom(int position, BaseArrayValue* source, int sourcePosition, OperatorFunction op) override;
  int compareKey(int i, BaseArrayValue* other, int j) override;
  using OrdinaryArrayValue::compareKey;
  Value* appendAssign(Value* v, bool flag, Interpreter* in) override;
  Value* asIarrayValue(Interpreter* in) override;
  Value* asRarrayValue(Interpreter* in) override;
  Value* asSarrayValue(Interpreter* in) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  KivString itemAsString(int index, char const* format, RWStyle style) override;

  // Square root of the sum of the items' squares, as a new real value.
  Value* length() override;
  // 1-based position of the first item equal to x, or 0.
  int index(T x);
  // Whether any item is null.
  bool hasNulls() const { return this->nullMask && !this->nullMask->is_clear(); }
  // Stores the zero item at every null position, so that what an
  // operation computed there keeps nothing of any value.
  void clearNullItems() {
    if (hasNulls())
      for (int k = 0; k < count(); k++)
        if (this->isNull(k)) items->items[k] = T();
  }
  // The number of items that are not null.
  int presentCount() {
    if (!hasNulls()) return count();
    int n = 0;
    for (int k = 0; k < count(); k++) n += !this->isNull(k);
    return n;
  }
  // The items that are not null, in order, and their count n: the array's
  // own storage when no item is null, else the copy made into kept.
  T const* presentItems(std::vector<T>& kept, int& n) {
    n = count();
    if (!hasNulls()) return items->items;
    kept.clear();
    for (int k = 0; k < count(); k++)
      if (!this->isNull(k)) kept.push_back(items->items[k]);
    n = int(kept.size());
    return kept.data();
  }

 protected:
  // Room for n items, none in use: the builder fills them.
  static Array<T>* sizedItems(int n);
  // n items the builder sets, or no storage for a negative n.
  static Array<T>* countedItems(int n);
  // A copy of n values (none for a negative n).
  static Array<T>* copiedItems(T const* values, int n);
  // The buffer itself as the items, owned with own.
  static Array<T>* bufferItems(T* buffer, int n, bool own);

  void insertRaw(int position, T value, bool null);
  template <class B>
  friend int typedInsertFrom(B* a, B* src, int k, int position);
  template <class B, class U>
  friend void typedInsertAll(B* a, B* src, int position);

 private:
  A* self() { return static_cast<A*>(this); }
};

#endif
