// Table indexing, assignment and deletion by index: t[rows], t[rows, columns].
#include <algorithm>
#include <cstring>
#include <vector>

#include "arrays/indexvalues.h"
#include "arrays/tablevalues.h"
#include "foundation/interruptible.h"
#include "foundation/kivio.h"
#include "values/elementchange.h"
#include "values/interpreterstate.h"
#include "values/rangevalues.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"

namespace {

// Implements reading, assigning and deleting parts of a table by index, choosing the action by the
// one-letter type of the index value. A single index picks rows, or a column by name; with two or
// more, the first picks rows, the second columns, and the rest travel on to the column behind the
// row selector. Indices are first turned into plain ones by PlainIndices, and reads bring the
// formulas up to date before they touch a column. Most of the work is handed to the columns
// themselves, so whether a column is linked to the table at that moment decides if its operation
// acts on the table's rows or on its own items.
KivString textOf(Value* v) { return v->asString(nullptr, nullptr); }

// Null for a null value or for another type. The ':' cases below use the result unchecked because
// their switch has already tested the type.
RangeValue* rangeOf(Value* v) { return v && v->type == ':' ? dynamic_cast<RangeValue*>(v) : nullptr; }

// The range 1 to the largest position: every row.
bool allRows(Value* v) {
  RangeValue* r = rangeOf(v);
  // Looks at the bounds as written, without a row count: 1:5 on a table of five rows is not
  // allRows, though coversAll accepts it.
  return r && r->from == 1 && r->to == LAST_POSITION;
}

// A range that covers exactly rows 1..n once resolved.
bool coversAll(Value* v, int n) {
  RangeValue* r = rangeOf(v);
  if (!r) return false;
  // Resolved in local copies, so the range value itself keeps its bounds and can be used again on
  // another table.
  int from = r->from, to = r->to;
  return checkRange(from, to, n, true) && from == 1 && to == n;
}

// The 1-based positions an integer-array or logical index names.
std::vector<int> positionsOf(Value* index) {
  // Stays empty for a type other than 'I' and 'L', so a loop over the result then does nothing.
  std::vector<int> out;
  if (index->type == 'I') {
    bool exclude = false;
    for (int32_t p : indexPositions(index, exclude)) out.push_back(p);
  } else if (index->type == 'L') {
    KivBitSet bits = indexMask(index);
    // Bits count from 0 and positions from 1: true, false, true gives 1 and 3. The positions come
    // out ascending and without repeats, which deleteColumns relies on.
    for (int b = 0; b < bits.size(); ++b)
      if (bits.intAt(b, 1)) out.push_back(b + 1);
  }
  return out;
}

// The indices after the column selector put behind the row selector.
struct RowPart {
  // Borrowed pointers without references: the caller's indices must outlive this object. For t[2,
  // "a", 3] the list is 2, 3, which is what column "a" is then indexed with.
  std::vector<Value*> items;
  RowPart(Value* rows, int n, Value** rest) {
    items.push_back(rows);
    for (int k = 0; k < n; ++k) items.push_back(rest[k]);
  }
  int count() const { return (int)items.size(); }
  Value** data() { return items.data(); }
};

// A lone row selector goes through the column's single-index At; only further indices, for items
// inside the cells, need the form with a count.
Value* columnAt(Value* column, RowPart& rows, Interpreter* in) {
  return rows.count() == 1 ? column->At(rows.items[0], in) : column->At(rows.count(), rows.data(), in);
}

// The assigning counterpart of columnAt, with the same split between one index and several.
// Returns the column's own result, 0 meaning failure.
int columnSet(Value* column, RowPart& rows, Value* v, Interpreter* in) {
  return rows.count() == 1 ? column->setIndValue(rows.items[0], v, in)
                           : column->setIndValue(rows.count(), rows.data(), v, in);
}

// A column's own operation run with its link to the table set, the link it
// had before restored afterwards.
class LinkedFor {
 public:
  // Remembers the old owner and column number before linking; a column already linked to t is left
  // as it is.
  LinkedFor(TableValue* t, BaseArrayValue* c, int col) : column(c), before(c->ownerTable), beforeCol(c->column) {
    if (before != t) t->linkColumn(c, col);
  }
  ~LinkedFor() {
    // Nothing to undo when the owner is the one found at the start. Otherwise the column goes back
    // to its former table, or to no table if it had none.
    if (column->ownerTable == before) return;
    if (TableValue* t = asTable(before))
      t->linkColumn(column, beforeCol);
    else
      column->setOfTable(nullptr, 0);
  }

