#include "arrays/basearrayvalues.h"
#include "arrays/indexvalues.h"
#include "arrays/tablevalues.h"

#include <algorithm>
#include <cstring>

#include "arrays/collectionvalues.h"
#include "util/kivbitset.h"
#include "foundation/kivio.h"
#include "values/interpreterstate.h"
#include "values/rangevalues.h"
#include "foundation/exceptions.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "arrays/stringvalues.h"

// ---------------------------------------------------------------------------
// Positions and ranges

namespace {

// n + k without signed overflow; positions far out of range stay out of it.
int32_t addWrapped(int32_t n, int32_t k) { return (int32_t)((uint32_t)n + (uint32_t)k); }

}  // namespace

int32_t scriptPosition(Value* index, int32_t n) {
  int32_t p = int32Of(index);
  if (index->subtype != ST_NOFINT || p < 0) return p;
  if (p == LAST_POSITION) return n;
  if (!(p & END_RELATIVE)) return p;
  // Past the largest position is the position of no item.
  return (int32_t)std::min<int64_t>((int64_t)n + (p & ~END_RELATIVE), LAST_POSITION);
}

int32_t resolvePosition(int32_t p, int32_t n) { return p < 0 ? addWrapped(n, p) : p; }

bool checkRange(int& from, int& to, int n, bool clip) {
  if (to < 0) to = addWrapped(n, to);
  if (from < 0) from = addWrapped(n, from);
  if (to == LAST_POSITION) to = n;
  if (clip && to > n) to = n;
  if (from > to) return from <= n + 1;
  return from >= 1 && from <= n && to <= n;
}

bool normRange(int& from, int& to, int n) {
  if (n == 0) return false;
  if (to < 0) to = addWrapped(n, to);
  if (to == LAST_POSITION) to = n;
  if (from == 0) from = n;
  if (to == 0) to = n;
  if (to < from) return true;
  from %= n;
  if (from < 0) from += n;
  if (from == 0) from = n;
  to %= n;
  if (to < 0) to += n;
  if (to == 0) to = n;
  return true;
}

