// Tables: construction, columns, copies, comparisons, conversions and
// appending.
#include "arrays/tablevalues.h"

#include <algorithm>
#include <cstring>

#include "arrays/iarrayvalues.h"
#include "arrays/indexvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "arrays/tablefunc_collect.h"
#include "foundation/kivio.h"
#include "foundation/kivregex.h"
#include "foundation/misc.h"
#include "values/interpreterstate.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"
#include "values/operators.h"
#include "values/realvalues.h"
#include "values/variablevalues.h"
#include "arrays/stringvalues.h"

namespace {

// The flags of tables made by the table's own operations.
const unsigned int TABLE_FLAGS = VF_DEFAULT;

// Adds a column to the store at pos without touching its flags.
void storeColumn(CollectionValues* store, Value* column, char const* name, int pos) {
  store->Insert(column, name ? name : "", pos, false);
}

}  // namespace

TableValue* asTable(Value* v) { return v && v->type == 'T' ? dynamic_cast<TableValue*>(v) : nullptr; }

// ---------------------------------------------------------------------------
// Construction

TableValue::TableValue(unsigned int f)
    : CollectionValue(0, nullptr, f, 'T'),
      indexes(nullptr),
      formulas(nullptr),
      needRecalc(true),
      recalculating(false),
      headerNames(nullptr),
      fieldFormats(nullptr),
      columnTypes(nullptr) {
  flags &= ~(uint32_t)VF_COLLECTION;  // a shared table is not copied before an indexed assignment
}

TableValue::TableValue(TableValue* source, unsigned int f) : TableValue(f) {
  if (!source) return;
  for (int k = 0; k < source->store->count; ++k) {
    Value* empty = source->store->getAt(k)->makeEmpty();
    if (empty) store->InsertNamedAs(empty, *source->store, k);
  }
}

TableValue::TableValue(char const* query, int decodeTwice, unsigned int f) : TableValue(f) {
  std::vector<KivString> names, values;
  if (query && *query) {
    char const* part = query;
    for (;;) {
      char const* end = strchr(part, '&');
      KivString field(part, end ? (int)(end - part) : (int)strlen(part));
      int equal = field.index('=');
      KivString name = equal < 0 ? field : field.at(0, equal);
      KivString text("");
      if (equal >= 0) {
        int second = field.index('=', equal + 1);
        text = field.at(equal + 1, (second < 0 ? field.length() : second) - equal - 1);
      }
      name.decodeURL(decodeTwice);
      text.decodeURL(decodeTwice);
      names.push_back(name);
      values.push_back(text);
      if (!end) break;
      part = end + 1;
    }
  }
  int n = (int)names.size();
  storeColumn(store, new SarrayValue(n ? names.data() : nullptr, n), "name", -1);
  storeColumn(store, new SarrayValue(n ? values.data() : nullptr, n), "value", -1);
}

TableValue::~TableValue() {
  delete indexes;
  delete formulas;
  delete headerNames;
  delete fieldFormats;
  delete columnTypes;
  // Columns handed out keep living without their link to this table.
  for (int k = 0; k < store->count; ++k) detachFromTable(store->getAt(k));
}

// ---------------------------------------------------------------------------
// Columns

int TableValue::numCols() { return store->count; }

int TableValue::numRows() {
  Value* first = store->getAt(0);
  return first ? first->size(0, -1) : 0;
}

BaseArrayValue* TableValue::AtCol(int col) {
  int n = store->count;
  col = resolvePosition(col, n);
  if (col < 1 || col > n) return nullptr;
  return baseArrayOf(store->getAt(col - 1));
}

BaseArrayValue* TableValue::AtCol(char const* name) {
  int col = name2index(name, -1);
  return col < 1 ? nullptr : baseArrayOf(store->getAt(col - 1));
}

BaseArrayValue* TableValue::AtColUnlinked(int col) {
  BaseArrayValue* c = AtCol(col);
  if (!c || !sharedBeyondLoops(c, nullptr)) return c;
  int k = resolvePosition(col, store->count);
  BaseArrayValue* copy = baseArrayOf(c->makeCopy());
  if (!copy) return c;
  copy->incRef();
  store->setValueAt(k - 1, copy);
  detachFromTable(c);
  c->release();
  return copy;
}

void TableValue::linkColumn(BaseArrayValue* column, int col) {
  if (!column) return;
  // Linked with the table held more than twice, so the link is weak.
  refcount += 2;
  column->setOfTable(this, col);
  refcount -= 2;
}

int TableValue::columnNumber(Value* column) {
  for (int k = 0; k < store->count; ++k)
    if (store->getAt(k) == column) return k + 1;
  return 0;
}

void TableValue::clearSortFlag() {
  for (int k = 0; k < store->count; ++k)
    if (BaseArrayValue* c = baseArrayOf(store->getAt(k))) c->sortOrder = 0;
}