 private:
  BaseArrayValue* column;
  Value* before;
  int beforeCol;
};

// The same with the link removed for the time of the operation.
class UnlinkedFor {
 public:
  // A column without an owning table is left untouched, and the destructor then has nothing to
  // restore.
  explicit UnlinkedFor(BaseArrayValue* c) : column(c), before(asTable(c->ownerTable)), beforeCol(c->column) {
    if (before) c->setOfTable(nullptr, 0);
  }
  ~UnlinkedFor() {
    if (before) before->linkColumn(column, beforeCol);
  }

 private:
  BaseArrayValue* column;
  TableValue* before;
  int beforeCol;
};

}  // namespace

// ---------------------------------------------------------------------------
// Reading


Value* TableValue::At(Value* index, Interpreter* in) {
  if (!index) return nullptr;
  // The values made by PlainIndices live in the local object, so the nested call has to finish
  // before this block ends.
  if (index->type == 'y') {
    PlainIndices plain(this, 1, &index, in);
    return plain.ok ? At(plain.values[0], in) : nullptr;
  }
  // Formulas are computed before cells are read. While a recalculation runs this is skipped, since
  // formulas read the table themselves and would start it again.
  if (!recalculating && !do_recalc()) return nullptr;
  switch (index->type) {
    case ':':
    case 'I':
    case 'L': {
      TableValue* result = new TableValue(VF_DEFAULT);
      result->incRef();
      // Works column by column: each column answers the same row selector, and the answers form
      // the new table under the old names. A column that fails, or answers with something other
      // than an array, drops the whole result.
      for (int k = 0; k < store->count; ++k) {
        Value* part = store->getAt(k)->At(index, in);
        BaseArrayValue* column = baseArrayOf(part);
        if (!column) {
          releaseValue(part);
          result->release();
          return nullptr;
        }
        result->store->Insert(column, store->KeyAt(k), -1, false);
        // At answered with a reference for the caller; the store keeps its own, so this one is
        // given back.
        column->release();
      }
      return result;
    }
    case 'f': {
      Value* r = Filter(index, in);
      return r ? r->incRef() : nullptr;
    }
    case 'i': {
      // The script's position is resolved against the current row count and then checked, since
      // resolving alone does not guarantee a row from 1 to numRows().
      int r = resolvePosition(scriptPosition(index, numRows()), numRows());
      if (r < 1 || r > numRows()) return rangeError(r, true);
      Value* row = getRow(r);
      return row ? row->incRef() : nullptr;
    }
    case 's': {
      KivString name = textOf(index);
      int col = name2index(name.c_str(), -1);
      if (col == -1) {
        // A column called attlist wins over the attribute list, because this is reached only when
        // no column has the name.
        if (name == "attlist") return Value::At(index, in);
        kiv_wrer("table has no column '%s'\n", name.c_str());
        return nullptr;
      }
      // A column about to change is the table's own (one held by a
      // variable too is copied first).
      BaseArrayValue* column = changesElement(in) ? AtColUnlinked(col) : baseArrayOf(store->getAt(col - 1));
      linkColumn(column, col);
      // Read from the store again, since AtColUnlinked may have put a copy in the place of the
      // column. The link set just before lets later operations on the column reach the table's
      // rows.
      return store->getAt(col - 1)->incRef();
    }
    // Types without a case here go through the form with a count to atRows, which among others
    // handles 'S', a list of column names.
    default: return At(1, &index, in);
  }
}

