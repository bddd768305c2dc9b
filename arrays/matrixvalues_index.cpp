// Indexing and indexed assignment of matrix values: elements, parts of rows
// and columns, sub-matrices and the attribute list. Positions are 1-based;
// each position is checked when it is used.
#include <climits>
#include <cstring>
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "foundation/kivio.h"
#include "values/rangevalues.h"
#include "values/intvalues.h"
#include "values/operators.h"
#include "values/realvalues.h"

namespace {

// K_LINE covers part of a row and part of a column alike; At_row and setAt_row tell them apart by
// which index is the integer.
enum IndexKind { K_NONE = 0, K_ELEMENT = 1, K_LINE = 2, K_MATRIX = 3, K_ATTLIST = 4 };

bool isInt(Value* v) { return v && v->type == 'i'; }

bool isAttlist(Value* v) {
  return v && v->type == 's' && v->asString(nullptr, nullptr) == "attlist";
}

// The attribute list is tested first, and on the first index only. (2, 3) is an element, (2, null)
// and (1:4, 3) are lines, and two non-integers are a matrix; index kinds without a meaning land
// there too and are turned away by Positions::resolve.
IndexKind getResType(Value* first, Value* second) {
  if (isAttlist(first)) return K_ATTLIST;
  if (isInt(first)) return isInt(second) ? K_ELEMENT : K_LINE;
  return isInt(second) ? K_LINE : K_MATRIX;
}

// The positions one index stands for: a list (an integer array, or a mask
// turned into one) or an ascending range resolved against a size.
class Positions {
 public:
  Positions() = default;
  // Two copies would release the same temporary twice.
  Positions(Positions const&) = delete;
  Positions& operator=(Positions const&) = delete;
  ~Positions() { releaseValue(temporary); }

  // False for index kinds without a meaning. A missing index (null) is the
  // range 1..INT_MAX. `valid` receives the verdict of the range check.
  bool resolve(Value* index, int size, bool cyclic, bool* valid = nullptr) {
    if (valid) *valid = true;
    if (index && index->type == 'L') {
      // A reference to the list made from the mask is held until the destructor runs, because
      // items will point into that list's storage.
      temporary = L2I(static_cast<LarrayValue*>(index));
      temporary->incRef();
      index = temporary;
    }
    if (index && index->type == 'I') {
      IarrayValue* list = static_cast<IarrayValue*>(index);
      items = list->items->items;
      n = list->count();
      return true;
    }
    int from = 1, to = INT_MAX;
    if (index) {
      if (index->type != ':') return false;
      from = static_cast<RangeValue*>(index)->from;
      to = static_cast<RangeValue*>(index)->to;
    }
    // A failed range that is not cyclic still yields positions, so the caller has to ask for
    // `valid` or check each position itself.
    bool ok = cyclic ? normRange(from, to, size) : checkRange(from, to, size, true);
    if (valid) *valid = ok;
    // n stays 0 here, so a row assignment with such a range writes nothing and still returns 1.
    if (cyclic && !ok) return true;  // no columns: no positions
    first = from;
    // Both ends count, so 2..4 gives 3 positions; a range whose end lies before its start gives
    // none.
    n = to >= from ? to - from + 1 : 0;
    return true;
  }

  int count() const { return n; }
  // k counts from 0 while the result is 1-based: a range from 3 gives 3, 4, 5 for k = 0, 1, 2.
  // List items come back as stored, so callers must compare them with the matrix before cell()
  // uses them.
  int operator[](int k) const { return items ? items[k] : first + k; }

 private:
  int32_t const* items = nullptr;
  int first = 1;
  int n = 0;
  Value* temporary = nullptr;
};

// An assignment refused after its message.
inline int refused(Value*) { return 0; }

// Element (i, j) of a script, 1-based and checked.
inline double& cell(MatrixValue* m, int i, int j) { return m->table()[i - 1][j - 1]; }

}  // namespace

// ---------------------------------------------------------------------------
// Reading