void TableValue::convertColumn(int col, VType type, Interpreter* in) {
  BaseArrayValue* c = AtCol(col);
  if (!c) return;
  Value* converted = nullptr;
  switch (type) {
    case 'i': converted = c->asIarrayValue(in); break;
    case 'r': converted = c->asRarrayValue(in); break;
    case 'd': converted = c->asArrayValue(in, 'd'); break;
    default: return;
  }
  if (!converted || converted == c) {
    if (converted) converted->release();
    return;
  }
  int before = converted->refcount;
  converted->incRef();
  store->setValueAt(col - 1, converted);
  detachFromTable(c);
  c->release();
  if (before > 0) converted->release();
  indexesChanged(col - 1);
}

namespace {

// The default names of columns are the ends of one run of each letter,
// shared by every table and never freed, so that tables of many unnamed
// columns hold no copies of names that grow with the column number; the
// dictionary hash of every length is kept beside the run.
struct LetterRun {
  char* text = nullptr;           // `length` letters and a zero byte
  int length = 0;
  std::vector<char*> shorter;     // earlier runs, which names still point into
  std::vector<unsigned> hashes;   // hashes[r]: of r letters
};

// The shared text of column n's default name, and its hash.
char const* sharedDefaultColumnName(int n, unsigned& hash) {
  static LetterRun* runs = new LetterRun[26];
  int repeat = (n - 1) / 26 + 1;
  char letter = (char)('A' + (n - 1) % 26);
  LetterRun& run = runs[(n - 1) % 26];
  if (repeat > run.length) {
    int length = repeat > 2 * run.length ? repeat : 2 * run.length;
    char* text = new char[(size_t)length + 1];
    memset(text, letter, (size_t)length);
    text[length] = 0;
    if (run.text) run.shorter.push_back(run.text);
    run.text = text;
    run.length = length;
    if (run.hashes.empty()) run.hashes.push_back(TDictionaryIndexByName::hashStart);
    while ((int)run.hashes.size() <= length)
      run.hashes.push_back(TDictionaryIndexByName::hashNext(run.hashes.back(), (unsigned char)letter));
  }
  hash = run.hashes[(size_t)repeat];
  return run.text + (run.length - repeat);
}

}  // namespace

bool TableValue::addColumn(BaseArrayValue* column, char const* name, int at) {
  if (!columnFits(column, at)) return false;
  storeColumn(store, column, name, at);
  if (indexes) delete indexes, indexes = nullptr;  // column numbers moved
  return true;
}

bool TableValue::addColumnNamedByNumber(BaseArrayValue* column, int n, int at) {
  if (!columnFits(column, at)) return false;
  unsigned hash;
  char const* name = sharedDefaultColumnName(n < 1 ? 1 : n, hash);
  store->InsertShared(column, name, hash, at);
  if (indexes) delete indexes, indexes = nullptr;  // column numbers moved
  return true;
}

bool TableValue::columnFits(BaseArrayValue* column, int& at) {
  if (!column) return false;
  if (at == -1) at = store->count;
  if (at < 0 || at > store->count) return false;
  if (store->count > 0 && column->size(0, -1) != numRows()) {
    kiv_wrer("column size mismatch %d vs %d\n", column->size(0, -1), numRows());
    return false;
  }
  return true;
}

int TableValue::set_at(int col, Value* v) {
  if (col < 1 || col > store->count) {
    rangeError(col, true);
    return 0;
  }
  if (!v || !v->isArray()) {
    kiv_wrer("can not assign '%s' to table column\n", v ? v->Type(0).c_str() : "");
    return 0;
  }
  if (v->size(0, -1) != numRows()) {
    kiv_wrer("column size mismatch %d vs %d\n", v->size(0, -1), numRows());
    return 0;
  }
  if (store->getAt(col - 1) == v) return 1;
  clearSortFlag();
  Value* old = store->getAt(col - 1);
  v->incRef();
  store->setValueAt(col - 1, v);
  detachFromTable(old);
  old->release();
  indexesChanged(col - 1);
  return 1;
}

int TableValue::Delete(int pos, int count, int) {
  if (count == 0) return 1;
  if (pos < 0 || pos >= store->count) {
    rangeError(pos + 1, true);
    return 0;
  }
  for (int k = 0; k < count && pos < store->count; ++k) {
    Value* c = store->getAt(pos);
    if (!(c->flags & VF_REMOVABLE)) {
      kiv_wrer("permission denied\n");
      return 0;
    }
    detachFromTable(c);
    store->Delete(pos);
  }
  if (indexes) delete indexes, indexes = nullptr;  // column numbers moved
  return 1;
}

bool TableValue::delCol(int col) {
  if (col < 1 || col > store->count) return false;
  Delete(col - 1, 1, 0);
  return true;
}

int TableValue::rename(int col, char const* name) { return store->rename(col - 1, name) ? 1 : 0; }

KivString TableValue::getDefColumnName(int n, bool unique) {
  if (n < 1) n = 1;
  if (unique) n = freeDefaultColumnNumber(n);
  unsigned hash;
  return KivString(sharedDefaultColumnName(n, hash));
}