// One selector of rows (or a text of columns).
Value* TableValue::atRows(Value* selector, Interpreter* in) {
  switch (selector->type) {
    case ':': {
      RangeValue* range = rangeOf(selector);
      int from = range->from, to = range->to;
      if (!checkRange(from, to, numRows(), true)) return rangeError(to, true);
      TableValue* result = static_cast<TableValue*>(makeEmpty());
      result->incRef();
      // Copies row by row into an empty table with the same columns. With to below from the loop
      // does not run and the result has columns but no rows.
      for (int k = from; k <= to; ++k) {
        if (interruptedAt(k - from)) return unlessInterrupted(result);
        Value* row = getRow(k);
        BaseArrayValue* cells = baseArrayOf(row);
        // Holds the row while its cells are added; the release after addRow lets it go again
        // whether or not the row was accepted.
        if (cells) cells->incRef();
        bool ok = cells && result->addRow(cells, nullptr, -1);
        releaseValue(cells);
        if (!ok) {
          result->release();
          return nullptr;
        }
      }
      return result;
    }
    case 'I':
    case 'L': {
      TableValue* result = static_cast<TableValue*>(makeEmpty());
      result->incRef();
      int64_t copied = 0;
      // Rows are taken in the order of the selector, so positions 3, 1 give row 3 first, and a
      // repeated position gives the row twice.
      for (int p : positionsOf(selector)) {
        // The rows of a long selection are copied one by one: the
        // interrupt ends it with no result.
        if (interruptedAt(copied++)) return unlessInterrupted(result);
        if (!result->InsertFrom(this, p, -1)) {
          result->release();
          return nullptr;
        }
      }
      return result;
    }
    // Here the texts name columns, not rows: the result holds a full copy of each named column in
    // the order given. One unknown name ends the selection without a result, unlike in atColumns,
    // where it is passed over.
    case 'S': {
      TableValue* result = new TableValue(VF_DEFAULT);
      result->incRef();
      int n = selector->size(0, -1);
      for (int k = 1; k <= n; ++k) {
        Value* item = selector->at(k, nullptr);
        KivString name = item ? textOf(item) : KivString("");
        releaseValue(item);
        int col = name2index(name.c_str(), -1);
        if (col == -1) {
          kiv_wrer("table has not column '%s'\n", name.c_str());
          result->release();
          return nullptr;
        }
        Value* copy = store->getAt(col - 1)->makeCopy();
        if (copy) result->store->Insert(copy, name.c_str(), -1, false);
      }
      return result;
    }
    // Does not loop: the single-index At handles 'i' itself and never sends it back here.
    case 'i': return At(selector, in);
    case 's': {
      KivString name = textOf(selector);
      int col = name2index(name.c_str(), -1);
      if (col == -1) {
        kiv_wrer("table has no column '%s'\n", name.c_str());
        return nullptr;
      }
      return store->getAt(col - 1)->incRef();
    }
    default: return Value::At(selector, in);
  }
}

Value* TableValue::At(int n, Value** indices, Interpreter* in) {
  if (n < 1 || !indices || !indices[0]) return nullptr;
  PlainIndices plain(this, n, indices, in);
  if (!plain.ok) return nullptr;
  // From here on the indices point into plain, which therefore has to stay alive until atRows or
  // atColumns returns.
  indices = plain.values.data();
  if (!recalculating && !do_recalc()) return nullptr;
  if (n == 1) return atRows(indices[0], in);
  return atColumns(n, indices, in);
}

