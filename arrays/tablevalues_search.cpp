// Table indexes and search; joins, filters and removal of repeated rows.
#include <cstring>

#include "arrays/iarrayvalues.h"
#include "arrays/indexvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/tablevalues.h"
#include "foundation/kivio.h"
#include "foundation/kivregex.h"
#include "values/opcodes.h"
#include "values/operators.h"

namespace {

// Below this share of matching rows (in percent) the answer lists row numbers.
const int ROW_LIST_PERCENT = 10;
// The join kind of the left join.
const int JOIN_LEFT = 482;

// The selection of the rows an index names over a table.
Value* selectionOf(Value* table, Value* index) { return makeMaskSelection(table, index); }

}  // namespace

// ---------------------------------------------------------------------------
// ColumnIndex

ColumnIndex::ColumnIndex(TableValue* t, int dup, int col) : TCollection(1000, 0), column(col), table(t), stale(false) {
  duplicates = dup;
  rebuild();
}

// Entries are 1-based row numbers stored in the pointer slots, not addresses. They go in by row
// order and are then sorted by the column's cells: the values 30, 10, 20 give the entries 2, 3, 1.
// All rows are entered, whatever the duplicates flag says.
void ColumnIndex::rebuild() {
  sorted = false;
  count = 0;
  int n = table->numRows();
  for (int r = 1; r <= n; ++r) InsertAt(count, (void*)(intptr_t)r);
  if (count > 0) Sort(0, count - 1);
  sorted = true;
  stale = false;
  keptUp();
}

// An index is usable when it is not marked stale, the table still has the same column object, that
// column's write count has not moved, and there is one entry per item. If addKey() left out a
// repeated key, the count falls short and the next use rebuilds.
bool ColumnIndex::current() {
  BaseArrayValue* c = columnArray();
  return !stale && c == builtOn && c && c->itemWrites == builtAt && count == c->size(0, -1);
}

// Call this after the entries have been brought up to date, since it makes current() accept them
// for the column as it is now.
void ColumnIndex::keptUp() {
  builtOn = columnArray();
  builtAt = builtOn ? builtOn->itemWrites : 0;
}

// The index numbers columns from 0 and AtCol() from 1. Looking the column up afresh lets current()
// notice that it was replaced.
BaseArrayValue* ColumnIndex::columnArray() const { return table->AtCol(column + 1); }

void* ColumnIndex::KeyOf(void* item) { return item; }

// Entries are ordered by the cells they refer to: row number 3 stands for item 2 of the column.
// With no column all entries compare equal.
int ColumnIndex::Compare(void* a, void* b) {
  BaseArrayValue* c = columnArray();
  if (!c) return 0;
  return c->compare((int)(intptr_t)a - 1, (int)(intptr_t)b - 1, 0, 0, 0);
}

// Binary search for a value. When found with duplicates allowed, `position` is the first equal
// entry; when not found, it is where the key would go. For cells 10, 20, 20, 30 and key 20, entry
// 1 matches, the search goes on to the left, entry 0 is smaller, and the result is 1. Key 25 is
// not found and gives 3.
bool ColumnIndex::searchValue(Value* key, int& position) {
  BaseArrayValue* c = columnArray();
  int lo = 0, hi = count - 1;
  bool found = false;
  while (c && hi >= lo) {
    int mid = lo + (hi - lo) / 2;
    int r = c->compareKey(rowAt(mid) - 1, key);
    if (r < 0) {
      lo = mid + 1;
    } else {
      if (r == 0) {
        found = true;
        // Together with the new `hi` this ends the loop at once, so without duplicates the
        // position may lie inside a run of equal cells.
        if (!duplicates) lo = mid;
      }
      hi = mid - 1;
    }
  }
  position = lo;
  return found;
}

// The column must already contain the row, because Compare() reads its cell from there. Without
// duplicates, a row whose key is already present gets no entry.
void ColumnIndex::addKey(int row) {
  int position = 0;
  if (Search((void*)(intptr_t)row, position) && !duplicates) return;
  TCollection::InsertAt(position, (void*)(intptr_t)row);
}