int TableValue::freeDefaultColumnNumber(int n) {
  if (n < 1) n = 1;
  if (defaultNamesCheck != store->namesRemoved) {
    defaultNamesBorne = 0;
    defaultNamesCheck = store->namesRemoved;
  }
  bool fromBorne = n <= defaultNamesBorne + 1;
  if (fromBorne) n = defaultNamesBorne + 1;
  for (;; ++n) {
    unsigned hash;
    char const* name = sharedDefaultColumnName(n, hash);
    if (store->at(name, hash)) continue;
    if (fromBorne) defaultNamesBorne = n - 1;
    return n;
  }
}

// A column handed out by name is linked to this table.
Value* TableValue::at(char const* name) {
  int col = name2index(name, -1);
  if (col == -1) return Value::at(name);
  linkColumn(baseArrayOf(store->getAt(col - 1)), col);
  return store->getAt(col - 1)->incRef();
}

Value* TableValue::Name(char const* pattern, bool flag, Interpreter* in) {
  return CollectionValue::Name(pattern, flag, in);
}

int TableValue::size(int what, int col) {
  if (what == 0) return numRows();
  if (what == 1) return numCols();
  Value* c = store->getAt(col == -1 ? 0 : col - 1);
  return c ? c->size(0, -1) : 0;
}

Value* TableValue::length() { return new IntValue(numRows()); }

int TableValue::colSize(int col) {
  BaseArrayValue* c = AtCol(col);
  if (!c) return 0;
  int w;
  if (c->type == 'I' || c->type == 'R') {
    w = 10;
  } else if (SarrayValue* s = c->type == 'S' ? dynamic_cast<SarrayValue*>(c) : nullptr) {
    w = 0;
    for (int k = 0; k < s->count(); ++k)
      if (s->item(k).length() > w) w = s->item(k).length() + 2;
  } else {
    w = 20;
  }
  int nameLength = (int)strlen(nameAt(col - 1) ? nameAt(col - 1) : "");
  return (w > nameLength ? w : nameLength) + 2;
}

Value* TableValue::makeEmpty(KivBitSet& columns) {
  TableValue* t = new TableValue(TABLE_FLAGS);
  for (int k = 0; k < store->count; ++k) {
    if (k >= columns.size() || !columns.intAt(k, 1)) continue;
    Value* empty = store->getAt(k)->makeEmpty();
    if (empty) t->store->InsertNamedAs(empty, *store, k);
  }
  return t;
}

void TableValue::swapColumns(int a, int b) { store->exchange(a, b); }
void TableValue::split() {}

// ---------------------------------------------------------------------------
// Writer and reader settings

namespace {

std::vector<KivString>* textsOf(SarrayValue* texts) {
  auto* out = new std::vector<KivString>();
  for (int k = 0; k < texts->count(); ++k) out->push_back(texts->isNull(k) ? KivString() : texts->item(k));
  return out;
}

}  // namespace

void TableValue::initNewColNames(SarrayValue* names) {
  freeNewColNames();
  if (names) headerNames = textsOf(names);
}

void TableValue::initFieldFmt(SarrayValue* formats) {
  if (!formats || formats->count() < 1) return;
  freeFieldFmt();
  fieldFormats = textsOf(formats);
}

void TableValue::initColTypes(ArrayValue* classes) {
  if (!classes || classes->elementType != 'x' || classes->store->count < 1) return;
  freeColTypes();
  columnTypes = new std::vector<VType>();
  for (int k = 0; k < classes->store->count; ++k) {
    columnTypes->push_back(describedCode(classes->store->getAt(k)));
  }
}

void TableValue::freeNewColNames() { delete headerNames, headerNames = nullptr; }
void TableValue::freeFieldFmt() { delete fieldFormats, fieldFormats = nullptr; }
void TableValue::freeColTypes() { delete columnTypes, columnTypes = nullptr; }

// ---------------------------------------------------------------------------
// Copies, comparisons and conversions

int TableValue::isSimple() { return 0; }
int TableValue::isArray() { return 0; }
int TableValue::numInd() { return 2; }

Value* TableValue::makeEmpty() { return new TableValue(this, TABLE_FLAGS); }

Value* TableValue::makeCopy() {
  TableValue* t = new TableValue(TABLE_FLAGS);
  for (int k = 0; k < store->count; ++k) {
    Value* c = store->getAt(k)->makeCopy();
    if (!c) continue;
    int before = c->refcount;
    t->store->InsertNamedAs(c, *store, k);
    dropUsed(c, before);
  }
  if (formulas) t->formulas = formulas->makeCopy();
  t->needRecalc = needRecalc;
  t->recalculating = recalculating;
  t->attlist = copyAttList();
  return t;
}

int TableValue::replaceWith(Value* v) {
  TableValue* other = asTable(v);
  if (!other) return 0;
  other->incRef();
  while (store->count > 0) {
    detachFromTable(store->getAt(0));
    store->Delete(0);
  }
  delete indexes;
  indexes = nullptr;
  for (int k = 0; k < other->store->count; ++k)
    addColumn(baseArrayOf(other->store->getAt(k)), other->store->KeyAt(k), -1);
  other->release();
  return 1;
}

