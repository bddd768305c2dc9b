// Table rows: reading a row, storing rows from arrays, collections and
// tables, copying, null rows, deletion and the row value class "index".
#include <cstring>

#include "arrays/sarrayvalues.h"
#include "arrays/tablefunc_collect.h"
#include "arrays/tablevalues.h"
#include "foundation/kivio.h"
#include "values/nullvalues.h"
#include "arrays/stringvalues.h"

namespace {

// A null set selects every column; a set shorter than the table leaves the columns past its end
// unselected.
bool selected(KivBitSet* columns, int c) { return !columns || (c < columns->size() && columns->intAt(c, 1)); }

}  // namespace

// Rows count from 1 here. The collection comes back without a reference taken for the caller, who
// must hold it before passing it on, as at() does.
Value* TableValue::getRow(int row) {
  int n = numRows();
  if (row < 1 || row > n) return rangeError(row, true);
  // Formula cells must be computed before they are read; while a recalculation is running, the row
  // is read as it stands.
  if (formulas && !recalculating) do_recalc();
  CollectionValue* result = new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
  for (int k = 0; k < store->count; ++k) {
    Value* cell = store->getAt(k)->at(row, nullptr);
    // A column that yields no cell is left out, so a row can hold fewer items than the table has
    // columns.
    if (!cell) continue;
    result->store->Add(cell, store->KeyAt(k), -1);
    releaseValue(cell);
  }
  return result;
}

// Unlike getRow(), this hands back a held row, which the caller must release.
Value* TableValue::at(int row, Interpreter*) {
  Value* r = getRow(resolvePosition(row, numRows()));
  return r ? r->incRef() : nullptr;
}

// One row from an array or a collection, stored at the 0-based row `at`.
bool TableValue::addCellsRow(BaseArrayValue* row, KivBitSet* columns, int at) {
  int items = row->size(0, -1);
  // Without a column set the item count must match the columns. The exception is a table with no
  // columns and no rows, which takes its column names and types from this first row.
  if (!columns && items != store->count) {
    if (store->count > 0 || numRows() > 0) {
      kiv_wrer("number of column mismatch [%d vs %d]\n", store->count, items);
      return false;
    }
    for (int k = 1; k <= items; ++k) {
      Value* item = row->at(k, nullptr);
      Value* empty = item ? item->asEmptyArray() : nullptr;
      releaseValue(item);
      if (!empty) return false;
      char const* name = row->nameAt(k - 1);
      store->Insert(empty, name ? name : "", -1, false);
    }
  }
  // With 5 rows, `at` may be 0 to 5 or -1; both 5 and -1 append.
  if (at != -1 && (at < 0 || at > numRows())) return false;
  bool atEnd = at == -1 || at == numRows();
  for (int c = 0; c < store->count; ++c) {
    if (!selected(columns, c)) continue;
    BaseArrayValue* column = AtColUnlinked(c + 1);
    if (!column) return false;
    VType want = column->getType(1);
    Value* cell = nullptr;
    // The column's name decides first and its position second: a column "qty" takes the row's
    // "qty" item wherever it stands, otherwise the item at the column's own number. A row of 2
    // items leaves column 3 and later ones null.
    if (items >= c + 1) {
      int pos = row->name2index(store->KeyAt(c), -1);
      cell = row->at(pos > 0 ? pos : c + 1, nullptr);
    }
    // The typed null gets its own reference, so the release after the insert balances for it as it
    // does for a cell read from the row.
    if (!cell) cell = typedNull(want)->incRef();
    // Conversion is tried between two definite types; a null, or a type of 0 on either side, goes
    // in unconverted.
    if (cell->type != want && cell->type != '0' && cell->type != 0 && want != '0' && want != 0) {
      Value* converted = cell->convert(want, nullptr);
      if (converted && converted != cell) converted->incRef();  // the cell itself comes held
      releaseValue(cell);
      if (!converted) return false;
      cell = converted;
    }
    // An index that holds every row takes a new last row in place; any
    // other is rebuilt when next used.
    ColumnIndex* index = atEnd ? getIndex(c) : nullptr;
    // This must be asked before the insert: afterwards the column is longer than the index and
    // current() would answer false.
    bool kept = index && index->current();
    int ok = column->Insert(cell, "", at, false);
    releaseValue(cell);
    if (!ok) return false;
    if (kept) {
      // The new row's number is the column's new length. keptUp() follows to record the new write
      // count; without it the next use would rebuild the index.
      index->addKey(column->size(0, -1));
      index->keptUp();
    }
  }
  return true;
}

