// LarrayValue: the array of logical items ('L'). With a bit count of 1 each
// item is one truth value and all items live in one bit set (the masks of
// comparisons and filters); with a larger bit count each item is a bit set
// of its own, a row of flags.
#ifndef KIV_ARRAYS_LARRAYVALUES_H
#define KIV_ARRAYS_LARRAYVALUES_H

#include <cstdint>
#include <vector>

#include "arrays/indexvalues.h"
#include "foundation/collect.h"

class LogicalValue;
class IarrayValue;
class SarrayValue;

class LarrayValue : public OrdinaryArrayValue {
 public:
  Array<KivBitSet*>* bitSets;  // owned, with owned sets
  int16_t bitCount;
  Value* bitNames;  // a string array of one name per bit, held; or null

  LarrayValue(short bits, unsigned int flags = VF_DEFAULT);
  LarrayValue(int n, int fill, short bits, unsigned int flags = VF_DEFAULT);
  LarrayValue(int n, LogicalValue* value, unsigned int flags = VF_DEFAULT);
  // One bit per character: '0' is clear, any other set.
  LarrayValue(KivString const& text, short bits, unsigned int flags = VF_DEFAULT);
  LarrayValue(KivBitSet const& set, unsigned int flags = VF_DEFAULT);
  LarrayValue(KivBitSet* set, short bits, unsigned int flags = VF_DEFAULT);
  ~LarrayValue() override;

  int count() const;
  // The one stored set of a one-bit array (made when none is stored yet).
  KivBitSet* oneBitSet();
  // Appends a copy of set as a new item of a wider array.
  void appendItem(KivBitSet const& set);
  // The bit of item k of a one-bit array.
  bool bitAt(int k) const;
  // Destroys every stored set; the bit count stays.
  void clear();

  Value* makeCopy() override;
  Value* makeEmpty() override;
  VType getType(int level) override;
  // 1-based position of a bit name, or -1.
  int name2index(char const* name, int from) override;
  int size(int dim, int index) override;
  Value* at(int position, Interpreter* in) override;
  // "names": the bit names; a bit name: that bit of every item.
  Value* at(char const* name) override;
  int set_at(int position, Value* v) override;
  using Value::set_at;
  // One index: "names", "attlist", a bit name, or the base indexing. Two:
  // rows (a range or one row) and bits (a range, positions, names, one
  // bit). Each item of a one-bit array is a row of one bit.
  Value* At(Value* index, Interpreter* in) override;
  Value* At(int count, Value** indices, Interpreter* in) override;
  using Value::At;
  // "names" takes a string array of one name per bit; two indices set one
  // bit of one row.
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  int setIndValue(int count, Value** indices, Value* v, Interpreter* in) override;
  int compare(int i, int j, int reverse, int number, int icase) override;
  void swap(int i, int j, int viaTable, BaseArrayValue* other) override;
  Value* length() override;
  Value* nof(Value* v) override;
  int Insert(Value* v, char const* name, int position, bool flag) override;
  int Delete(int start, int count, int viaTable) override;
  Value* eq(Value* v) override;
  Value* neq(Value* v) override;
  Value* nnot() override;
  // AND and OR of the items with another logical array or a logical value,
  // on this array (one holder) or a copy; the Assign forms in place.
  Value* land(Value* v) override;
  Value* lor(Value* v) override;
  Value* andAssign(Value* v, Interpreter* in) override;
  Value* orAssign(Value* v, Interpreter* in) override;
  Value* xorAssign(Value* v, Interpreter* in);
  Value* lxor(Value* v);
  // Widening: every item extended by the bits of a logical value or of
  // another logical array (a one-bit array's items are appended as items).
  Value* add(Value* v) override;
  // A selection of the items holding every bit of the pattern.
  Value* match(Value* v) override;
  Value* append(Value* v) override;
  Value* appendAssign(Value* v, bool flag, Interpreter* in) override;
  KivString objInfo() override;
  int write(KivOut& out, char const* name, char const* format, char const* separator, bool header,
            RWStyle style) override;
  char const* getTypePrefix() override;
  char const* getDefFileName() override;
  char const* getDefName() override;
  Value* asIarrayValue(Interpreter* in) override;
  Value* asSarrayValue(Interpreter* in) override;
  // Items by rows, bits by columns (arrays/matrixvalues_convert.cpp).
  Value* asMatrixValue(Interpreter* in) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool flag) override;  // in io/kivread_arrays.cpp
  void appendNull() override;
  static constexpr int ItemBytes = 1;
  int itemBytes() const override { return ItemBytes; }
  KivString itemAsString(int index, char const* format, RWStyle style) override;
  // The items of a one-bit array as a mask index; null for wider items.
  KivBitSet const* maskBits() override;

  // Appends name2index of every name to positions; true.
  virtual bool names2index(SarrayValue& names, IarrayValue& positions);
  // The bit names, made as empty names when there are none.
  SarrayValue* names();

 private:
  enum Combine { AND, OR, XOR };
  Value* combine(Value* v, Combine how);
  // The item as a value: a shared truth value, a logical value of up to 32
  // bits, or a one-bit array of a wider item. Count 0 (shared: none).
  Value* itemValue(int k);
  void openNull(int position);
  bool rowBit(int k, int j) const;
  void setRowBit(int k, int j, bool on);
  // The 1-based bit of an integer or a bit name, after a message when it
  // names no bit; 0 then.
  int bitOf(Value* index);
  // Bit positions of a list index (integers or names); false after a
  // message when one names no bit.
  bool bitList(Value* index, std::vector<int>& bits);
  Value* rowsAt(int from, int to, Value* bits);
  Value* rowAt(int row, Value* bits, Interpreter* in);
  bool insertBit(int position, bool bit, bool null);
  bool insertSet(int position, KivBitSet const& set, bool null);
};

// The 1-based positions of the true items of a one-bit logical array, as a
// new integer array in increasing order.
Value* L2I(LarrayValue* mask);

#endif