void TableValue::swap(int i, int j, int, BaseArrayValue* key) {
  bool keyIsColumn = false;
  for (int k = 0; k < store->count; ++k) {
    Value* c = store->getAt(k);
    if (c == key) keyIsColumn = true;
    c->swap(i, j, 0, nullptr);
  }
  if (key && !keyIsColumn) key->swap(i, j, 0, nullptr);
}

Value* TableValue::eq(Value* v) {
  TableValue* other = asTable(v);
  if (!other) return nullptr;
  if (other->store->count != store->count) return sharedLogical(false);
  for (int k = 0; k < store->count; ++k) {
    Value* answer = store->getAt(k)->eq(other->store->getAt(k));
    bool yes = answer && isSharedLogical(answer) && answer == sharedLogical(true);
    if (answer && !isSharedLogical(answer)) {
      Value* l = answer->asLogicalValue(nullptr);
      yes = l == sharedLogical(true);
      releaseTemp(l);
      answer->incRef();
      answer->release();
    }
    if (!yes) return sharedLogical(false);
  }
  return sharedLogical(true);
}

Value* TableValue::neq(Value* v) {
  Value* r = eq(v);
  if (!r) return nullptr;
  return sharedLogical(r != sharedLogical(true));
}

namespace {

// Counts a value once more while an operation runs, without the release
// rule of columns (a column keeps its link to its table): an operation that
// works in place on a value held once works on a copy instead.
class CountedFor {
 public:
  explicit CountedFor(Value* v) : value(v) {
    if (value) ++value->refcount;
  }
  ~CountedFor() {
    if (value) --value->refcount;
  }
  CountedFor(CountedFor const&) = delete;
  CountedFor& operator=(CountedFor const&) = delete;

 private:
  Value* value;
};

// Column op other as a new array of the column's rows, or null.
BaseArrayValue* combinedColumn(Value* column, Value* other, OperatorFunction op) {
  CountedFor held(column);
  Value* r = op(column, other, nullptr);
  if (r && (r == column || r == other)) r = r->makeCopy();  // an operand is no new column
  BaseArrayValue* a = r && r->isArray() ? baseArrayOf(r) : nullptr;
  if (!a) releaseTemp(r);
  return a;
}

// Lets go of an operator's answer, which may be a shared truth value or an
// operand handed back without a reference.
void dropAnswer(Value* r) {
  if (!r || isSharedLogical(r)) return;
  r->incRef();
  r->release();
}

// The compound assignment of arrays that goes with an operator function.
typedef Value* (Value::*CompoundAssign)(Value*, Interpreter*);
CompoundAssign compoundOf(OperatorFunction op) {
  if (op == ::add) return &Value::addAssign;
  if (op == ::sub) return &Value::subAssign;
  if (op == ::mul) return &Value::mulAssign;
  if (op == ::dv) return &Value::divAssign;
  if (op == ::land) return &Value::andAssign;
  if (op == ::lor) return &Value::orAssign;
  return nullptr;
}

// Whether op is an order comparison (<, >, <=, >=).
bool isOrderTest(OperatorFunction op) { return op == ::ls || op == ::gt || op == ::lse || op == ::gte; }

// Clears keep[r] for every row r whose cell in the column does not compare
// with key as op asks, or is null: a null cell satisfies no comparison with
// a value. Against a null key the cells compare as array items do, so a
// null cell equals it.
void keepHolding(Value* cells, Value* key, OperatorFunction op, std::vector<char>& keep) {
  BaseArrayValue* column = baseArrayOf(cells);
  if (!column) {
    std::fill(keep.begin(), keep.end(), 0);
    return;
  }
  NullItems null(column);
  bool valueKey = key->type != '0';
  int n = (int)keep.size();
  for (int r = 0; r < n && !sigQuit; ++r)
    if (keep[(size_t)r] && ((valueKey && null(r)) || !orderSatisfies(op, column->compareKey(r, key))))
      keep[(size_t)r] = 0;
}

}  // namespace

// Arithmetic goes column by column: column k of the result is column k
// combined with the other operand (its items paired with the rows when it is
// an array), the same cells that combining each row would give, without a
// collection per row; each column keeps the type its own operation gives.
// A table operand pairs with no row and gives no answer. An array shorter
// than the table gives as many rows as it has items, in every column: a
// column whose own operation keeps the tail (texts) is cut to them, so the
// columns keep one length.
Value* TableValue::make_op(Value* other, OperatorFunction op) {
  if (!other || !op || asTable(other)) return nullptr;
  if (!recalculating && !do_recalc()) return nullptr;
  CountedFor operand(other);  // never the place a column's result is made in
  int rows = numRows();
  if (other->isArray()) rows = std::min(rows, other->size(0, -1));
  TableValue* result = new TableValue(TABLE_FLAGS);
  result->incRef();
  for (int k = 0; k < store->count; ++k) {
    BaseArrayValue* column = combinedColumn(store->getAt(k), other, op);
    if (!column) {
      result->release();
      return nullptr;
    }
    int n = column->size(0, -1);
    if (n > rows) column->Delete(rows, n - rows, 0);
    int before = column->refcount;
    result->store->InsertNamedAs(column, *store, k);
    dropUsed(column, before);
  }
  --result->refcount;
  return result;
}