// The key is read from the column itself, so this has to run before the cell is changed or
// deleted. Here the row counts from 0, while addKey() expects it from 1.
void ColumnIndex::removeKey(int row0) {
  BaseArrayValue* c = columnArray();
  Value* key = c ? c->at(row0 + 1, nullptr) : nullptr;
  if (!key) return;
  int position = 0;
  if (searchValue(key, position) && position < count) removeSlot(position);
  releaseValue(key);
}

void ColumnIndex::updateKey(int row0) {
  removeKey(row0);
  addKey(row0);
}

// The entries are freed here because the base class destructor could no longer reach this class's
// FreeItem().
TableIndexes::~TableIndexes() { FreeAll(); }

// The key is the column number itself, carried in a pointer, which is why Compare() turns both
// arguments back into integers.
void* TableIndexes::KeyOf(void* item) { return (void*)(intptr_t) static_cast<ColumnIndex*>(item)->column; }

int TableIndexes::Compare(void* a, void* b) {
  intptr_t x = (intptr_t)a, y = (intptr_t)b;
  return x < y ? -1 : (x > y ? 1 : 0);
}

void TableIndexes::FreeItem(void* item) { delete static_cast<ColumnIndex*>(item); }

// ---------------------------------------------------------------------------
// The table's indexes

ColumnIndex* TableValue::createIndex(int col, int duplicates) {
  if (!indexes) indexes = new TableIndexes();
  // The index is filled and sorted before Insert() can refuse it. A second call for the same
  // column therefore costs a full build and returns the earlier index, with the duplicates setting
  // it already had.
  ColumnIndex* index = new ColumnIndex(this, duplicates, col);
  if (indexes->Insert(index) < 0) {
    delete index;  // the column keeps its index
    return getIndex(col);
  }
  return index;
}

// The index comes back as it is, possibly out of date. Callers that read its entries should use
// get_index() or check current() themselves.
ColumnIndex* TableValue::getIndex(int col) {
  if (!indexes) return nullptr;
  int position = 0;
  return indexes->Search((void*)(intptr_t)col, position) ? indexes->indexAt(position) : nullptr;
}

// Rebuilding waits until an index is wanted, so a series of changes costs one sort.
ColumnIndex* TableValue::get_index(int col) {
  ColumnIndex* index = getIndex(col);
  if (index && !index->current()) index->rebuild();
  return index;
}

// A negative column marks all indexes; otherwise the number counts from 0.
void TableValue::indexesChanged(int col) {
  if (!indexes) return;
  for (int k = 0; k < indexes->count; ++k) {
    ColumnIndex* index = indexes->indexAt(k);
    if (col < 0 || index->column == col) index->stale = true;
  }
}

bool TableValue::dropIndex(int col) {
  if (!indexes) return false;
  int position = 0;
  if (!indexes->Search((void*)(intptr_t)col, position)) return false;
  indexes->Free(position);
  return true;
}

// get_index() may rebuild from the present cells first, so call this while the row is still in the
// table.
void TableValue::removeKeys(int row, int col) {
  if (ColumnIndex* index = get_index(col)) index->removeKey(row);
}

void TableValue::showIndexes() {
  if (!indexes || indexes->count == 0) {
    kivout.write(KivString("table does not contain indexes"));
    return;
  }
  for (int k = 0; k < indexes->count; ++k) {
    char const* name = nameAt(indexes->indexAt(k)->column);
    kivout.write(KivString(name ? name : ""));
    kivout.write(KivString(" "));
  }
}

