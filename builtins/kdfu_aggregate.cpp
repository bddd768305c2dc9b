// Aggregation by key: the table forms of Sum, Mean, Min, Max and Count, and
// Group of a table's rows by key columns.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/indexvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "arrays/tablevalues.h"
#include "builtins/kdfu.h"
#include "builtins/kdfu_numeric.h"
#include "builtins/kdfu_tables.h"
#include "values/realvalues.h"
#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "objects/functionvalues.h"
#include "values/intvalues.h"
#include "values/operators.h"

namespace {

// The aggregates of Group, by code.
enum GroupFunc { GF_SUM = 0, GF_MIN = 1, GF_MAX = 2, GF_COUNT = 3, GF_MEAN = 4 };
char const* const gfunc_name[] = {"Sum", "Min", "Max", "Count", "Mean"};

BaseArrayValue* arrayArg(int argc, Value** argv, int k, Interpreter* in) {
  Value* v = givenArg(argc, argv, k, in);
  return v && v->isArray() ? baseArrayOf(v) : nullptr;
}

KivString textArg(int argc, Value** argv, int k, Interpreter* in, char const* otherwise) {
  Value* v = givenArg(argc, argv, k, in);
  return v && v->type == 's' ? textOfValue(v) : KivString(otherwise);
}

// The working array of a call, held for its length; a copy made for the
// call is detached from any table when it goes.
class Held {
 public:
  Held(BaseArrayValue* working, BaseArrayValue* passed) : value(working), copy(working != passed) {
    value->incRef();
  }
  ~Held() {
    if (copy && value->ownerTable) detachFromTable(value);
    value->release();
  }
  Held(Held const&) = delete;
  Held& operator=(Held const&) = delete;
  BaseArrayValue* array() const { return value; }