// A compound assignment is each column's own, run on copies of all columns
// first: a column that refuses the operand leaves the whole table as it was.
Value* TableValue::make_inplace_op(Value* other, OperatorFunction op) {
  CompoundAssign assign = compoundOf(op);
  if (!other || !assign || asTable(other)) return nullptr;
  if (!recalculating && !do_recalc()) return nullptr;
  CountedFor operand(other);
  std::vector<Value*> changed;
  auto dropChanged = [&changed] {
    for (Value* c : changed) c->release();
  };
  for (int k = 0; k < store->count; ++k) {
    Value* copy = store->getAt(k)->makeCopy();
    if (!copy) {
      dropChanged();
      return nullptr;
    }
    copy->incRef();
    Value* r = (copy->*assign)(other, nullptr);
    if (r != copy) {
      if (r) releaseTemp(r);
      copy->release();
      dropChanged();
      return nullptr;
    }
    changed.push_back(copy);
  }
  for (int k = 0; k < store->count; ++k) {
    Value* old = store->getAt(k);
    store->setValueAt(k, changed[(size_t)k]);  // the hold moves to the store
    detachFromTable(old);
    old->release();
  }
  indexesChanged(-1);
  return this;
}

// The items of a table are its rows. A row compared with one value holds
// when every cell of it does, a null cell holding for no comparison: the
// comparison selects those rows. Compared with an array, row k goes with
// item k and the answer is one truth value, as between two arrays; two
// tables compare column k with column k, as equality does.
Value* TableValue::make_comp_op(Value* other, OperatorFunction op) {
  if (!other || !isOrderTest(op)) return nullptr;
  if (!recalculating && !do_recalc()) return nullptr;
  TableValue* otherTable = asTable(other);
  if (otherTable || other->isArray()) {
    if (otherTable && otherTable->store->count != store->count) return sharedLogical(false);
    if (!otherTable && other->size(0, -1) != numRows()) return sharedLogical(false);
    for (int k = 0; k < store->count; ++k) {
      Value* answer = op(store->getAt(k), otherTable ? otherTable->store->getAt(k) : other, nullptr);
      bool yes = isTrueResult(answer);
      dropAnswer(answer);
      if (!yes) return sharedLogical(false);
    }
    return sharedLogical(true);
  }
  int n = numRows();
  std::vector<char> keep((size_t)n, store->count > 0);
  for (int k = 0; k < store->count; ++k) keepHolding(store->getAt(k), other, op, keep);
  if (sigQuit) return nullptr;
  LarrayValue* mask = newMask(n);
  KivBitSet* bits = mask->oneBitSet();
  for (int r = 0; r < n; ++r)
    if (keep[(size_t)r]) bits->setIntAt(r, 1, 1);
  return maskResult(this, mask);
}

// With a key, the number of rows equal to it: a row equal to an array cell
// for item, a row equal to one value when every cell is.
Value* TableValue::nof(Value* key) {
  if (!key) return Value::nof(key);
  if (!recalculating && !do_recalc()) return nullptr;
  int n = numRows(), count = 0;
  if (key->isArray()) {
    for (int r = 1; r <= n; ++r) {
      Value* row = getRow(r);
      if (!row) return nullptr;
      row->incRef();
      count += eql(row, key, nullptr) ? 1 : 0;
      row->release();
    }
    return new IntValue(count);
  }
  std::vector<char> keep((size_t)n, store->count > 0);
  for (int k = 0; k < store->count; ++k) keepHolding(store->getAt(k), key, ::eq, keep);
  if (sigQuit) return nullptr;
  for (char equal : keep) count += equal;
  return new IntValue(count);
}

// A table with rows is true, as an array with items is.
Value* TableValue::asLogicalValue(Interpreter* in) { return BaseArrayValue::asLogicalValue(in); }
Value* TableValue::asIntValue(Interpreter* in) { return Value::asIntValue(in); }
Value* TableValue::asRealValue(Interpreter* in) { return Value::asRealValue(in); }

Value* TableValue::ls(Value* v) { return make_comp_op(v, ::ls); }
Value* TableValue::gt(Value* v) { return make_comp_op(v, ::gt); }
Value* TableValue::lse(Value* v) { return make_comp_op(v, ::lse); }
Value* TableValue::gte(Value* v) { return make_comp_op(v, ::gte); }

Value* TableValue::land(Value*) {
  kiv_wrer("not implemented\n");
  return nullptr;
}

Value* TableValue::join(Value*, int, CollectionValue*, Interpreter*, bool) {
  kiv_wrer("not implemented\n");
  return nullptr;
}