// A table contributes all its rows, while another array or a collection is taken as one single
// row.
bool TableValue::addRow(BaseArrayValue* row, KivBitSet* columns, int at) {
  if (!row) return false;
  if (TableValue* t = asTable(row)) return addRow(t, columns, at);
  return addCellsRow(row, columns, at);
}

// Rows are copied a column at a time and columns pair up by position, not by name. Columns beyond
// the narrower table are not touched.
bool TableValue::addRow(TableValue* rows, KivBitSet* columns, int at) {
  if (!rows) return false;
  if (!columns && rows->store->count != store->count) {
    if (store->count > 0 || numRows() > 0) {
      kiv_wrer("number of column mismatch [%d vs %d]\n", store->count, rows->store->count);
      return false;
    }
    for (int k = 0; k < rows->store->count; ++k) {
      Value* empty = rows->store->getAt(k)->makeEmpty();
      if (empty) store->Insert(empty, rows->store->KeyAt(k), -1, false);
    }
  }
  rows->incRef();  // appending a table to itself
  // The row count is fixed before the first insert, so a table of 3 rows appended to itself gains
  // 3 rows instead of chasing its own growing end.
  int n = rows->numRows();
  bool ok = true;
  for (int k = 1; ok && k <= store->count && k <= rows->store->count; ++k) {
    if (!selected(columns, k - 1)) continue;
    BaseArrayValue* column = AtColUnlinked(k);
    BaseArrayValue* source = baseArrayOf(rows->store->getAt(k - 1));
    if (!column || !source) {
      ok = false;
      break;
    }
    int position = at;
    for (int r = 1; r <= n; ++r) {
      Value* item = source->at(r, nullptr);
      if (!item) {
        kiv_wrer("wrong number of elements in array\n");
        ok = false;
        break;
      }
      int done = column->Insert(item, "", position, false);
      releaseValue(item);
      if (!done) {
        ok = false;
        break;
      }
      // An explicit position moves on with each item to keep the source order: three rows inserted
      // at 2 land at 2, 3 and 4.
      if (position != -1) ++position;
    }
  }
  // Failures above leave by break instead of return, so that this reference is dropped on those
  // paths too.
  rows->release();
  return ok;
}

// The name, position and flag are ignored: the value is taken as a row, or as a table of rows, and
// appended.
int TableValue::Insert(Value* v, char const*, int, bool) {
  clearSortFlag();
  BaseArrayValue* row = baseArrayOf(v);
  return row && addRow(row, nullptr, -1) ? 1 : 0;
}

// Copies straight from column to column without building a row. The loop follows the source's
// columns by position, so both tables need the same columns in the same order, as a makeEmpty()
// copy has.
int TableValue::InsertFrom(BaseArrayValue* source, int position, int at) {
  TableValue* t = asTable(source);
  if (!t) return 0;
  for (int k = 0; k < t->store->count; ++k) {
    BaseArrayValue* column = baseArrayOf(store->getAt(k));
    BaseArrayValue* from = baseArrayOf(t->store->getAt(k));
    if (!column || !from || !column->InsertFrom(from, position, at)) return 0;
  }
  return 1;
}

