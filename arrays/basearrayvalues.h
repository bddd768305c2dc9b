// BaseArrayValue: the base of every array-like value (strings, typed arrays,
// collections, tables). It holds the 1-based index model with its range
// checks, indexing, assignment and deletion by every index kind, the per-item
// null marks, the sorted mark, the link of a column to its table and the
// item-change handler.
#ifndef KIV_ARRAYS_BASEARRAYVALUES_H
#define KIV_ARRAYS_BASEARRAYVALUES_H

#include <cstdint>
#include <vector>

#include "util/kivbitset.h"
#include "values/logvalues.h"
#include "values/operators.h"
#include "values/values.h"

// The largest position: the open end of a range (up to the last item), and
// the count value of `$` (subtype ST_NOFINT) standing for the last item.
const int32_t LAST_POSITION = 2147483647;
// Bit 30 of a count value of `$`: the item count plus the rest of the value.
const int32_t END_RELATIVE = 0x40000000;
// Open iterations over one array.
const int MAX_LOOP_LEVEL = 10;

// The position an integer index names against n items. Only a count value
// of `$` (subtype ST_NOFINT) is end-relative: LAST_POSITION is n, bit 30
// adds the rest to n. Any other integer is the plain position it holds.
int32_t scriptPosition(Value* index, int32_t n);

// One plain position against n items: negative counts from the end (-1 is
// n - 1); any other stays as it is. The result may lie outside 1..n; the
// caller checks it.
int32_t resolvePosition(int32_t p, int32_t n);

// Resolves both ends of a range in place (negative ends; a `to` of
// LAST_POSITION is the open end n, and with clip any `to` past n is n) and
// tells whether it is usable: an empty range (from > to) starting at most
// just past the end, or 1 <= from <= to <= n.
bool checkRange(int& from, int& to, int size, bool clip);
// Folds both ends cyclically into 1..size; false only for size 0.
bool normRange(int& from, int& to, int size);

// The exchange of two items that a sort reports to its caller.
typedef void (*SwapCallback)(int i, int j, void* data);

// The bytes a heap block costs beyond what it holds, in item costs.
const int MALLOC_OVERHEAD = 16;

class BaseArrayValue : public Value {
 public:
  int32_t loopIndex[MAX_LOOP_LEVEL];  // 0-based position of each open iteration
  int16_t loopLevel;                  // open iterations (at most MAX_LOOP_LEVEL)
  bool holdsTable;                    // ownerTable is held by one reference
  int32_t sortOrder;                  // 0 none, 1 ascending, 2 descending
  uint32_t itemWrites;                // changes of the items so far (see itemsChanged)
  int32_t column;                     // 1-based column number in ownerTable
  KivBitSet* nullMask;                // owned; bit i: item i + 1 is null; null: none is
  Value* ownerTable;                  // the table holding this array as a column, or null
  Value* itemChangeHandler;           // held; run before an item is assigned

  BaseArrayValue(unsigned int flags, VType type);
  ~BaseArrayValue() override;

  // --- Overrides of Value
  TableValue* OfTable() override;
  int IndInTable() override;
  int isArray() override;
  void setNull(int i) override;
  void clearNull(int i) override;
  int isNull(int i) override;
  Value* At(Value* index, Interpreter* in) override;
  using Value::At;
  int numInd() override;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  using Value::setIndValue;
  int deleteIndValue(Value* index) override;
  int deleteIndValue(int count, Value** indices) override;
  char const* nameAt(int index) override;
  void swap(int i, int j, int throughTable, BaseArrayValue* other) override;
  Value* getValue(Interpreter* in) override;
  int Delete(int from, int count, int rows) override;
  int getCurrentIndex() override;
  void raiseLoopLevel(int k, bool toTop) override { rotateLoopLevels(loopIndex, loopLevel, k, toTop); }
  Value* getFirstItem(Interpreter* in) override;
  Value* getNextItem(Interpreter* in) override;
  Value* getCurrentItem(Interpreter* in) override;
  void upLevel() override;
  void loopItemChanging() override;
  BaseArrayValue* asBaseArray() override { return this; }
  Value* Each(Value* function, Interpreter* in) override;
  Value* ForEach(Value* function, Interpreter* in) override;
  Value* Collect(Value* function, Interpreter* in) override;
  // Two table columns: the join of this column's table with v's table
  // through the two columns.
  Value* join(Value* v, int kind, CollectionValue* columns, Interpreter* in, bool unmatchedOnly) override;
  // Tables from arrays (arrays/tablevalues.cpp): a table of one column "A",
  // and this array and another array or a table side by side.
  Value* asTableValue(Interpreter* in) override;
  Value* appendCol(Value* other, char const* otherName, char const* thisName) override;
  Value* rangeError(int index, bool flag) override;
  int showExtraInList() override;
  int OnItemChange(Value* index, Value* newValue, void* op) override;
  // Text forms, in io/kivshow.cpp.
  KivString asString(char const* format, char const* delimiter) override;
  KivString asShortString(char* format) override;
  void print() override;

  // Element-wise operators, comparisons and masks (arrays/indexvalues.cpp);
  // the derived classes replace them where they have a faster way.
  Value* eq(Value* v) override;
  Value* neq(Value* v) override;
  Value* gte(Value* v) override;
  Value* lse(Value* v) override;
  Value* ls(Value* v) override;
  Value* gt(Value* v) override;
  Value* add(Value* v) override;
  Value* sub(Value* v) override;
  Value* mul(Value* v) override;
  Value* div(Value* v) override;
  Value* power(Value* v) override;
  Value* match(Value* v) override;
  Value* in(Value* v) override;
  Value* addAssign(Value* v, Interpreter* in) override;
  Value* subAssign(Value* v, Interpreter* in) override;
  Value* mulAssign(Value* v, Interpreter* in) override;
  Value* divAssign(Value* v, Interpreter* in) override;
  Value* andAssign(Value* v, Interpreter* in) override;
  Value* orAssign(Value* v, Interpreter* in) override;
  Value* Filter(Value* function, Interpreter* in) override;