 private:
  BaseArrayValue* value;
  bool copy;
};

// The array a call may change: the array itself when the call is its only
// holder, else a copy (the caller's array keeps its order).
BaseArrayValue* working(Value* passed, BaseArrayValue* a) {
  return static_cast<BaseArrayValue*>(inPlaceTarget(passed, a));
}

// An empty array of the same kind.
BaseArrayValue* emptyLike(BaseArrayValue* a) {
  Value* e = a->makeEmpty();
  return e ? baseArrayOf(e) : nullptr;
}

// The order of two items of which one or both are null: a null item is a
// key of its own, after every other, as sorting puts it.
int nullKeyOrder(bool xNull, bool yNull) { return xNull == yNull ? 0 : (xNull ? 1 : -1); }

// The order of item i of a against item j of b (0-based): 0 equal, -1, 1.
int itemOrder(BaseArrayValue* a, int i, BaseArrayValue* b, int j) {
  if (a->type == b->type && (a->type == 'I' || a->type == 'R' || a->type == 'S')) {
    // The stored item of a null position is only a filler.
    bool xNull = a->isNull(i), yNull = b->isNull(j);
    return xNull || yNull ? nullKeyOrder(xNull, yNull) : a->compareKey(i, b, j);
  }
  Value* x = a->at(i + 1, nullptr);
  Value* y = b->at(j + 1, nullptr);
  bool xNull = !x || x->type == '0', yNull = !y || y->type == '0';
  int c = xNull || yNull ? nullKeyOrder(xNull, yNull) : valueOrder(x, y, nullptr);
  releaseValue(x);
  releaseValue(y);
  return c;
}

// Whether item k (0-based) is null: marked null, or a null value.
bool cellNull(BaseArrayValue* a, int k) {
  if (a->isNull(k)) return true;
  if (a->type == 'I' || a->type == 'R' || a->type == 'S' || a->type == 'L') return false;
  Value* x = a->at(k + 1, nullptr);
  bool null = !x || x->type == '0';
  releaseValue(x);
  return null;
}

// Whether item i of data goes before (after, for the largest) the item at
// best, by the order of Sort, as Group compares: the first of equal items
// stays. A null item is never better and every item is better than a null.
bool betterItem(BaseArrayValue* data, int i, int best, bool largest) {
  if (cellNull(data, i)) return false;
  if (cellNull(data, best)) return true;
  int c = data->compare(i, best, 0, 0, 0);
  return largest ? c > 0 : c < 0;
}

// The position (0-based) of the first smallest (largest) item of from..to-1
// that is not null; from when all are null.
int bestOfRun(BaseArrayValue* data, int from, int to, bool largest) {
  int best = from;
  for (int j = from + 1; j < to; ++j)
    if (betterItem(data, j, best, largest)) best = j;
  return best;
}

// A two-column table of the key and data columns (each handed over).
Value* twoColumns(BaseArrayValue* keys, KivString const& keyName, BaseArrayValue* data, KivString const& dataName) {
  TableValue* t = new TableValue(VF_DEFAULT);
  t->addColumn(keys, keyName.c_str(), -1);
  t->addColumn(data, dataName.c_str(), -1);
  return t;
}

// Adds item j (1-based) of `source` to the last item of `column`; false
// when the items do not add (the addition said why). An integer column
// whose sum would leave 32 bits becomes a real column of the same items
// first, so no sum wraps.
bool addToLast(BaseArrayValue*& column, BaseArrayValue* source, int j) {
  int last = column->size(0, -1);
  if (column->type == 'I' && source->type == 'I') {
    auto* sums = static_cast<IarrayValue*>(column);
    int32_t n;
    if (__builtin_add_overflow(sums->item(last - 1), static_cast<IarrayValue*>(source)->item(j - 1), &n)) {
      column = static_cast<BaseArrayValue*>(sums->asRarrayValue(nullptr));
      sums->release();
    }
  }
  return column->UpdateFrom(last, source, j, add) != 0;
}

// The number a text holds, read whole (blanks around it allowed); false
// when it holds none: an empty or blank text holds none, as "NA" does, and
// as a text column converted to reals gives a null for it.
bool numberOfText(Value* text, double& out) {
  KivString t = text->asString(nullptr, nullptr);
  char const* p = t.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return false;
  char* end = nullptr;
  out = strtod(p, &end);
  if (end == p) return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == 0 && end == t.c_str() + t.length();
}

// Appends the mean of the items from..to-1 (0-based) of data that are not
// null, the first of them at `first`. Every item is added to a real sum, so
// that an item that is no number fails the addition as Sum fails; a text
// counts as the number it holds, and a text that holds none gives the run a
// null mean. False when items do not add.
bool appendRunMean(BaseArrayValue* column, BaseArrayValue* data, int first, int to) {
  double sum = 0.0;
  int present = 0;
  for (int j = first; j < to; ++j) {
    if (cellNull(data, j)) continue;
    if (data->type == 'R' || data->type == 'I') {  // numbers read in place
      sum += data->type == 'R' ? static_cast<RarrayValue*>(data)->item(j) : static_cast<IarrayValue*>(data)->item(j);
      ++present;
      continue;
    }
    Value* x = data->at(j + 1, nullptr);
    if (!x) return false;
    Value* term = x;
    double v = 0.0;
    if (x->type == 's') {
      bool number = numberOfText(x, v);
      releaseValue(x);
      if (!number) {
        column->appendNull();
        return true;
      }
      term = nullptr;
    }
    if (term) {
      Value* zero = (new RealValue(0.0))->incRef();
      Value* r = add(zero, term, nullptr);
      bool real = r && r->type == 'r';
      if (real) v = static_cast<RealValue*>(r)->value;
      if (r && !isSharedLogical(r)) r->incRef()->release();
      zero->release();
      releaseValue(term);
      if (!real) return false;
    }
    sum += v;
    ++present;
  }
  Value* mean = (new RealValue(sum / present))->incRef();
  column->Insert(mean, "", -1, false);
  mean->release();
  return true;
}

// Appends to column the sum, or the mean, of the items from..to-1 (0-based)
// of data that are not null, as Sum and Mean of an array skip null items. A
// run without such an item sums as an empty array does: 0 for numbers, the
// empty text for texts, else null; its mean is null. False when items do
// not add.
bool appendRunTotal(BaseArrayValue*& column, BaseArrayValue* data, int from, int to, bool mean) {
  int first = from;
  while (first < to && cellNull(data, first)) ++first;
  if (first == to) {
    Value* none = mean ? nullptr
                       : (column->type == 'I' || column->type == 'R' ? new IntValue(0)
                          : column->type == 'S'                      ? newStringValue(KivString(""))
                                                                     : nullptr);
    if (!none) {
      column->appendNull();
      return true;
    }
    none->incRef();
    column->Insert(none, "", -1, false);
    none->release();
    return true;
  }
  if (mean) return appendRunMean(column, data, first, to);
  column->InsertFrom(data, first + 1, -1);
  for (int j = first + 1; j < to; ++j)
    if (!cellNull(data, j) && !addToLast(column, data, j + 1)) return false;
  return true;
}

// Sum and Mean: the keys sorted with the data along, runs of equal keys
// aggregated.
Value* byRuns(int argc, Value** argv, Interpreter* in, bool mean, KivString const& keyName,
              KivString const& dataName) {
  BaseArrayValue* keyArg = arrayArg(argc, argv, 0, in);
  BaseArrayValue* dataArg = arrayArg(argc, argv, 1, in);
  if (!keyArg || !dataArg) return wrarer("");
  if (keyArg->size(0, -1) != dataArg->size(0, -1)) return kiv_wrer("Lengths of the arrays have to be equal\n");
  Held keys(working(argv[0], keyArg), keyArg);
  Held data(working(argv[1], dataArg), dataArg);
  Value* companions[] = {data.array(), nullptr};
  arraySort(keys.array(), 0, 0, 0, companions, in, nullptr, nullptr, nullptr);
  BaseArrayValue* keyColumn = emptyLike(keys.array());
  BaseArrayValue* dataColumn = mean ? new RarrayValue(static_cast<double const*>(nullptr), 0) : emptyLike(data.array());
  if (!keyColumn || !dataColumn) return kiv_wrer("not enougth memory\n");
  int n = keys.array()->size(0, -1);
  for (int i = 0; i < n;) {
    int j = i + 1;
    while (j < n && keys.array()->compare(i, j, 0, 0, 0) == 0) ++j;
    keyColumn->InsertFrom(keys.array(), i + 1, -1);
    if (!appendRunTotal(dataColumn, data.array(), i, j, mean)) {  // a failure, not a result
      keyColumn->release();
      dataColumn->release();
      return nullptr;
    }
    i = j;
  }
  return twoColumns(keyColumn, keyName, dataColumn, dataName);
}

enum IndexAggregate { IA_MIN, IA_MAX, IA_COUNT };

// Min, Max and Count: one pass, the distinct keys in order of first
// appearance, found through a sorted list of result rows.
Value* byIndex(int argc, Value** argv, Interpreter* in, IndexAggregate kind) {
  bool count = kind == IA_COUNT;
  BaseArrayValue* keys = arrayArg(argc, argv, 0, in);
  BaseArrayValue* data = count ? nullptr : arrayArg(argc, argv, 1, in);
  if (!keys || (!count && !data)) return wrarer("");
  int n = keys->size(0, -1);
  if (!count && n != data->size(0, -1))
    return kiv_wrer("non-matching array sizes (%d vs. %d)\n", n, data->size(0, -1));
  int names = count ? 1 : 2;
  KivString keyName = textArg(argc, argv, names, in, "Key");
  KivString dataName = textArg(argc, argv, names + 1, in, count ? "Count" : (kind == IA_MIN ? "Min" : "Max"));
  if (keyName == "Key") {
    TableValue* owner = keys->OfTable();
    int column = owner ? owner->columnNumber(keys) : 0;
    if (column) keyName = owner->nameAt(column - 1);
  }
  BaseArrayValue* keyColumn = emptyLike(keys);
  BaseArrayValue* dataColumn = count ? new IarrayValue(static_cast<int const*>(nullptr), 0) : emptyLike(data);
  if (!keyColumn || !dataColumn) return kiv_wrer("not enougth memory\n");
  std::vector<int> sorted;  // result rows (0-based) in key order
  std::vector<int> best;    // per result row, the position in data of its Min or Max
  for (int i = 0; i < n; ++i) {
    if (sigQuit) {  // cut short: no result
      keyColumn->release();
      dataColumn->release();
      return nullptr;
    }
    int lo = 0, hi = (int)sorted.size();
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (itemOrder(keyColumn, sorted[mid], keys, i) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < (int)sorted.size() && itemOrder(keyColumn, sorted[lo], keys, i) == 0) {
      int row = sorted[lo];
      if (count) {
        IarrayValue* c = static_cast<IarrayValue*>(dataColumn);
        c->items->items[row] = wrapAdd(c->items->items[row], 1);
      } else if (betterItem(data, i, best[size_t(row)], kind == IA_MAX)) {
        best[size_t(row)] = i;
        dataColumn->UpdateFrom(row + 1, data, i + 1, nullptr);
      }
      continue;
    }
    int row = keyColumn->size(0, -1);
    keyColumn->InsertFrom(keys, i + 1, -1);
    sorted.insert(sorted.begin() + lo, row);
    if (count) {
      static_cast<IarrayValue*>(dataColumn)->items->insertAt(row, 1);
    } else {
      dataColumn->InsertFrom(data, i + 1, -1);
      best.push_back(i);
    }
  }
  return twoColumns(keyColumn, keyName, dataColumn, dataName);
}

// The column names a Group argument gives: a column of the table, a string
// array or a string; false for anything else.
bool groupNames(Value* v, TableValue* table, std::vector<KivString>& names) {
  BaseArrayValue* a = v && v->isArray() ? baseArrayOf(v) : nullptr;
  if (a && a->OfTable()) {
    int column = a->OfTable() == table ? table->columnNumber(a) : 0;
    if (!column) return false;
    names.push_back(KivString(table->nameAt(column - 1)));
    return true;
  }
  if (SarrayValue* s = v && v->type == 'S' ? dynamic_cast<SarrayValue*>(v) : nullptr) {
    for (int k = 0; k < s->count(); ++k) names.push_back(s->item(k));
    return true;
  }
  if (v && v->type == 's') {
    names.push_back(textOfValue(v));
    return true;
  }
  return false;
}

// The aggregate of a function value named like one; -1 otherwise.
int groupFunc(Value* f) {
  if (!f || f->type != 'f') return -1;
  KivString name = f->obj_name(false);
  for (int k = 0; k < 5; ++k)
    if (name == gfunc_name[k]) return k;
  return -1;
}

// True when rows i and j differ in one of the first n keys.
bool keys_compare(KeyAttr* keys, int n, int i, int j) {
  for (int k = 0; k < n && keys[k].column; ++k)
    if (keys[k].column->compare(i, j, 0, 0, 0) != 0) return true;
  return false;
}

struct Target {
  BaseArrayValue* column;  // in the sorted table
  int number;              // 1-based
  int func;
  BaseArrayValue* result;
};

// Sorts the table's rows by the key columns, linking each to the table for
// the length of the sort.
void sortByKeys(TableValue* table, std::vector<KeyAttr>& keys) {
  std::vector<bool> linked;
  for (KeyAttr& k : keys) {
    if (!k.column) break;
    bool before = k.column->OfTable() == table;
    linked.push_back(before);
    if (!before) table->linkColumn(k.column, table->columnNumber(k.column));
  }
  int rows = table->numRows();
  if (rows > 1) MultyKeyQuickSort(keys.data(), 0, rows - 1, 0, 0, 0, 0, 0, nullptr);
  for (size_t k = 0; k < linked.size(); ++k)
    if (!linked[k]) detachFromTable(keys[k].column);
}

Value* groupRows(TableValue* sorted, std::vector<KeyAttr>& keys, std::vector<KivString> const& keyNames,
                 std::vector<Target>& targets, std::vector<KivString> const& resultNames) {
  int keyCount = (int)keyNames.size();
  std::vector<BaseArrayValue*> keyColumns;
  for (int k = 0; k < keyCount; ++k) keyColumns.push_back(emptyLike(keys[k].column));
  for (Target& t : targets) {
    if (t.func == GF_MEAN)
      t.result = new RarrayValue(static_cast<double const*>(nullptr), 0);
    else if (t.func == GF_COUNT)
      t.result = new IarrayValue(static_cast<int const*>(nullptr), 0);
    else
      t.result = emptyLike(t.column);
  }
  int rows = sorted->numRows();
  auto noResult = [&]() -> Value* {
    for (BaseArrayValue* c : keyColumns) c->release();
    for (Target& t : targets) t.result->release();
    return nullptr;
  };
  for (int s = 0; s < rows;) {
    if (sigQuit) return noResult();  // cut short
    int j = s + 1;
    while (j < rows && !keys_compare(keys.data(), keyCount, s, j)) ++j;
    for (int k = 0; k < keyCount; ++k) keyColumns[k]->InsertFrom(keys[k].column, s + 1, -1);
    for (Target& t : targets) {
      switch (t.func) {
        case GF_SUM:
        case GF_MEAN:
          if (!appendRunTotal(t.result, t.column, s, j, t.func == GF_MEAN)) return noResult();  // items that do not add
          break;
        case GF_MIN:
        case GF_MAX: t.result->InsertFrom(t.column, bestOfRun(t.column, s, j, t.func == GF_MAX) + 1, -1); break;
        case GF_COUNT: static_cast<IarrayValue*>(t.result)->items->insertAt(t.result->size(0, -1), j - s); break;
      }
    }
    s = j;
  }
  TableValue* result = new TableValue(VF_DEFAULT);
  for (int k = 0; k < keyCount; ++k) result->addColumn(keyColumns[k], keyNames[k].c_str(), -1);
  for (size_t k = 0; k < targets.size(); ++k) {
    Target& t = targets[k];
    KivString name = resultNames.empty()
                         ? KivString(gfunc_name[t.func]) + "_" + sorted->nameAt(t.number - 1)
                         : resultNames[k];
    result->addColumn(t.result, name.c_str(), -1);
  }
  return result;
}

}  // namespace