// Collects the wanted column numbers in chosen, then indexes each of these columns with the row
// part. A selector for one column ('i' or 's') returns from inside the switch with that column's
// answer; the others build a collection or a table. Needs n of at least 2.
Value* TableValue::atColumns(int n, Value** indices, Interpreter* in) {
  Value* first = indices[0];
  Value* selector = indices[1];
  RowPart rows(first, n - 2, indices + 2);
  // With a single row each column yields one cell, and cells of different kinds fit a collection,
  // not a table of columns.
  bool cells = first->type == 'i';
  std::vector<int> chosen;
  bool wholeColumns = false;
  switch (selector->type) {
    case ':': {
      RangeValue* range = rangeOf(selector);
      int from = range->from, to = range->to;
      if (!checkRange(from, to, numCols(), true)) {
        kiv_wrer("index out of range\n");
        return nullptr;
      }
      for (int c = from; c <= to; ++c)
        if (c >= 1 && c <= numCols()) chosen.push_back(c);
      break;
    }
    case 'I': {
      for (int c : positionsOf(selector)) {
        // A number outside the table fails the whole selection, whereas the logical and text
        // selectors below drop what has no column.
        if (c < 1 || c > numCols()) {
          kiv_wrer("index out %d of range [1:%d]\n", c, numCols());
          return nullptr;
        }
        chosen.push_back(c);
      }
      break;
    }
    case 'L':
      for (int c : positionsOf(selector))
        if (c <= numCols()) chosen.push_back(c);
      cells = first->type == 'i' || first->type == 's';
      // Lets the result share the column objects, with one more reference each, instead of asking
      // each column for its rows.
      wholeColumns = allRows(first);
      break;
    case 'S': {
      int count = selector->size(0, -1);
      for (int k = 1; k <= count; ++k) {
        Value* item = selector->at(k, nullptr);
        int col = item ? name2index(textOf(item).c_str(), -1) : -1;
        releaseValue(item);
        // Unknown names are left out without a message; if no name is known, the result is empty.
        if (col != -1) chosen.push_back(col);
      }
      break;
    }
    case 'i':
    case 's': {
      int col;
      if (selector->type == 'i') {
        col = resolvePosition(scriptPosition(selector, numCols()), numCols());
        if (col < 1 || col > numCols()) {
          kiv_wrer("index out of range\n");
          return nullptr;
        }
      } else {
        KivString name = textOf(selector);
        col = name2index(name.c_str(), -1);
        if (col == -1) {
          kiv_wrer("table has no column '%s'\n", name.c_str());
          return nullptr;
        }
      }
      Value* column = store->getAt(col - 1);
      RangeValue* range = rangeOf(first);
      if (n == 2 && range) {
        // The number of rows the range spans, 0 when its bounds are reversed. For 1:4 on a column
        // of four items it is 4, so the column itself is handed out, linked to the table, rather
        // than the answer of its At.
        int raw = range->to < range->from ? 0 : range->to - range->from + 1;
        if (raw == column->size(0, -1) || range->to == LAST_POSITION) {
          linkColumn(baseArrayOf(column), col);
          return column->incRef();
        }
      }
      return columnAt(column, rows, in);
    }
    default: return Value::At(selector, in);
  }
  if (cells) {
    CollectionValue* result = new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
    result->incRef();
    for (int c : chosen) {
      Value* answer = columnAt(store->getAt(c - 1), rows, in);
      if (!answer) {
        result->release();
        return nullptr;
      }
      // The cell is stored under its column's name, so that the collection can be read by name
      // like a row. The store holds its own reference and the one from At is released.
      result->store->Add(answer, store->KeyAt(c - 1), -1);
      answer->release();
    }
    return result;
  }
  TableValue* result = new TableValue(VF_DEFAULT);
  result->incRef();
  for (int c : chosen) {
    Value* answer = wholeColumns ? store->getAt(c - 1)->incRef() : columnAt(store->getAt(c - 1), rows, in);
    BaseArrayValue* column = baseArrayOf(answer);
    if (!column) {
      releaseValue(answer);
      result->release();
      return nullptr;
    }
    result->store->Insert(column, store->KeyAt(c - 1), -1, false);
    column->release();
  }
  return result;
}

// ---------------------------------------------------------------------------
// Assignment