Value* TableValue::in(Value* v) {
  if (!v) return sharedLogical(false);
  if (v->isArray()) {
    int n = numRows();
    for (int r = 1; r <= n; ++r) {
      Value* row = getRow(r);
      if (!row) continue;
      row->incRef();
      bool same = eql(row, v, nullptr);
      row->release();
      if (same) return sharedLogical(true);
    }
    return sharedLogical(false);
  }
  for (int k = 0; k < store->count; ++k) {
    ColumnIndex* index = get_index(k);
    if (index) {
      int position = 0;
      if (index->searchValue(v, position)) return sharedLogical(true);
      continue;
    }
    if (inl(store->getAt(k), v, nullptr)) return sharedLogical(true);
  }
  return sharedLogical(false);
}

Value* TableValue::ForEach(Value* function, Interpreter* in) {
  if (!function) return nullptr;
  ArrayValue* result = new ArrayValue('0', TABLE_FLAGS);
  result->incRef();
  int n = numRows();
  for (int r = 1; r <= n; ++r) {
    Value* row = getRow(r);
    if (!row) break;
    row->incRef();
    Value* answer = function->run(row, in);
    row->release();
    if (!answer) {
      result->release();
      return nullptr;
    }
    int before = answer->refcount;
    result->Insert(answer, "", -1, false);
    if (function->isUser())
      answer->release();
    else
      dropUsed(answer, before);
  }
  --result->refcount;
  return result;
}

KivString TableValue::objInfo() {
  KivString text("(");
  text += itoa(numRows());
  text += " rows, ";
  text += itoa(numCols());
  text += " columns)";
  return text;
}

RWStyle TableValue::default_style() { return RW_TEXT; }

char const* TableValue::get_text_file_ext(int style) {
  switch (style) {
    case 2:
    case 3: return "col";
    case 4: return "dat";
    case 5: return "htm";
    case 6: return "xml";
    case 7: return "csv";
    case 8: return "xls";
    case 10: return "tex";
    default: return "";
  }
}

char const* TableValue::getTypePrefix() { return "#>T"; }
char const* TableValue::getDefFileName() { return "table"; }
char const* TableValue::getDefName() { return "T_out"; }
int TableValue::isBinWritable() { return 1; }
int TableValue::isTextWritable() { return 1; }

Value* TableValue::asStringValue(Interpreter*) { return new StringValue(asString(nullptr, nullptr)); }
Value* TableValue::asIarrayValue(Interpreter*) { return nullptr; }
Value* TableValue::asRarrayValue(Interpreter*) { return nullptr; }
Value* TableValue::asSarrayValue(Interpreter*) { return nullptr; }
Value* TableValue::asLarrayValue(Interpreter*) { return nullptr; }
Value* TableValue::asCollectionValue(Interpreter*) { return nullptr; }
Value* TableValue::asTableValue(Interpreter*) { return makeCopy(); }

Value* TableValue::asArrayValue(Interpreter*, VType) {
  ArrayValue* result = new ArrayValue('c', TABLE_FLAGS);
  int n = numRows();
  for (int r = 1; r <= n; ++r) {
    Value* row = getRow(r);
    if (!row) continue;
    int before = row->refcount;
    result->Insert(row, "", -1, false);
    dropUsed(row, before);
  }
  return result;
}

Value* TableValue::asMatrixValue(Interpreter* in) {
  int rows = numRows(), cols = numCols();
  MatrixValue* m = new MatrixValue(rows, cols, TABLE_FLAGS);
  double** cells = m->table();
  for (int c = 0; c < cols; ++c) {
    Value* column = store->getAt(c);
    for (int r = 0; r < rows; ++r) {
      double x = 0;
      if (RarrayValue* ra = column->type == 'R' ? dynamic_cast<RarrayValue*>(column) : nullptr) {
        x = ra->item(r);
      } else if (IarrayValue* ia = column->type == 'I' ? dynamic_cast<IarrayValue*>(column) : nullptr) {
        x = ia->item(r);
      } else {
        Value* item = column->at(r + 1, nullptr);
        Value* real = item ? item->asRealValue(in) : nullptr;
        if (real && real->type == 'r') x = static_cast<RealValue*>(real)->value;
        if (real && real != item) releaseTemp(real);
        releaseValue(item);
      }
      cells[r][c] = x;
    }
  }
  return m;
}

// ---------------------------------------------------------------------------
// Appending

namespace {

// The receiving table: the table itself when it has at most one holder.
TableValue* receiver(TableValue* t) { return t->refcount > 1 ? static_cast<TableValue*>(t->makeCopy()) : t; }

void dropReceiver(TableValue* target, TableValue* t) {
  if (target != t) {
    target->incRef();
    target->release();
  }
}

}  // namespace