Value* fSum_T(int argc, Value** argv, Interpreter* in) {
  return byRuns(argc, argv, in, false, textArg(argc, argv, 2, in, "Key"), textArg(argc, argv, 3, in, "Sum"));
}

Value* meanByKey(int argc, Value** argv, Interpreter* in) {
  KivString meanName("Mean"), keyName("Group");
  Value* names = givenArg(argc, argv, 2, in);
  if (SarrayValue* s = names && names->type == 'S' ? dynamic_cast<SarrayValue*>(names) : nullptr) {
    if (s->count() > 0 && !s->isNull(0) && s->item(0).length()) meanName = s->item(0);
    if (s->count() > 1 && !s->isNull(1) && s->item(1).length()) keyName = s->item(1);
  }
  return byRuns(argc, argv, in, true, keyName, meanName);
}

Value* fMin_T(int argc, Value** argv, Interpreter* in) { return byIndex(argc, argv, in, IA_MIN); }
Value* fMax_T(int argc, Value** argv, Interpreter* in) { return byIndex(argc, argv, in, IA_MAX); }
Value* fCount_T(int argc, Value** argv, Interpreter* in) { return byIndex(argc, argv, in, IA_COUNT); }

Value* fGroup(int argc, Value** argv, Interpreter* in) {
  TableValue* table = asTable(givenArg(argc, argv, 0, in));
  if (!table) return wrarer("");
  std::vector<KivString> keyNames, targetNames, resultNames;
  if (!groupNames(givenArg(argc, argv, 1, in), table, keyNames)) return wrarer("");
  Value* targetArg = givenArg(argc, argv, 2, in);
  if (targetArg && !groupNames(targetArg, table, targetNames)) return wrarer("");
  Value* funcs = givenArg(argc, argv, 3, in);
  if (funcs && !funcs->isArray()) return wrarer("");
  if (keyNames.empty()) return kiv_wrer("Empty array of columns to group by\n");

  Value* sortedValue = inPlaceTarget(argv[0], table);
  sortedValue->incRef();
  TableValue* sorted = static_cast<TableValue*>(sortedValue);
  struct Release {
    Value* v;
    ~Release() { v->release(); }
  } release{sortedValue};

  std::vector<KeyAttr> keys;
  for (KivString const& name : keyNames) {
    int column = sorted->name2index(name.c_str(), -1);
    if (column < 1) return kiv_wrer("Invalid field %s to group by\n", name.c_str());
    keys.push_back(KeyAttr{sorted->AtCol(column), 0, 0, 0, 0});
  }
  keys.push_back(KeyAttr{nullptr, 0, 0, 0, 0});

  std::vector<Target> targets;
  if (targetArg) {
    if (targetNames.empty()) return kiv_wrer("Empty array of columns to group\n");
    for (KivString const& name : targetNames) {
      int column = sorted->name2index(name.c_str(), -1);
      if (column < 1) return kiv_wrer("Invalid field %s to group\n", name.c_str());
      targets.push_back(Target{sorted->AtCol(column), column, GF_SUM, nullptr});
    }
  } else {
    for (int column = 1; column <= sorted->numCols(); ++column) {
      bool key = false;
      for (KeyAttr const& k : keys) key = key || k.column == sorted->AtCol(column);
      if (!key) targets.push_back(Target{sorted->AtCol(column), column, GF_SUM, nullptr});
    }
  }
  if (funcs) {
    int n = funcs->size(0, -1);
    for (int k = 0; k < n; ++k) {
      Value* f = funcs->at(k + 1, in);
      Value* function = f ? f->getValue(in) : nullptr;
      int code = groupFunc(function);
      releaseValue(f);
      if (code < 0) return kiv_wrer("Invalid function to group\n");
      if (k < (int)targets.size()) targets[k].func = code;
    }
    if (n != (int)targets.size())
      return kiv_wrer("Number of data columns (%d) not equal number of group functions (%d)\n",
                      (int)targets.size(), n);
  }
  if (Value* names = givenArg(argc, argv, 4, in)) {
    SarrayValue* s = dynamic_cast<SarrayValue*>(names);
    int n = s ? s->count() : 0;
    if (n != (int)targets.size())
      return kiv_wrer("Number of columns to group (%d) not equal number of names (%d)\n", (int)targets.size(), n);
    for (int k = 0; k < n; ++k) resultNames.push_back(s->item(k));
  }
  sortByKeys(sorted, keys);
  if (sigQuit) return nullptr;  // the rows were not sorted
  return groupRows(sorted, keys, keyNames, targets, resultNames);
}