int TableValue::setIndValue(Value* index, Value* v, Interpreter* in) {
  if (!index || !v) return 0;
  // Only the index is made plain; the value to store is passed on as it came.
  if (index->type == 'y') {
    PlainIndices plain(this, 1, &index, in);
    return plain.ok ? setIndValue(plain.values[0], v, in) : 0;
  }
  switch (index->type) {
    case ':': {
      RangeValue* range = rangeOf(index);
      int from = range->from, to = range->to;
      if (!checkRange(from, to, numRows(), true)) {
        rangeError(from, true);
        return 0;
      }
      // The new rows are made first: a value that cannot be stored leaves
      // the table as it was.
      TableValue* rows = static_cast<TableValue*>(makeEmpty());
      rows->incRef();
      bool ok;
      // A table supplies any number of rows, a collection one row, and an empty collection none,
      // which makes the assignment a deletion of the range. Other values are refused before a row
      // is removed.
      if (TableValue* t = asTable(v))
        ok = rows->addRow(t, nullptr, -1);
      else if (v->type == 'c')
        ok = v->size(0, -1) == 0 || rows->addRow(static_cast<BaseArrayValue*>(v), nullptr, -1);
      else
        ok = false;
      if (ok) {
        // The new rows take the place of the old ones and need not match them in number: assigning
        // four rows to 2:3 removes two at 0-based row 1 and inserts four there, so the table grows
        // by two. A range with to below from removes nothing and only inserts.
        delRow(from - 1, to >= from ? to - from + 1 : 0);
        ok = rows->numRows() == 0 || addRow(rows, nullptr, from - 1);
      }
      rows->release();
      return ok ? 1 : 0;
    }
    case 'I':
    case 'L': {
      if (v->type != 'c') return 0;
      // Stops at the first row that cannot be set; rows set before it keep their new cells.
      for (int p : positionsOf(index))
        if (!set_at_row(p, static_cast<CollectionValue*>(v), nullptr)) return 0;
      return 1;
    }
    case 'i': {
      int row = resolvePosition(scriptPosition(index, numRows()), numRows());
      if (row < 1 || row > numRows()) {
        rangeError(row, true);
        return 0;
      }
      if (v->type != 'c') return 0;
      return set_at_row(row, static_cast<CollectionValue*>(v), nullptr) ? 1 : 0;
    }
    case 's': {
      // A function by a column name sets that column's formulas.
      if (v->type == 'f') {
        // Marked before the formulas are set, so the next read computes them.
        needRecalc = true;
        return setFormulas(1, &index, v);
      }
      KivString name = textOf(index);
      int col = name2index(name.c_str(), -1);
      // Existing columns come first: the special names below take effect only when no column bears
      // them.
      if (col != -1) return set_at(col, v);
      if (name == "onItemChange") {
        // The new handler is held before the old one is released, so assigning the handler already
        // in place cannot destroy it.
        v->incRef();
        releaseValue(itemChangeHandler);
        itemChangeHandler = v;
        return 1;
      }
      if (name == "attlist") return Value::set_at("attlist", v);
      // With an unknown name, an array or table is tried as a new row at the end; the message
      // about the missing column appears only if that fails.
      BaseArrayValue* row = v->isArray() || v->type == 'T' ? baseArrayOf(v) : nullptr;
      if (row && addRow(row, nullptr, -1)) return 1;
      kiv_wrer("table has no column '%s'\n", name.c_str());
      return 0;
    }
    default: return 0;
  }
}

// Accepts two shapes: one cell given by row and column number, or a whole column given by name.
// For other shapes it returns 0 and sets no formula.
int TableValue::setFormulas(int n, Value** indices, Value* v) {
  if (n == 2 && indices[0]->type == 'i' && indices[1]->type == 'i') {
    setFormula(scriptPosition(indices[0], numRows()), scriptPosition(indices[1], numCols()), v);
    return 1;
  }
  if (n == 1 && indices[0]->type == 's') {
    KivString name = textOf(indices[0]);
    int col = name2index(name.c_str(), -1);
    if (col == -1) {
      kiv_wrer("table has no column '%s'\n", name.c_str());
      return 0;
    }
    int rows = numRows();
    // The function is set cell by cell for the rows present now, so an empty table gets no
    // formula.
    for (int k = 1; k <= rows; ++k) setFormula(k, col, v);
    return 1;
  }
  return 0;
}

int TableValue::setIndValue(int n, Value** indices, Value* v, Interpreter* in) {
  if (n < 1 || !indices || !indices[0] || !v) return 0;
  PlainIndices plain(this, n, indices, in);
  if (!plain.ok) return 0;
  indices = plain.values.data();
  // Set ahead of the checks below, so even an assignment that fails causes a recalculation at the
  // next read.
  needRecalc = true;
  // Replaced by the value it stands for first, because the tests for a function, a table or a
  // collection look at the type of v.
  if (v->type == '&' || v->type == '%') v = v->getValue(in);
  if (!v) return 0;
  if (v->type == 'f') return setFormulas(n, indices, v);
  if (n == 1) return setIndValue(indices[0], v, in);
  return setColumns(n, indices, v, in);
}