  // Sorting and searching: the order of items by their null marks alone
  // here; the classes with items order those.
  int compare(int i, int j, int reverse, int number, int icase) override;
  Value* nof(Value* key) override;

  // Conversions: truth is having items; a number or a text of an array is
  // the typed array of its items.
  Value* asArray() override;
  KivString objInfo() override;
  Value* asLogicalValue(Interpreter* in) override;
  Value* asIntValue(Interpreter* in) override;
  Value* asRealValue(Interpreter* in) override;
  Value* asStringValue(Interpreter* in) override;
  Value* asCollectionValue(Interpreter* in) override;

  // Every change of the items goes through one of these two: the count of
  // changes moves, so that a table's index on this column (which keeps the
  // count it was built at) is rebuilt before its next use, however the
  // change came. itemsChanged also drops the sorted mark; a change that
  // keeps the order (a removal, an increasing function) keeps it.
  void itemsChanged() {
    sortOrder = 0;
    ++itemWrites;
  }
  void itemsChangedInOrder() { ++itemWrites; }

  // --- Operations of arrays (the derived classes fill in their storage)
  virtual KivString column_name();
  virtual Value* make_op(Value* other, OperatorFunction op);
  virtual Value* make_inplace_op(Value* other, OperatorFunction op);
  virtual Value* make_comp_op(Value* other, OperatorFunction op);
  virtual void appendNull();
  // What one item costs in memory: by default a slot and a counted value
  // of its own (a null item is a new value).
  virtual int itemBytes() const;
  virtual void updateIndex(int row);
  virtual void deleteIndex(int row);
  virtual int guessSort();
  virtual int Sort(int reverse, int number, int icase, Value** companions, Interpreter* in, Value* function,
                   SwapCallback swapper, void* data);
  virtual int Unique(int a, int b, Value** companions, Interpreter* in);
  virtual Value* Unique(Interpreter* in);
  virtual int InsertFrom(BaseArrayValue* source, int position, int at);
  // Range items from..from + count - 1 replaced in place by the count
  // items of source; 0 with the range as it was when one is refused.
  int updateRange(int from, int count, BaseArrayValue* source);
  virtual int UpdateFrom(int position, BaseArrayValue* source, int sourcePosition, OperatorFunction op);
  virtual int compareKey(int index, Value* key);
  virtual int matchKey(int index, Value* key, int flag);
  virtual int compareKey(int index, BaseArrayValue* other, int otherIndex);
  virtual int minInd();
  virtual int maxInd();
  virtual Value* Min();
  virtual Value* Max();
  virtual void AbsItem(int index);
  virtual int Abs();
  virtual bool Search(Value* key, int& position, bool binary);

  // Index forms of arrays used as indices. An integer array gives its items
  // (positions) and its exclusion mark; a one-bit logical array its bit set.
  // Null here: the index is then read item by item through size and at.
  virtual int32_t const* positionItems(int& count, bool& exclude);
  virtual KivBitSet const* maskBits();

  // --- Table link. A table that other holders keep is linked without a
  // reference; it clears the link of every such column when it goes, so a
  // column never points at a freed table.
  void setOfTable(Value* table, int column, int unused = 0);
  // For a column of a table: the exchange or removal of items asked to go
  // through the table moves whole rows (true: the table did it). Every swap
  // calls swapThroughTable first, which counts the change (itemsChanged).
  bool swapThroughTable(int i, int j, int throughTable);
  bool deleteThroughTable(int start, int n, int throughTable, int& done);

  // Appends null items up to n items; for a column, every other column of
  // its table too.
  void appendNullUpTo(int n);
  // The growth of an assignment to position p past the end: null items up
  // to p; a position past what an array may grow to is out of range (its
  // message, false).
  bool growForAssignment(int p);

  // Null marks of element-wise results: the union of the operands' marks.
  void andMask(KivBitSet const* a, KivBitSet const* b);
  void andMask(KivBitSet const* a);
  // Cuts or grows the null mask (when there is one) to n bits.
  void fitNullMask(int n);

 private:
  // Arrays linked to this one (a table) without a reference.
  std::vector<BaseArrayValue*>* weakColumns;

  void dropTableLink();
  void appendNullsTo(int n);
  Value* atRange(Value* range);
  Value* atPositions(Value* index);
  Value* atMask(Value* index);
  Value* atLogical(Value* index);
  Value* atName(Value* index, Interpreter* in);
  int setRange(Value* range, Value* v);
  BaseArrayValue* keepItems(int from, int count);
  void insertItemFrom(BaseArrayValue* source, int k, int pos);
  int insertItemsOf(Value* v, int pos);
  int setPositions(Value* index, Value* v);
  int setMask(Value* index, Value* v);
  int setName(Value* index, Value* v);
  int deleteMask(Value* index);
  int deletePositions(Value* index);
};

// The text of a string value, or of any value's text form.
KivString textOfValue(Value* v);

// The bits of a logical-array index, read through the index forms of arrays
// or item by item (the positions of an integer-array index: values/operators.h).
KivBitSet indexMask(Value* index);

// Lets go of a value obtained for one use and perhaps handed to a holder
// since: one that came with a reference (countBefore > 0) gives it back; a
// new one (count 0) is destroyed unless a holder took it meanwhile.
inline void dropUsed(Value* v, int countBefore) {
  if (!v || isSharedLogical(v)) return;
  if (countBefore > 0 || v->refcount <= 0) v->release();
}

#endif