// Matching row numbers, counted from 1, are appended to `rows` without clearing it, which lets
// filter() gather the rows of several keys in one list.
bool TableValue::search(ColumnIndex* index, Value* key, int op, Array<int>* rows) {
  if (!index || !rows || op < OP_EQ || op > OP_EQ + 4) return false;
  if (!index->current()) index->rebuild();
  BaseArrayValue* c = index->columnArray();
  int p = 0;
  // The walks below start from an entry equal to the key. A key that does not occur in the column
  // ends here with false and adds no rows, whatever the operator.
  if (!c || !index->searchValue(key, p)) return false;
  // Negative when the cell of entry k sorts before the key, positive when after.
  auto cmp = [&](int k) { return c->compareKey(index->rowAt(k) - 1, key); };
  // A null cell (its stored item only a filler) satisfies no comparison
  // with a value.
  bool nullKey = key->type == '0';
  auto add = [&](int k) {
    if (nullKey || !c->isNull(index->rowAt(k) - 1)) rows->insertAt(rows->count, index->rowAt(k));
  };
  int n = index->count;
  // Each case walks up from p and then down from p - 1. Both directions are needed because p can
  // fall in the middle of equal cells: for 20, 20, 20 without duplicates p is 1, with matches on
  // either side.
  switch (op) {
    case OP_EQ:
      for (int k = p; k < n && cmp(k) == 0; ++k) add(k);
      for (int k = p - 1; k >= 0 && cmp(k) == 0; --k) add(k);
      break;
    case OP_EQ + 1:  // <
      // Entries from p upward are equal or greater, so this walk passes the equal ones and stops;
      // the smaller cells come from the downward walk.
      for (int k = p; k < n; ++k) {
        int r = cmp(k);
        if (r > 0) break;
        if (r < 0) add(k);
      }
      for (int k = p - 1; k >= 0; --k) {
        int r = cmp(k);
        if (r > 0) break;
        if (r < 0) add(k);
      }
      break;
    case OP_EQ + 2:  // >
      // Here the upward walk does the work: for 10, 20, 20, 30 and key 20 it passes both 20s and
      // adds the row of 30. The downward walk stops at 10.
      for (int k = p; k < n; ++k) {
        int r = cmp(k);
        if (r < 0) break;
        if (r > 0) add(k);
      }
      for (int k = p - 1; k >= 0; --k) {
        int r = cmp(k);
        if (r < 0) break;
        if (r > 0) add(k);
      }
      break;
    case OP_EQ + 3:  // <=
      // The upward walk takes the cells equal to the key, the downward one everything below p.
      for (int k = p; k < n && cmp(k) <= 0; ++k) add(k);
      for (int k = p - 1; k >= 0 && cmp(k) <= 0; --k) add(k);
      break;
    default:  // >=
      for (int k = p; k < n && cmp(k) >= 0; ++k) add(k);
      for (int k = p - 1; k >= 0 && cmp(k) >= 0; --k) add(k);
      break;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Indexed comparison and filters

Value* TableValue::filter(int column, int op, Value* key) {
  // Null from this method means the index gave no answer: there is no index on this 0-based
  // column, no key, or search() refused a single key.
  ColumnIndex* index = get_index(column);
  if (!index || !key) return nullptr;
  int n = numRows();
  // Leaving early also keeps the percentage below from dividing by zero.
  if (n == 0) return selectionOf(this, newMask(0));
  Array<int> rows;
  if (key->isArray()) {
    int items = key->size(0, -1);
    for (int k = 1; k <= items; ++k) {
      Value* item = key->at(k, nullptr);
      // The result is not tested: an item that does not occur in the column just adds no rows,
      // while a single key that does not occur makes the whole filter null.
      if (item) search(index, item, op, &rows);
      releaseValue(item);
    }
  } else if (!search(index, key, op, &rows)) {
    return nullptr;
  }
  Value* mask;
  bool bug = readLinkSetting(LinkSetting::Bug) != 0;
  // The product is taken in 64 bits so that a large count cannot overflow, and the division
  // truncates. Of 1000 rows, 99 matches give 9 and a list of row numbers, while 100 give 10 and a
  // bit mask.
  if (int64_t(rows.count) * 100 / n < ROW_LIST_PERCENT) {
    mask = new IarrayValue(rows.items, rows.count);
    if (bug) kivout.write(KivString("using Iarray for index\n"));
  } else {
    if (bug) kivout.write(KivString("using Larray for index\n"));
    LarrayValue* bits = newMask(n);
    KivBitSet* set = bits->oneBitSet();
    // Row numbers start at 1 and bits at 0.
    for (int k = 0; k < rows.count; ++k) set->setIntAt(rows.items[k] - 1, 1, 1);
    mask = bits;
  }
  return selectionOf(this, mask);
}

// Runs the function on one row after another. A null answer abandons the filter and returns null;
// a row that cannot be read stays unselected.
Value* TableValue::Filter(Value* function, Interpreter* in) {
  if (!function) return nullptr;
  int n = numRows();
  LarrayValue* mask = newMask(n);
  // The mask is held while user code runs, and the release on the failure path frees it.
  mask->incRef();
  KivBitSet* bits = mask->oneBitSet();
  for (int k = 1; k <= n; ++k) {
    Value* row = getRow(k);
    if (!row) continue;
    row->incRef();
    Value* answer = function->run(row, in);
    row->release();
    if (!answer) {
      mask->release();
      return nullptr;
    }
    // The test is for the shared true object itself, so another value, even a non-zero number,
    // does not select the row.
    if (answer == sharedLogical(true)) bits->setIntAt(k - 1, 1, 1);
    releaseRunResult(function, answer);
  }
  // Lowering the count by hand gives up the hold without destroying the mask, which release()
  // would do at zero.
  --mask->refcount;
  return selectionOf(this, mask);
}

// Keeps the rows in which every word matches some cell; different words may match in different
// cells. With no words or no columns the result is an empty table.
TableValue* TableValue::filter(KivString* words, int count) {
  TableValue* result = static_cast<TableValue*>(makeEmpty());
  int n = numRows();
  for (int r = 1; r <= n && count >= 1 && numCols() > 0; ++r) {
    bool all = true;
    for (int w = 0; w < count && all; ++w) {
      bool found = false;
      for (int c = 0; c < store->count && !found; ++c) {
        Value* cell = store->getAt(c)->at(r, nullptr);
        if (!cell) continue;
        KivString text = cell->asString(nullptr, nullptr);
        releaseValue(cell);
        found = !text.empty() &&
                check_n_match(text.c_str(), text.length(), words[w].c_str(), words[w].length(), 1);
      }
      all = found;
    }
    if (!all) continue;
    Value* row = getRow(r);
    if (!row) continue;
    row->incRef();
    result->addRow(static_cast<BaseArrayValue*>(row), nullptr, -1);
    row->release();
  }
  return result;
}

// ---------------------------------------------------------------------------
// Repeated rows

TableValue* TableValue::Unique(int column) {
  // Rows are compared with the one just before them, so equal keys must be adjacent to be dropped:
  // keys 1, 1, 2, 1 keep rows 1, 3 and 4. An unknown column gives an empty table.
  TableValue* result = static_cast<TableValue*>(makeEmpty());
  int n = numRows();
  BaseArrayValue* key = AtCol(column);
  if (n == 0 || !key) return result;
  result->InsertFrom(this, 1, -1);
  for (int r = 2; r <= n; ++r)
    if (key->compare(r - 1, r - 2, 0, 0, 0) != 0) result->InsertFrom(this, r, -1);
  return result;
}

namespace {

// A cell that cannot be read counts as different, even from another such cell, so the row is kept.
bool cellsDiffer(BaseArrayValue* column, int a, int b) {
  Value* x = column->at(a, nullptr);
  Value* y = column->at(b, nullptr);
  bool same = x && y && valueOrder(x, y, nullptr) == 0;
  releaseValue(x);
  releaseValue(y);
  return !same;
}

void appendRowOf(TableValue* result, TableValue* t, int r) {
  Value* row = t->getRow(r);
  if (!row) return;
  // getRow() returns the row unheld; this reference protects it during the copy, and the release
  // below frees it.
  row->incRef();
  result->addRow(static_cast<BaseArrayValue*>(row), nullptr, -1);
  row->release();
}

}  // namespace

TableValue* TableValue::Unique(int count, char const* const* names) {
  // Names that match no column are skipped. If none match, no row differs from its neighbour and
  // just row 1 remains.
  TableValue* result = static_cast<TableValue*>(makeEmpty());
  std::vector<BaseArrayValue*> keys;
  for (int k = 0; k < count; ++k)
    if (BaseArrayValue* c = AtCol(names[k])) keys.push_back(c);
  int n = numRows();
  if (n == 0) return result;
  appendRowOf(result, this, 1);
  for (int r = 2; r <= n; ++r) {
    bool differs = false;
    for (BaseArrayValue* c : keys)
      if (cellsDiffer(c, r, r - 1)) {
        differs = true;
        break;
      }
    if (differs) appendRowOf(result, this, r);
  }
  return result;
}

TableValue* TableValue::Unique() {
  TableValue* result = static_cast<TableValue*>(makeEmpty());
  int n = numRows();
  if (n == 0) return result;
  appendRowOf(result, this, 1);
  // A row stays if at least one column differs from the row directly above, so an equal row
  // further up does not remove it.
  for (int r = 2; r <= n; ++r) {
    bool differs = false;
    for (int c = 0; c < store->count && !differs; ++c) {
      BaseArrayValue* column = baseArrayOf(store->getAt(c));
      differs = column && cellsDiffer(column, r, r - 1);
    }
    if (differs) appendRowOf(result, this, r);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Joins

namespace {

// A result column and where its items come from.
struct JoinSource {
  // Null when the source is not an array; emit() then skips the column.
  BaseArrayValue* column;
  // Decides which row number applies: the matched row of the other table, or the current row of
  // this one.
  bool fromOther;
};

}  // namespace

// Sets up empty result columns with a parallel list of sources, then looks up each row's key in an
// index on the other table. A row with two matches yields two result rows. Both key numbers count
// from 1.
TableValue* TableValue::make_join(int key, TableValue* other, int otherKey, int kind, CollectionValue* columns,
                                  bool unmatchedOnly) {
  if (!other) {
    kiv_wrer("can not link to empty object\n");
    return nullptr;
  }
  BaseArrayValue* keyColumn = AtCol(key);
  if (!keyColumn || !other->AtCol(otherKey)) {
    kiv_wrer("can not link to empty object\n");
    return nullptr;
  }
  TableValue* result = new TableValue(VF_DEFAULT);
  std::vector<JoinSource> sources;
  if (columns && columns->store->count > 0) {
    for (int k = 1; k <= columns->store->count; ++k) {
      BaseArrayValue* c = baseArrayOf(columns->store->getAt(k - 1));
      TableValue* owner = c && c->isArray() ? asTable(c->ownerTable) : nullptr;
      if (!owner) {
        kiv_wrer("columns[%d] is not table column\n", k);
        delete result;
        return nullptr;
      }
      if (owner != this && owner != other) {
        kiv_wrer("columns[%d] does not belong to join tables\n", k);
        delete result;
        return nullptr;
      }
      char const* name = columns->store->KeyAt(k - 1);
      if (!name || !*name) name = owner->nameAt(c->column - 1);
      Value* empty = c->makeEmpty();
      if (empty) result->store->Insert(empty, name ? name : "", -1, false);
      // When a table is joined to itself, a chosen column counts as this table's, so it is read at
      // the current row and not at the matched one.
      sources.push_back({c, owner == other && owner != this});
    }
  } else {
    for (int k = 0; k < store->count; ++k) {
      result->store->Insert(store->getAt(k)->makeEmpty(), store->KeyAt(k), -1, false);
      sources.push_back({baseArrayOf(store->getAt(k)), false});
    }
    for (int k = 0; k < other->store->count; ++k) {
      result->store->Insert(other->store->getAt(k)->makeEmpty(), other->store->KeyAt(k), -1, false);
      sources.push_back({baseArrayOf(other->store->getAt(k)), true});
    }
  }
  ColumnIndex* index = other->get_index(otherKey - 1);
  // The index allows duplicates and stays on the other table after the join, ready for later
  // searches.
  if (!index) index = other->createIndex(otherKey - 1, 1);
  int n = numRows();
  for (int i = 1; i <= n; ++i) {
    Value* k = keyColumn->at(i, nullptr);
    // A fresh list is needed for each row, because search() appends to what it is given.
    Array<int> matches;
    if (k) other->search(index, k, OP_EQ, &matches);
    releaseValue(k);
    // Adds one item to each result column, so the columns grow together. Row 0 stands for no match
    // and puts nulls in the other table's columns.
    auto emit = [&](int otherRow) {
      for (size_t s = 0; s < sources.size(); ++s) {
        BaseArrayValue* target = baseArrayOf(result->store->getAt((int)s));
        if (!target || !sources[s].column) continue;
        if (!sources[s].fromOther)
          target->InsertFrom(sources[s].column, i, -1);
        else if (otherRow > 0)
          target->InsertFrom(sources[s].column, otherRow, -1);
        else
          target->appendNull();
      }
    };
    if (matches.count > 0) {
      // With unmatchedOnly, matched rows are dropped. A left join then returns the rows that have
      // no partner, and other kinds return no rows.
      if (!unmatchedOnly)
        for (int m = 0; m < matches.count; ++m) emit(matches.items[m]);
    } else if (kind == JOIN_LEFT) {
      emit(0);
    }
  }
  return result;
}