int TableValue::setColumns(int n, Value** indices, Value* v, Interpreter* in) {
  Value* first = indices[0];
  Value* selector = indices[1];
  // Lets the column name come first: t["a", 3] = v is handled as t[3, "a"] = v.
  if (first->type == 's' && selector->type == 'i') std::swap(first, selector);
  RowPart rows(first, n - 2, indices + 2);
  switch (selector->type) {
    case ':': {
      // Whole columns are replaced here, so the row selector must cover each row of the table.
      if (!coversAll(first, numRows())) return 0;
      RangeValue* range = rangeOf(selector);
      int from = range->from, to = range->to;
      if (!checkRange(from, to, numCols(), true)) {
        rangeError(-1, true);
        return 0;
      }
      TableValue* t = asTable(v);
      if (!t && !v->isArray()) return 0;
      int items = t ? t->numRows() : v->size(0, -1);
      // A table without columns passes whatever its row count: nothing is inserted and the chosen
      // columns are just removed.
      if ((!t || t->numCols() > 0) && items != numRows()) {
        kiv_wrer("non matching dimensions %d vs %d\n", items, numRows());
        return 0;
      }
      // The value may be one of the columns about to be deleted, so it is held until the insertion
      // is done.
      v->incRef();
      if (to >= from) Delete(from - 1, to - from + 1, 0);
      // Counted after the deletion. With five columns and 2:3 replaced by three, two go, at is 1,
      // and the new ones land at 1, 2 and 3, making six.
      int at = from - 1 <= numCols() ? from - 1 : numCols();
      if (t) {
        for (int k = 0; k < t->numCols(); ++k) {
          Value* copy = t->store->getAt(k)->makeCopy();
          if (copy) store->Insert(copy, t->store->KeyAt(k), at++, false);
        }
      } else {
        // A plain array becomes one column under its own name, or under a free default name when
        // it has none.
        KivString name = v->obj_name(false);
        if (name.empty()) name = getDefColumnName(1, true);
        addColumn(baseArrayOf(v), name.c_str(), at);
      }
      v->release();
      return 1;
    }
    case 'S': {
      if (first->type != 'i' || v->type != 'c') return 0;
      int row = scriptPosition(first, numRows());
      if (row < 1 || row > numRows()) {
        rangeError(row, true);
        return 0;
      }
      CollectionValue* cells = static_cast<CollectionValue*>(v);
      int count = selector->size(0, -1);
      // Each name in the collection must be in the selector, and all are checked before the row is
      // touched. Names in the selector that the collection lacks are accepted.
      for (int k = 0; k < cells->store->count; ++k) {
        char const* name = cells->store->KeyAt(k);
        bool listed = false;
        for (int j = 1; j <= count && !listed; ++j) {
          Value* item = selector->at(j, nullptr);
          listed = item && textOf(item) == KivString(name ? name : "");
          releaseValue(item);
        }
        if (!listed) {
          kiv_wrer("selection has no column '%s'\n", name ? name : "");
          return 0;
        }
      }
      return set_at_row(row, cells, nullptr) ? 1 : 0;
    }
    case 'i':
    case 's': {
      int col;
      if (selector->type == 'i') {
        col = resolvePosition(scriptPosition(selector, numCols()), numCols());
        if (col < 1 || col > numCols()) col = -1;
      } else {
        col = name2index(textOf(selector).c_str(), -1);
      }
      if (col == -1) {
        kiv_wrer("index out of range\n");
        return 0;
      }
      // With all rows meant, the column is replaced as a whole; otherwise its items are changed in
      // place through the column's own assignment.
      if (allRows(first)) return set_at(col, v);
      BaseArrayValue* column = AtColUnlinked(col);
      if (!column) return 0;
      int r;
      {
        LinkedFor linked(this, column, col);
        r = columnSet(column, rows, v, in);
      }
      return r;
    }
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Deletion

int TableValue::deleteIndValue(Value* index) {
  if (!index) return 0;
  if (index->type == 'y') {
    PlainIndices plain(this, 1, &index, Current_Interpreter);
    return plain.ok ? deleteIndValue(plain.values[0]) : 0;
  }
  if (index->type == 's') {
    KivString name = textOf(index);
    int col = name2index(name.c_str(), -1);
    if (col == -1) {
      kiv_wrer("table has no column '%s'\n", name.c_str());
      return 0;
    }
    return delCol(col) ? 1 : 0;
  }
  if (index->type == 'f') {
    Interpreter* in = Current_Interpreter;
    // Runs the function on each row and deletes those it answers with true. After a deletion k
    // stays, since the next row has moved up: with row 2 gone, the old row 3 is tested as row 2.
    for (int k = 1; k <= numRows();) {
      Value* row = getRow(k);
      if (!row) return 0;
      row->incRef();
      Value* answer = index->run(row, in);
      row->release();
      if (!answer) return 0;
      // Compared by identity with the shared true value, so another answer, such as a non-zero
      // number, keeps the row.
      bool yes = answer == sharedLogical(true);
      releaseRunResult(index, answer);
      if (yes)
        delRow(k - 1, 1);
      else
        ++k;
    }
    return 1;
  }
  // Taken before the columns shrink: the position reported at the end has to be resolved against
  // the old row count.
  int rows = numRows();
  int r = 1;
  for (int k = 0; k < store->count && r; ++k) {
    BaseArrayValue* column = AtColUnlinked(k + 1);
    if (!column) return 0;
    // Deleting an item of a linked column removes a row of the table, which would repeat for each
    // column. Without the link each column drops only its own items, and the loop keeps them
    // equally long.
    UnlinkedFor unlinked(column);
    r = column->deleteIndValue(index);
  }
  // Reports the removed row by its 0-based position, once for the table rather than once per
  // column.
  if (r && index->type == 'i') arrayItemsRemoved(this, resolvePosition(scriptPosition(index, rows), rows) - 1, 1);
  return r;
}

int TableValue::deleteIndValue(int n, Value** indices) {
  if (!indices) return 0;
  PlainIndices plain(this, n, indices, Current_Interpreter);
  if (!plain.ok) return 0;
  indices = plain.values.data();
  if (n == 1) return deleteIndValue(indices[0]);
  if (n != 2) {
    kiv_wrer("cannot delete such subtable\n");
    return 0;
  }
  return deleteColumns(indices[0], indices[1]);
}

// Removes whole columns only, so the row selector must be a range that resolves to 1 through the
// row count; anything narrower is refused before the columns are looked at.
int TableValue::deleteColumns(Value* rowsIndex, Value* selector) {
  RangeValue* range = rangeOf(rowsIndex);
  if (!range || !selector) return 0;
  int from = range->from, to = range->to;
  if (!checkRange(from, to, numRows(), true)) {
    rangeError(to, true);
    return 0;
  }
  if (!(from == 1 && to == numRows())) {
    kiv_wrer("can delete only whole columns\n");
    return 0;
  }
  switch (selector->type) {
    case ':': {
      RangeValue* cols = rangeOf(selector);
      // Deletes at the same number each time because the following columns move left: 2:4 removes
      // column 2 three times.
      for (int k = cols->from; k <= cols->to; ++k)
        if (!delCol(cols->from)) return 0;
      return 1;
    }
    case 'I': {
      std::vector<int> cols = positionsOf(selector);
      // Sorted and freed of repeats, as a second deletion of the same number would hit the
      // neighbour that moved in. For 4, 2, 2 it deletes 4 and then 2.
      std::sort(cols.begin(), cols.end());
      cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
      // All numbers are checked first, so one outside the table leaves the columns as they were.
      for (int c : cols)
        if (c < 1 || c > numCols()) {
          kiv_wrer("index out %d of range [1:%d]\n", c, numCols());
          return 0;
        }
      // From the highest down, so the numbers still to come stay valid.
      for (auto c = cols.rbegin(); c != cols.rend(); ++c)
        if (!delCol(*c)) return 0;
      return 1;
    }
    case 'L': {
      int removed = 0;
      for (int c : positionsOf(selector)) {
        // Positions ascend, and each deletion shifts the rest by one: with 2 and 4 chosen, the
        // second deletion is at 3. Positions past the last column end the loop.
        if (c - removed > numCols()) break;
        if (!delCol(c - removed)) return 0;
        ++removed;
      }
      return 1;
    }
    case 'S': {
      int count = selector->size(0, -1);
      for (int k = 1; k <= count; ++k) {
        Value* item = selector->at(k, nullptr);
        KivString name = item ? textOf(item) : KivString("");
        releaseValue(item);
        // Looked up anew for each name, because earlier deletions change the column numbers. An
        // unknown name is reported and the others are still deleted.
        int col = name2index(name.c_str(), -1);
        if (col == -1)
          kiv_wrer("table has not column '%s'\n", name.c_str());
        else
          delCol(col);
      }
      return 1;
    }
    case 'i': {
      int col = scriptPosition(selector, numCols());
      if (col < 1 || col > numCols()) return 0;
      return Delete(col - 1, 1, 0);
    }
    case 's': {
      int col = name2index(textOf(selector).c_str(), -1);
      return col == -1 ? 0 : (delCol(col) ? 1 : 0);
    }
    default: return 0;
  }
}