// Adds the columns of an array or a table at the end of target.
static bool appendColumnsTo(TableValue* target, Value* v, char const* name) {
  if (TableValue* other = asTable(v)) {
    if (target->numCols() > 0 && other->numRows() != target->numRows()) {
      kiv_wrer("non-matching array dimensions: [%d] vs [%d]\n", target->numRows(), other->numRows());
      return false;
    }
    int n = other->numCols();
    for (int k = 0; k < n; ++k) {
      Value* c = other->store->getAt(k)->makeCopy();
      BaseArrayValue* column = baseArrayOf(c);
      if (!column) continue;
      int before = c->refcount;
      target->addColumn(column, other->store->KeyAt(k), -1);
      dropUsed(c, before);
    }
    return true;
  }
  if (!v || !v->isArray()) return false;
  if (target->numCols() > 0 && v->size(0, -1) != target->numRows()) {
    kiv_wrer("non-matching array dimensions: [%d] vs [%d]\n", target->numRows(), v->size(0, -1));
    return false;
  }
  Value* c = v->refcount > 1 ? v->makeCopy() : v;
  BaseArrayValue* column = baseArrayOf(c);
  if (!column) return false;
  int before = c->refcount;
  bool ok = name && *name ? target->addColumn(column, name, -1)
                          : target->addColumnNamedByNumber(column, target->freeDefaultColumnNumber(1), -1);
  if (c != v) dropUsed(c, before);
  return ok;
}

Value* TableValue::appendCol(Value* v, char const* name, char const*) {
  TableValue* target = receiver(this);
  if (!appendColumnsTo(target, v, name)) {
    dropReceiver(target, this);
    return nullptr;
  }
  return target;
}

Value* TableValue::appendAssignCol(Value* v, char const* name, char const*, Interpreter*) {
  return appendColumnsTo(this, v, name) ? this : nullptr;
}

static bool appendRowsTo(TableValue* target, Value* v) {
  if (TableValue* other = asTable(v)) return target->addRow(other, nullptr, -1);
  if (v && v->isArray()) {
    BaseArrayValue* row = baseArrayOf(v);
    return row && target->addRow(row, nullptr, -1);
  }
  return false;
}

Value* TableValue::append(Value* v) {
  TableValue* target = receiver(this);
  if (!appendRowsTo(target, v)) {
    dropReceiver(target, this);
    return nullptr;
  }
  return target;
}

Value* TableValue::appendAssign(Value* v, bool, Interpreter*) { return appendRowsTo(this, v) ? this : nullptr; }

// ---------------------------------------------------------------------------
// Tables from arrays, collections and matrices

namespace {

// A column fit to add to a new table: the array itself, or a copy of it when
// others hold it. The caller drops it with dropUsed(column, before).
BaseArrayValue* columnFrom(Value* v) { return baseArrayOf(v->refcount > 1 ? v->makeCopy() : v); }

bool addColumnOf(TableValue* t, Value* v, char const* name) {
  BaseArrayValue* c = columnFrom(v);
  if (!c) return false;
  int before = c->refcount;
  KivString columnName = name && *name ? KivString(name) : t->getDefColumnName(1, true);
  bool ok = t->addColumn(c, columnName.c_str(), -1);
  if (c != v) dropUsed(c, before);
  return ok;
}

}  // namespace

Value* BaseArrayValue::asTableValue(Interpreter* in) {
  if (!isArray()) return Value::asTableValue(in);
  TableValue* t = new TableValue(TABLE_FLAGS);
  t->addColumn(this, "A", -1);
  return t;
}

Value* BaseArrayValue::appendCol(Value* other, char const* otherName, char const* thisName) {
  if (!other) return nullptr;
  int n = size(0, -1);
  TableValue* table = asTable(other);
  if (other->type == 'M') return kiv_wrer("not implemented\n");
  if (!table && !other->isArray()) return nullptr;
  int m = table ? table->numRows() : other->size(0, -1);
  if (m != n) {
    kiv_wrer("non-matching array dimensions: [%d] vs [%d]\n", n, m);
    return nullptr;
  }
  TableValue* t = new TableValue(TABLE_FLAGS);
  t->incRef();
  addColumnOf(t, this, thisName);
  if (table) {
    for (int k = 0; k < table->numCols(); ++k) {
      Value* c = table->store->getAt(k)->makeCopy();
      if (c) t->store->Insert(c, table->store->KeyAt(k), -1, false);
    }
  } else {
    addColumnOf(t, other, otherName);
  }
  --t->refcount;
  return t;
}

Value* ArrayValue::asTableValue(Interpreter* in) {
  if (!strchr("IRLSY", (int)elementType) || !elementType) return CollectionValue::asTableValue(in);
  TableValue* t = new TableValue(TABLE_FLAGS);
  int n = store->count;
  int first = n > 0 ? store->getAt(0)->size(0, -1) : 0;
  for (int k = 0; k < n; ++k) {
    Value* item = store->getAt(k);
    if (item->size(0, -1) != first) {
      kiv_wrer("non matching array dimensions [%d vs %d]\n", first, item->size(0, -1));
      delete t;
      return nullptr;
    }
    t->addColumn(baseArrayOf(item), t->getDefColumnName(1, true).c_str(), -1);
  }
  return t;
}