Value* MatrixValue::At(Value* index, Interpreter* in) { return At(1, &index, in); }

// The At_ helpers hand back their result without a reference for the caller; the incRef() at the
// end adds it, and a null after an error passes through.
Value* MatrixValue::At(int count, Value** indices, Interpreter* in) {
  if (count < 1 || !indices) return nullptr;
  if (PlainIndices::any(count, indices)) {
    // plain has to stay alive through the nested call, which reads the index array it owns.
    PlainIndices plain(this, count, indices, in);
    return plain.ok ? At(count, plain.values.data(), in) : nullptr;
  }
  Value* first = indices[0];
  // A missing second index stands for all columns: m[2] is the whole of row 2.
  Value* second = count >= 2 ? indices[1] : nullptr;
  Value* r = nullptr;
  switch (getResType(first, second)) {
    case K_ATTLIST: return Value::at("attlist");
    case K_ELEMENT: r = At_item(int32Of(first), int32Of(second)); break;
    case K_LINE: r = At_row(first, second); break;
    case K_MATRIX: r = At_matrix(first, second); break;
    default: break;
  }
  return r ? r->incRef() : nullptr;
}

Value* MatrixValue::At_item(int i, int j) {
  if (i < 1 || i > rows()) return rangeRowError(i);
  if (j < 1 || j > cols()) return rangeColError(j);
  return new RealValue(cell(this, i, j));
}

// Items are gathered in a local vector, so a bad position part way leaves no half-built value to
// release. Positions are taken in the order given and may repeat: the list (3, 1, 3) gives three
// items.
Value* MatrixValue::At_row(Value* first, Value* second) {
  std::vector<double> out;
  if (isInt(first)) {
    int i = int32Of(first);
    if (i < 1 || i > rows()) return rangeRowError(i);
    Positions columns;
    bool valid;
    if (!columns.resolve(second, cols(), false, &valid)) return nullptr;
    // The range as a whole is at fault, so -1 keeps a single index out of the message.
    if (!valid) return rangeColError(-1);
    for (int k = 0; k < columns.count(); ++k) {
      int q = columns[k];
      if (q < 1 || q > cols()) return rangeColError(q);
      out.push_back(cell(this, i, q));
    }
  } else {
    int j = int32Of(second);
    if (j < 1 || j > cols()) return rangeColError(j);
    Positions lines;
    // Unlike a missing column index, a missing row index is not read as the whole range: it gives
    // null.
    if (!first || !lines.resolve(first, rows(), false)) return nullptr;
    for (int k = 0; k < lines.count(); ++k) {
      int r = lines[k];
      if (r < 1 || r > rows()) return rangeRowError(r);
      out.push_back(cell(this, r, j));
    }
  }
  return new RarrayValue(static_cast<double const*>(out.data()), int(out.size()));
}

Value* MatrixValue::At_matrix(Value* first, Value* second) {
  Positions lines, columns;
  if (!first || !lines.resolve(first, rows(), false) || !columns.resolve(second, cols(), false)) return nullptr;
  // Cells are packed by their place in the selection: rows (4, 2) with column 3 give a 2 x 1
  // matrix holding m(4, 3) above m(2, 3).
  MatrixValue* result = make(lines.count(), columns.count(), 0.0);
  if (!result) return nullptr;
  for (int r = 0; r < lines.count(); ++r)
    for (int c = 0; c < columns.count(); ++c) {
      int i = lines[r], j = columns[c];
      Value* error = nullptr;
      if (i < 1 || i > rows()) error = rangeRowError(i);
      else if (j < 1 || j > cols()) error = rangeColError(j);
      else result->table()[r][c] = cell(this, i, j);
      // The partly filled result is owned by nobody else yet, so it is released before the error
      // is returned.
      if (i < 1 || i > rows() || j < 1 || j > cols()) {
        result->release();
        return error;
      }
    }
  return result;
}

// ---------------------------------------------------------------------------
// Assignment

int MatrixValue::setIndValue(Value* index, Value* v, Interpreter* in) { return setIndValue(1, &index, v, in); }