bool TableValue::insertIntoColumn(int col, Value* item, int at) {
  BaseArrayValue* column = AtColUnlinked(col);
  if (!column || !item) return false;
  int before = column->size(0, -1);
  if (!column->Insert(item, "", at, false)) return false;
  // One insert may add several items, so the growth is measured: a column going from 5 to 8 items
  // gives the others 3 nulls apiece, which keeps all columns equally long.
  int added = column->size(0, -1) - before;
  for (int k = 1; k <= store->count; ++k) {
    if (k == col) continue;
    BaseArrayValue* other = AtColUnlinked(k);
    if (!other) continue;
    for (int j = 0; j < added; ++j) {
      if (at == -1) {
        other->appendNull();
        continue;
      }
      Value* null = typedNull(other->getType(1))->incRef();
      other->Insert(null, "", at, false);
      null->release();
    }
  }
  // The inserted cells shift rows in all columns, so all indexes are marked stale, not just the
  // one on `col`.
  indexesChanged(-1);
  return true;
}

void TableValue::appendNull() {
  for (int k = 0; k < store->count; ++k)
    if (BaseArrayValue* c = baseArrayOf(store->getAt(k))) c->appendNull();
  indexesChanged(-1);
}

// The same range goes from each column, which keeps the cells of a row together.
bool TableValue::delRow(int row0, int count) {
  for (int k = 0; k < store->count; ++k) {
    Value* c = store->getAt(k);
    c->Delete(row0, count, 0);
  }
  return true;
}

// Cells find their columns by name, and `names`, when given, limits which may be set. Writing
// happens as the loop goes, so a bad name in item 3 leaves items 1 and 2 already stored.
bool TableValue::set_at_row(int row, CollectionValue* cells, SarrayValue* names) {
  if (!cells) return false;
  for (int k = 0; k < cells->store->count; ++k) {
    char const* name = cells->store->KeyAt(k);
    if (!name) name = "";
    if (names) {
      bool listed = false;
      for (int j = 0; j < names->count() && !listed; ++j)
        listed = !names->isNull(j) && names->item(j) == KivString(name);
      if (!listed) {
        kiv_wrer("selection has no column '%s'\n", name);
        return false;
      }
    }
    int col = name2index(name, -1);
    if (col == -1 && !*name) {  // a cell without a name names no column: say so
      kiv_wrer("a row takes cells named by the table's columns: item %d has no name\n", k + 1);
      return false;
    }
    if (col == -1) {
      kiv_wrer("table has no column '%s'\n", name);
      return false;
    }
    // name2index() counts columns from 1, the store from 0.
    if (!store->getAt(col - 1)->set_at(row, cells->store->getAt(k))) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// TableIndexValue

TableIndexValue::TableIndexValue(Value* c, int r) : Value('.', VF_DEFAULT | VF_STANDS_FOR), container(c), row(r) {
  // The reference keeps the container alive for as long as this row value exists.
  if (container) container->incRef();
}

TableIndexValue::~TableIndexValue() {
  Value* c = container;
  container = nullptr;
  if (!c) return;
  // When this is the last reference, the container must be detached from its table before the
  // release that ends it.
  if (c->refcount <= 1) detachFromTable(c);
  c->release();
}

VType TableIndexValue::getType(int) { return 'c'; }

// A string index reads one cell directly from the named column. Other indexes first fetch the
// container's whole row and then look inside it.
Value* TableIndexValue::At(Value* index, Interpreter* in) {
  if (!container || !index) return nullptr;
  if (index->type == 's') {
    TableValue* t = asTable(container);
    KivString name = index->asString(nullptr, nullptr);
    BaseArrayValue* column = t ? t->AtCol(name.c_str()) : nullptr;
    if (!column) {
      kiv_wrer("table has no column '%s'\n", name.c_str());
      return nullptr;
    }
    return column->at(row, in);
  }
  Value* item = container->at(row, in);
  if (!item) return nullptr;
  Value* r = item->At(index, in);
  releaseValue(item);
  return r;
}

Value* TableIndexValue::At(int, Value**, Interpreter*) { return nullptr; }

Value* TableIndexValue::getValue(Interpreter*) {
  TableValue* t = asTable(container);
  return t ? t->getRow(row) : nullptr;
}