namespace {

// One row of the rows mode: a collection or a class instance.
bool isRecord(Value* v) { return v && (v->type == 'c' || v->isClassInstance()); }

// The first row's fields as one-item columns.
bool columnsFromRecord(TableValue* t, Value* record, Interpreter* in) {
  int n = record->size(0, -1);
  for (int i = 1; i <= n; ++i) {
    Value* field = record->at(i, in);
    if (!field) {
      kiv_wrer("can not make a Table from an empty Array\n");
      return false;
    }
    char const* fieldName = record->nameAt(i - 1);
    KivString name = fieldName && *fieldName ? KivString(fieldName) : t->getDefColumnName(1, true);
    Value* column;
    if (field->type == 'i' || field->type == 'r' || field->type == 's') {
      column = field->asArray();
    } else {
      ArrayValue* values = new ArrayValue(field->type, TABLE_FLAGS);
      values->Insert(field, "", -1, false);
      column = values;
    }
    releaseValue(field);
    BaseArrayValue* c = baseArrayOf(column);
    if (!c) return false;
    int before = c->refcount;
    t->addColumn(c, name.c_str(), -1);
    dropUsed(c, before);
  }
  return true;
}

// The first item of a collection that its column of values made null (an
// item of another type than the first), or 0 when every item is kept.
int lostItem(CollectionValue* items, Value* column) {
  BaseArrayValue* c = baseArrayOf(column);
  int n = items->store->count;
  for (int k = 0; c && k < n; ++k) {
    if (items->store->getAt(k)->type == '0') continue;
    Value* kept = c->at(k + 1, nullptr);
    bool lost = !kept || kept->type == '0' || c->isNull(k);
    if (kept) kept->release();
    if (lost) return k + 1;
  }
  return 0;
}

// The column of a collection's items, typed by its first item; integers
// followed by reals make a real column, so that no real is rounded.
Value* columnOfItems(CollectionValue* items, Interpreter* in) {
  VType first = 0;
  bool reals = false, numbers = true;
  for (int k = 0; k < items->store->count && numbers; ++k) {
    VType t = items->store->getAt(k)->type;
    if (!first && t != '0') first = t;
    reals = reals || t == 'r';
    numbers = t == 'i' || t == 'r' || t == '0';
  }
  return first == 'i' && reals && numbers ? items->asRarrayValue(in) : items->asArrayValue(in, 0);
}

}  // namespace

Value* CollectionValue::asTableValue(Interpreter* in) {
  TableValue* t = new TableValue(TABLE_FLAGS);
  int n = store->count;
  bool named = false;
  for (int k = 0; k < n && !named; ++k) named = store->KeyAt(k) && *store->KeyAt(k);
  if (named) {
    int first = -1;
    for (int k = 0; k < n; ++k) {
      Value* item = store->getAt(k);
      Value* column = item->isArray() ? (item->type == 'c' ? columnOfItems(static_cast<CollectionValue*>(item), in)
                                                           : item->makeCopy())
                                      : item->asArrayValue(in, 0);
      if (!column || !column->isArray()) {
        releaseTemp(column);
        delete t;
        return nullptr;
      }
      column->incRef();
      if (int lost = item->type == 'c' ? lostItem(static_cast<CollectionValue*>(item), column) : 0) {
        Value* held = static_cast<CollectionValue*>(item)->store->getAt(lost - 1);
        kiv_wrer("can not convert %s to a table: item %d of column '%s' is %s, which the column's type %s can not "
                 "hold\n",
                 FullType().c_str(), lost, store->KeyAt(k) ? store->KeyAt(k) : "", held->Type(0).c_str(),
                 static_cast<CollectionValue*>(item)->store->getAt(0)->Type(0).c_str());
        column->release();
        delete t;
        return nullptr;
      }
      int count = column->size(0, -1);
      if (first == -1) first = count;
      if (count != first) {
        kiv_wrer("can not convert %s to a table: non-matching array sizes (%d vs. %d)\n", FullType().c_str(), first,
                 count);
        column->release();
        delete t;
        return nullptr;
      }
      t->addColumn(baseArrayOf(column), store->KeyAt(k), -1);
      column->release();
    }
    return t;
  }
  if (n == 0) return t;
  for (int k = 0; k < n; ++k) {
    Value* item = store->getAt(k);
    bool ok = isRecord(item);
    if (!ok)
      kiv_wrer("can not convert %s to table\n", FullType().c_str());
    else if (k == 0)
      ok = columnsFromRecord(t, item, in);
    else
      ok = t->addRow(baseArrayOf(item), nullptr, -1);
    if (!ok) {
      delete t;
      return nullptr;
    }
  }
  return t;
}

Value* MatrixValue::asTableValue(Interpreter*) {
  TableValue* t = new TableValue(TABLE_FLAGS);
  int rows = elements->rows, cols = elements->cols;
  std::vector<double> items((size_t)rows);
  for (int j = 0; j < cols; ++j) {
    for (int i = 0; i < rows; ++i) items[(size_t)i] = elements->rowPtrs[i][j];
    RarrayValue* column = new RarrayValue(items.data(), rows);
    t->addColumn(column, t->getDefColumnName(j + 1, false).c_str(), -1);
  }
  return t;
}