KivString textOfValue(Value* v) {
  if (!v) return KivString("");
  if (StringValue* s = dynamic_cast<StringValue*>(v)) return s->text;
  return v->asString(nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Reading index values

std::vector<int32_t> indexPositions(Value* index, bool& exclude) {
  exclude = false;
  std::vector<int32_t> out;
  int n = 0;
  BaseArrayValue* a = baseArrayOf(index);
  int32_t const* items = a ? a->positionItems(n, exclude) : nullptr;
  if (items) return std::vector<int32_t>(items, items + n);
  n = index->size(0, -1);
  out.reserve((size_t)n);
  for (int k = 1; k <= n; ++k) {
    Value* item = index->at(k, nullptr);
    out.push_back(item ? int32Of(item) : 0);
    releaseValue(item);
  }
  return out;
}

KivBitSet indexMask(Value* index) {
  BaseArrayValue* a = baseArrayOf(index);
  KivBitSet const* bits = a ? a->maskBits() : nullptr;
  if (bits) return *bits;
  int n = index->size(0, -1);
  KivBitSet out(n, 0);
  for (int k = 1; k <= n; ++k) {
    Value* item = index->at(k, nullptr);
    if (isTrueResult(item)) out.setIntAt(k - 1, 1, 1);
    releaseValue(item);
  }
  return out;
}

namespace {

bool bitAt(KivBitSet const& bits, int i) { return bits.intAt(i, 1) != 0; }

// Whether p is listed: a linear scan for short lists, binary search in a
// sorted copy for longer ones.
class PositionSet {
 public:
  explicit PositionSet(std::vector<int32_t> const& list) : items(list), sorted(list.size() > 10) {
    if (sorted) std::sort(items.begin(), items.end());
  }
  bool contains(int32_t p) const {
    if (sorted) return std::binary_search(items.begin(), items.end(), p);
    return std::find(items.begin(), items.end(), p) != items.end();
  }

 private:
  std::vector<int32_t> items;
  bool sorted;
};

// A new empty array of the class of `self`, or null.
BaseArrayValue* emptyLike(BaseArrayValue* self) {
  Value* e = self->makeEmpty();
  BaseArrayValue* a = baseArrayOf(e);
  if (!a && e) e->release();
  return a;
}

// The selection result: its null mask fitted to its items.
Value* finish(BaseArrayValue* result) {
  result->fitNullMask(result->size(0, -1));
  return result;
}

Value* drop(BaseArrayValue* result) {
  result->release();
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and the table link

BaseArrayValue::BaseArrayValue(unsigned int f, VType t)
    : Value(t, f),
      loopLevel(0),
      holdsTable(false),
      sortOrder(0),
      itemWrites(0),
      column(0),
      nullMask(nullptr),
      ownerTable(nullptr),
      itemChangeHandler(nullptr),
      weakColumns(nullptr) {
  for (int i = 0; i < MAX_LOOP_LEVEL; ++i) loopIndex[i] = 0;
}

BaseArrayValue::~BaseArrayValue() {
  delete nullMask;
  dropTableLink();
  // Columns linked to this table without a reference lose their link now.
  if (weakColumns) {
    std::vector<BaseArrayValue*>* columns = weakColumns;
    weakColumns = nullptr;
    for (BaseArrayValue* c : *columns) {
      c->ownerTable = nullptr;
      c->column = 0;
    }
    delete columns;
  }
  Value* handler = itemChangeHandler;
  itemChangeHandler = nullptr;
  releaseValue(handler);
}

void BaseArrayValue::dropTableLink() {
  Value* old = ownerTable;
  ownerTable = nullptr;
  flags &= ~(uint32_t)VF_COLUMN;
  if (!old) return;
  if (holdsTable) {
    holdsTable = false;
    old->release();
    return;
  }
  BaseArrayValue* table = baseArrayOf(old);
  if (table && table->weakColumns) {
    std::vector<BaseArrayValue*>& list = *table->weakColumns;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void BaseArrayValue::setOfTable(Value* table, int col, int) {
  if (table) table->incRef();  // the old link may be what keeps it alive
  dropTableLink();
  if (table) {
    BaseArrayValue* weak = table->refcount <= 2 ? nullptr : baseArrayOf(table);
    if (weak) {
      if (!weak->weakColumns) weak->weakColumns = new std::vector<BaseArrayValue*>();
      weak->weakColumns->push_back(this);
      --table->refcount;  // linked without a reference
    } else {
      // Held once: a table nobody else keeps, or one that cannot clear links.
      holdsTable = true;
      flags |= VF_COLUMN;
    }
  }
  ownerTable = table;
  column = col;
}

// Only arrays become columns of tables.
void detachFromTable(Value* v) {
  if (BaseArrayValue* a = baseArrayOf(v)) a->setOfTable(nullptr, 0);
}

TableValue* BaseArrayValue::OfTable() { return asTable(ownerTable); }

bool BaseArrayValue::swapThroughTable(int i, int j, int throughTable) {
  // Every exchange of items passes here: whatever order the items had is
  // gone, and a sort that exchanges sets its mark afterwards.
  itemsChanged();
  TableValue* table = throughTable ? OfTable() : nullptr;
  if (!table) return false;
  table->swap(i, j, 1, this);
  return true;
}

bool BaseArrayValue::deleteThroughTable(int start, int n, int throughTable, int& done) {
  TableValue* table = throughTable ? OfTable() : nullptr;
  if (!table) return false;
  done = table->delRow(start, n) ? 1 : 0;
  return true;
}

Value* BaseArrayValue::join(Value* v, int kind, CollectionValue* columns, Interpreter* in, bool unmatchedOnly) {
  TableValue* mine = OfTable();
  BaseArrayValue* other = v && v->isArray() ? baseArrayOf(v) : nullptr;
  TableValue* theirs = other ? other->OfTable() : nullptr;
  if (!mine || !theirs) return Value::join(v, kind, columns, in, unmatchedOnly);
  int key = mine->columnNumber(this), otherKey = theirs->columnNumber(other);
  if (!key || !otherKey) return Value::join(v, kind, columns, in, unmatchedOnly);
  return mine->make_join(key, theirs, otherKey, kind, columns, unmatchedOnly);
}

int BaseArrayValue::IndInTable() { return column; }

KivString BaseArrayValue::column_name() {
  if (!ownerTable) return KivString("");
  char const* name = ownerTable->nameAt(column - 1);
  return KivString(name ? name : "");
}

// ---------------------------------------------------------------------------
// Null marks

void BaseArrayValue::setNull(int i) {
  if (i < 0) return;
  if (!nullMask) nullMask = new KivBitSet(size(0, -1), 0);
  if (nullMask->size() <= i) nullMask->resizeDataSafe(i + 1, false);
  nullMask->setIntAt(i, 1, 1);
}

void BaseArrayValue::clearNull(int i) {
  if (nullMask && i >= 0 && nullMask->size() > i) nullMask->setIntAt(i, 0, 1);
}

int BaseArrayValue::isNull(int i) { return nullMask && i >= 0 && i < nullMask->size() && bitAt(*nullMask, i); }

void BaseArrayValue::andMask(KivBitSet const* a, KivBitSet const* b) {
  delete nullMask;
  nullMask = nullptr;
  if (a && b)
    nullMask = new KivBitSet(*a | *b);
  else if (a || b)
    nullMask = new KivBitSet(a ? *a : *b);
}

void BaseArrayValue::andMask(KivBitSet const* a) {
  if (!a) return;
  if (nullMask)
    *nullMask |= *a;
  else
    nullMask = new KivBitSet(*a);
}

void BaseArrayValue::fitNullMask(int n) {
  if (!nullMask) return;
  if (nullMask->size() > n)
    *nullMask = nullMask->subSet(0, n);
  else if (nullMask->size() < n)
    nullMask->resizeDataSafe(n, false);
}

void BaseArrayValue::appendNull() {
  Value* null = (new NULLValue(0))->incRef();
  Insert(null, "", -1, false);
  null->release();
  setNull(size(0, -1) - 1);
}

void BaseArrayValue::appendNullsTo(int n) {
  int before = -1;
  // Stops when an insertion does not grow the array, or at an interrupt.
  for (int k = size(0, -1); k < n && k != before && !sigQuit; k = size(0, -1)) {
    before = k;
    appendNull();
  }
}

int BaseArrayValue::itemBytes() const { return int(sizeof(Value*) + sizeof(NULLValue)) + MALLOC_OVERHEAD; }

void BaseArrayValue::appendNullUpTo(int n) {
  checkGrowth(n, itemBytes());
  CollectionValue* table = dynamic_cast<CollectionValue*>(ownerTable);
  int columns = table ? table->store->count : 0;
  for (int k = 0; k < columns; ++k)
    if (BaseArrayValue* other = baseArrayOf(table->store->getAt(k))) checkGrowth(n, other->itemBytes());
  appendNullsTo(n);
  for (int k = 0; k < columns; ++k) {
    BaseArrayValue* other = baseArrayOf(table->store->getAt(k));
    if (other && other != this) other->appendNullsTo(n);
  }
}

bool BaseArrayValue::growForAssignment(int p) {
  if (p > MAX_GROWTH_ITEMS) {
    rangeError(p, true);
    return false;
  }
  appendNullUpTo(p);
  return size(0, -1) >= p;
}

// ---------------------------------------------------------------------------
// Indexing

// Like every At, a selection carries one reference for the caller.
static Value* held(Value* v) { return v ? v->incRef() : nullptr; }

Value* BaseArrayValue::At(Value* index, Interpreter* in) {
  if (!index) return nullptr;
  switch (index->type) {
    case 'i': return at(scriptPosition(index, size(0, -1)), nullptr);
    case ':': return held(atRange(index));
    case 'I': return held(atPositions(index));
    case 'L': return held(atMask(index));
    case 'l': return held(atLogical(index));
    case 'f': {
      // A column's filter selects rows of its table; as an index of the
      // column it stands for the column's items in those rows.
      Value* selection = Filter(index, in);
      if (!selection || !OfTable()) return held(selection);
      selection->incRef();
      Value* r = At(selection, in);
      selection->release();
      return r;
    }
    case 's': return atName(index, in);
    case 'y': {
      Value* i = indexOfSelection(index, this, in);
      if (!i) return nullptr;
      Value* r = i->type == 'y' ? nullptr : At(i, in);
      i->release();
      return r;
    }
    default: return Value::At(index, in);
  }
}

Value* BaseArrayValue::atRange(Value* index) {
  RangeValue* range = dynamic_cast<RangeValue*>(index);
  if (!range) return nullptr;
  int n = size(0, -1);
  if (n == 0 && range->from == 1 && range->to == LAST_POSITION) return makeEmpty();
  int from = range->from, to = range->to;
  if (!checkRange(from, to, n, true)) return rangeError(range->to, true);
  BaseArrayValue* result = emptyLike(this);
  if (!result) return nullptr;
  if (!range->excluded) {
    for (int k = from; k <= to && k <= n; ++k) result->InsertFrom(this, k, -1);
  } else {
    for (int k = 1; k < from && k <= n; ++k) result->InsertFrom(this, k, -1);
    for (int k = to + 1; k <= n; ++k) result->InsertFrom(this, k, -1);
  }
  return finish(result);
}

Value* BaseArrayValue::atPositions(Value* index) {
  bool exclude = false;
  std::vector<int32_t> list = indexPositions(index, exclude);
  int n = size(0, -1);
  BaseArrayValue* result = emptyLike(this);
  if (!result) return nullptr;
  if (exclude) {
    PositionSet listed(list);
    for (int k = 1; k <= n; ++k)
      if (!listed.contains(k)) result->InsertFrom(this, k, -1);
    return finish(result);
  }
  for (int32_t p : list) {
    if (p < 1 || p > n) {
      kiv_wrer("index %d out of range [1:%d]\n", p, n);
      return drop(result);
    }
    result->InsertFrom(this, p, -1);
  }
  return finish(result);
}

Value* BaseArrayValue::atMask(Value* index) {
  KivBitSet bits = indexMask(index);
  int n = size(0, -1);
  BaseArrayValue* result = emptyLike(this);
  if (!result) return nullptr;
  for (int i = 1; i <= bits.size(); ++i) {
    if (i > n) {
      kiv_wrer("index out of range\n");
      return drop(result);
    }
    if (sigQuit) return drop(result);  // cut short: no result
    if (bitAt(bits, i - 1)) result->InsertFrom(this, i, -1);
  }
  return finish(result);
}

// Truth value k (from 0) of a logical value of c values is bit c - 1 - k.
Value* BaseArrayValue::atLogical(Value* index) {
  LogicalValue* logical = dynamic_cast<LogicalValue*>(index);
  if (!logical) return nullptr;
  BaseArrayValue* result = emptyLike(this);
  if (!result) return nullptr;
  int c = logical->count;
  int last = std::min(c, size(0, -1));
  for (int k = 0; k < last; ++k)
    if (((uint32_t)logical->value >> (c - 1 - k)) & 1u) result->InsertFrom(this, k + 1, -1);
  return finish(result);
}

Value* BaseArrayValue::atName(Value* index, Interpreter* in) {
  KivString name = textOfValue(index);
  int position = name2index(name.c_str(), -1);
  if (position != -1) return at(position, nullptr);
  if (name == "onItemChange") return itemChangeHandler ? itemChangeHandler->incRef() : nullptr;
  if (name == "loop_ind") return new IntValue(getCurrentIndex() + 1);
  if (name == "attlist") return Value::At(index, in);
  return nullptr;
}

int BaseArrayValue::numInd() { return 1; }

int BaseArrayValue::getCurrentIndex() { return arrayCurrentIndex(this); }

// ---------------------------------------------------------------------------
// Assignment by index

int BaseArrayValue::setIndValue(Value* index, Value* v, Interpreter* in) {
  itemsChanged();
  if (!index || !v) return 0;
  switch (index->type) {
    case 'i': return set_at(scriptPosition(index, size(0, -1)), v);
    case ':': return setRange(index, v);
    case 'I': return setPositions(index, v);
    case 'L': return setMask(index, v);
    case 'f': {
      Value* selection = Filter(index, in);
      if (!selection) return 0;
      selection->incRef();
      // A column's filter selects rows of its table: the items of the
      // column in those rows take the value.
      int r = OfTable() ? setIndValue(selection, v, in) : selection->setValue(v, nullptr);
      selection->release();
      return r;
    }
    case 's': return setName(index, v);
    case 'y': {
      Value* i = indexOfSelection(index, this, in);
      if (!i) return 0;
      int r = i->type == 'y' ? 0 : setIndValue(i, v, in);
      i->release();
      return r;
    }
    default: return 0;
  }
}

// A splice: the range's items are replaced by the value's items, or by one
// copy of a value that is not an array. The range's items are kept aside
// until every new item went in: a refused item leaves the array as it was.
int BaseArrayValue::setRange(Value* index, Value* v) {
  RangeValue* range = dynamic_cast<RangeValue*>(index);
  if (!range) return 0;
  int from = range->from, to = range->to;
  if (!checkRange(from, to, size(0, -1), true)) {
    rangeError(from, true);
    return 0;
  }
  int count = to >= from ? to - from + 1 : 0;
  // Typed arrays hold no names: as many items as the range holds take
  // its place in one pass.
  bool typed = dynamic_cast<OrdinaryArrayValue*>(this) && v != this;
  BaseArrayValue* same = typed ? dynamic_cast<OrdinaryArrayValue*>(v) : nullptr;
  if (same && same->size(0, -1) == count && count > 0) return updateRange(from, count, same);
  TableValue* table = OfTable();
  int rows = table && table->columnNumber(this) ? table->numRows() : -1;
  BaseArrayValue* kept = keepItems(from, count);
  Delete(from - 1, count, 0);
  v->incRef();  // v may be this array
  int added = insertItemsOf(v, from - 1);
  v->release();
  // A column keeps its table's number of rows: a splice that changed it
  // is taken back.
  if (added >= 0 && rows >= 0 && added != count) {
    kiv_wrer("column size mismatch %d vs %d\n", size(0, -1), rows);
    added = -1 - added;
  }
  if (added >= 0) {
    if (kept) kept->release();
    return 1;
  }
  Delete(from - 1, -added - 1, 0);
  if (kept) {
    for (int j = 0; j < count; ++j) insertItemFrom(kept, j + 1, from - 1 + j);
    kept->release();
  }
  return 0;
}

// A range given as many items as it holds takes them in place, item by
// item, in one pass; an item refused, or the interrupt, puts back those
// taken before.
int BaseArrayValue::updateRange(int from, int count, BaseArrayValue* source) {
  BaseArrayValue* kept = baseArrayOf(makeCopy());  // one block for a typed array
  if (kept) kept->incRef();
  int j = 0;
  while (j < count && !sigQuit && UpdateFrom(from + j, source, j + 1, nullptr)) ++j;
  if (j < count) {
    for (int k = 0; kept && k < j; ++k) UpdateFrom(from + k, kept, from + k, nullptr);
    if (kept) kept->release();
    return 0;
  }
  if (kept) kept->release();
  itemsChanged();
  return 1;
}

// The items from..from + count - 1 with their null marks and names, in a new
// array of this class.
BaseArrayValue* BaseArrayValue::keepItems(int from, int count) {
  BaseArrayValue* kept = count > 0 ? baseArrayOf(makeEmpty()) : nullptr;
  if (!kept) return nullptr;
  kept->incRef();
  for (int j = 0; j < count; ++j) kept->insertItemFrom(this, from + j, -1);
  return kept;
}

// Item k (1-based) of source inserted at pos (0-based, -1 the end) with its
// null mark and its name.
void BaseArrayValue::insertItemFrom(BaseArrayValue* source, int k, int pos) {
  char const* name = source->nameAt(k - 1);
  if (!name || !*name) {
    InsertFrom(source, k, pos);
    return;
  }
  Value* item = source->at(k, nullptr);
  if (item) Insert(item, name, pos, false);
  releaseValue(item);
}

// Inserts the items of v (v itself when it is no array) from position pos
// (0-based): their count, or, when one is refused, -1 - the count that went
// in before it.
int BaseArrayValue::insertItemsOf(Value* v, int pos) {
  if (!v->isArray()) {
    Value* copy = v->makeCopy();
    if (!copy) return -1;
    copy->incRef();
    int done = Insert(copy, "", pos, false);
    copy->release();
    return done ? 1 : -1;
  }
  int n = v->size(0, -1), added = 0;
  for (int j = 0; j < n; ++j) {
    Value* item = v->at(j + 1, nullptr);
    if (!item) continue;
    char const* name = v->nameAt(j);
    int done = Insert(item, name ? name : "", pos + added, false);
    item->release();
    if (!done) return -1 - added;
    ++added;
  }
  return added;
}

int BaseArrayValue::setPositions(Value* index, Value* v) {
  bool exclude = false;
  std::vector<int32_t> list = indexPositions(index, exclude);
  BaseArrayValue* source = v->isArray() ? baseArrayOf(v) : nullptr;
  int available = source ? source->size(0, -1) : 0;
  for (size_t i = 0; i < list.size(); ++i) {
    int32_t p = list[i];
    if (p < 1 || p > size(0, -1)) {
      kiv_wrer("index out of range\n");
      return 0;
    }
    // An item refused stops it (it has said why, once).
    bool stored = source ? (int)i >= available || UpdateFrom(p, source, (int)i + 1, nullptr) : set_at(p, v);
    if (!stored) return 0;
  }
  return 1;
}

int BaseArrayValue::setMask(Value* index, Value* v) {
  KivBitSet bits = indexMask(index);
  int n = size(0, -1);
  if (bits.size() > n) {
    kiv_wrer("index %d out of range [1:%d]\n", bits.size(), n);
    return 0;
  }
  BaseArrayValue* source = v->isArray() ? baseArrayOf(v) : nullptr;
  int available = source ? source->size(0, -1) : 0;
  int next = 1;
  for (int k = 1; k <= bits.size(); ++k) {
    if (!bitAt(bits, k - 1)) continue;
    bool stored = !source ? set_at(k, v) : next > available || UpdateFrom(k, source, next++, nullptr);
    if (!stored) return 0;  // an item refused stops it
  }
  return 1;
}

int BaseArrayValue::setName(Value* index, Value* v) {
  KivString name = textOfValue(index);
  int position = name2index(name.c_str(), -1);
  if (position != -1) return set_at(position, v);
  if (name == "onItemChange") {
    v->incRef();
    releaseValue(itemChangeHandler);
    itemChangeHandler = v;
    return 1;
  }
  if (name == "attlist") return Value::set_at("attlist", v);
  return 0;
}

// ---------------------------------------------------------------------------
// Deletion by index

int BaseArrayValue::deleteIndValue(int count, Value** indices) {
  return (count == 1 && indices) ? deleteIndValue(indices[0]) : 0;
}

int BaseArrayValue::deleteIndValue(Value* index) {
  if (!index) return 0;
  int n = size(0, -1);
  switch (index->type) {
    case 'i': {
      int32_t p = resolvePosition(scriptPosition(index, n), n);
      if (p < 1 || p > n) {
        rangeError(p, true);
        return 0;
      }
      if (!Delete(p - 1, 1, 1)) return 0;
      arrayItemsRemoved(this, p - 1, 1);
      return 1;
    }
    case ':': {
      RangeValue* range = dynamic_cast<RangeValue*>(index);
      if (!range) return 0;
      int from = range->from, to = range->to;
      if (!checkRange(from, to, n, true)) return 0;
      int count = to >= from ? to - from + 1 : 0;
      if (Delete(from - 1, count, 1)) arrayItemsRemoved(this, from - 1, count);
      return 1;
    }
    case 'I': return deletePositions(index);
    case 'L': return deleteMask(index);
    case 'y': {
      Value* i = indexOfSelection(index, this, nullptr);
      if (!i) return 0;
      int r = i->type == 'y' ? 0 : deleteIndValue(i);
      i->release();
      return r;
    }
    case 'f': {
      // The items the filter selects go through its selection (rows of the
      // table, for a column).
      Value* selection = Filter(index, Current_Interpreter);
      if (!selection) return 0;
      selection->incRef();
      int r = deleteSelection(selection) ? 1 : 0;
      selection->release();
      return r;
    }
    case 's': {
      KivString name = textOfValue(index);
      int position = name2index(name.c_str(), -1);
      return position != -1 ? Delete(position - 1, 1, 1) : 0;
    }
    default: return 0;
  }
}

// Later entries above a deleted position are lowered, so that every entry
// keeps naming the item it named before.
int BaseArrayValue::deletePositions(Value* index) {
  bool exclude = false;
  std::vector<int32_t> list = indexPositions(index, exclude);
  for (size_t i = 0; i < list.size(); ++i) {
    int32_t p = list[i];
    if (!Delete(p - 1, 1, 1)) return 0;
    for (size_t j = i + 1; j < list.size(); ++j)
      if (list[j] > p) --list[j];
  }
  return 1;
}

int BaseArrayValue::deleteMask(Value* index) {
  KivBitSet bits = indexMask(index);
  int q = 1;
  for (int k = 0; k < bits.size(); ++k) {
    if (!bitAt(bits, k))
      ++q;
    else if (!Delete(q - 1, 1, 1))
      return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Item transfer

int BaseArrayValue::InsertFrom(BaseArrayValue* source, int position, int at) {
  itemsChanged();
  Value* item = source->at(position, nullptr);
  if (!item) return 0;
  int r = Insert(item, "", at, false);
  item->release();
  return r;
}

int BaseArrayValue::UpdateFrom(int position, BaseArrayValue* source, int sourcePosition, OperatorFunction op) {
  itemsChanged();
  Value* v = source->at(sourcePosition, nullptr);
  if (!v) return 0;
  if (!op) {
    int stored = set_at(position, v);
    v->release();
    return stored ? 1 : 0;
  }
  // Operator results are new values (count 0) or shared logical values.
  Value* mine = at(position, nullptr);
  Value* combined = mine ? op(mine, v, nullptr) : nullptr;
  if (combined && !isSharedLogical(combined)) combined->incRef();
  releaseValue(mine);
  v->release();
  if (!combined) return 0;
  int stored = set_at(position, combined);
  releaseTemp(combined);
  return stored ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Item-change hook

int BaseArrayValue::OnItemChange(Value* index, Value* newValue, void* op) {
  if (!itemChangeHandler) return 1;
  OperatorFunction f = reinterpret_cast<OperatorFunction>(op);
  if (!f && !newValue) return 1;
  Value* argument = newValue;
  if (f) {
    argument = f(this, newValue, nullptr);
    if (argument && argument != newValue && !isSharedLogical(argument)) argument->incRef();
  }
  Value* handler = itemChangeHandler->incRef();
  Value* answer = handler->run(this, argument, index, Current_Interpreter);
  // A script handler that failed refuses too (the run that called it fails).
  bool refused = answer == FalseLogicalValue || (!answer && handler->isUser());
  handler->release();
  if (f && argument != newValue) releaseTemp(argument);
  releaseValue(answer);  // a called function's answer carries a reference
  return refused ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Defaults of the derived classes

char const* BaseArrayValue::nameAt(int) { return nullptr; }
void BaseArrayValue::swap(int, int, int, BaseArrayValue*) {}
Value* BaseArrayValue::getValue(Interpreter*) { return this; }
int BaseArrayValue::Delete(int, int, int) { return 0; }
int BaseArrayValue::isArray() { return 1; }
int BaseArrayValue::showExtraInList() { return 1; }

// "index %d out of range [1:%d]" with the item count; -1 leaves out the index.
Value* BaseArrayValue::rangeError(int index, bool flag) { return Value::rangeError(index, flag); }

// The table keeps its indexes; a column without one has nothing to re-file.
void BaseArrayValue::updateIndex(int) {}
void BaseArrayValue::deleteIndex(int) {}

int BaseArrayValue::matchKey(int, Value*, int) { return 0; }
void BaseArrayValue::AbsItem(int) {}

int32_t const* BaseArrayValue::positionItems(int& count, bool& exclude) {
  count = 0;
  exclude = false;
  return nullptr;
}

KivBitSet const* BaseArrayValue::maskBits() { return nullptr; }