int MatrixValue::setIndValue(int count, Value** indices, Value* v, Interpreter* in) {
  if (count < 1 || !indices || !v) return 0;
  if (PlainIndices::any(count, indices)) {
    PlainIndices plain(this, count, indices, in);
    return plain.ok ? setIndValue(count, plain.values.data(), v, in) : 0;
  }
  Value* first = indices[0];
  Value* second = count >= 2 ? indices[1] : nullptr;
  switch (getResType(first, second)) {
    case K_ATTLIST: return Value::set_at("attlist", v);
    case K_ELEMENT: return setAt_item(int32Of(first), int32Of(second), v);
    case K_LINE: return setAt_row(first, second, v);
    case K_MATRIX: return setAt_matrix(first, second, v);
    default: return 0;
  }
}

int MatrixValue::setAt_item(int i, int j, Value* v) {
  if (i < 1 || i > rows()) return refused(rangeError(i, true));
  if (j < 1 || j > cols()) return refused(rangeError(j, false));
  if (v->type == 'r') {
    cell(this, i, j) = static_cast<RealValue*>(v)->value;
    return 1;
  }
  // Anything but a real is converted first. Only a result of type 'r' is stored, so a failed
  // conversion leaves the cell as it was and returns 0.
  Value* r = v->asRealValue(nullptr);
  int done = 0;
  if (r && r->type == 'r') {
    cell(this, i, j) = static_cast<RealValue*>(r)->value;
    done = 1;
  }
  if (r != v) releaseValue(r);
  return done;
}

// Takes real arrays only. Positions are checked as they are reached, so cells written before a bad
// position keep their new values although 0 is returned.
int MatrixValue::setAt_row(Value* first, Value* second, Value* v) {
  if (!v || v->type != 'R') return 0;
  RarrayValue* values = static_cast<RarrayValue*>(v);
  if (isInt(first)) {
    int i = int32Of(first);
    if (i < 1 || i > rows()) return refused(rangeError(i, true));
    Positions columns;
    // The columns of a row take a range cyclically.
    if (!columns.resolve(second, cols(), true)) return 0;
    for (int k = 0; k < columns.count(); ++k) {
      int q = columns[k];
      if (q < 1 || q > cols()) return refused(rangeError(q, false));
      // The lengths need not match: columns 1..3 with the values (7, 8) set two cells and leave
      // the third alone, and surplus values are ignored.
      if (k < values->count()) cell(this, i, q) = values->item(k);
    }
    return 1;
  }
  int j = int32Of(second);
  if (j < 1 || j > cols()) {
    kiv_wrer("index %d out of range[1:%d]\n", j, cols());
    return 0;
  }
  Positions lines;
  if (!first || !lines.resolve(first, rows(), false)) return 0;
  for (int k = 0; k < lines.count(); ++k) {
    int r = lines[k];
    if (r < 1 || r > rows()) return refused(rangeError(r, true));
    if (k < values->count()) cell(this, r, j) = values->item(k);
  }
  return 1;
}

int MatrixValue::setAt_matrix(Value* first, Value* second, Value* v) {
  if (!v || v->type != 'M') return 0;
  MatrixValue* source = static_cast<MatrixValue*>(v);
  Positions lines, columns;
  if (!first || !lines.resolve(first, rows(), false) || !columns.resolve(second, cols(), false)) return 0;
  for (int r = 0; r < lines.count(); ++r)
    for (int c = 0; c < columns.count(); ++c) {
      int i = lines[r], j = columns[c];
      if (i < 1 || i > rows()) return refused(rangeError(i, true));
      if (j < 1 || j > cols()) return refused(rangeError(j, false));
      // The source is read by place in the selection, not by matrix position: a 2 x 2 source for a
      // 3 x 3 selection fills its first two rows and columns and leaves the other cells unchanged.
      if (r < source->rows() && c < source->cols() && source->hasElements())
        cell(this, i, j) = source->table()[r][c];
    }
  return 1;
}
