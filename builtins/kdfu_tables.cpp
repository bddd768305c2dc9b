/*
 * Joins two tables on a column of each, finds distinct values or rows, and filters a table by
 * words. A column arrives as an array value: columnOf checks that it belongs to a table, and
 * positionOf turns it into the 1-based number that the table's own methods take. The handlers
 * resolve and check their arguments first, then leave the row work to TableValue. Right and full
 * joins are put together from left joins.
 */
#include "builtins/kdfu_tables.h"

#include <vector>

#include "arrays/tablevalues.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "objects/argaccess.h"

namespace {

// Option words of Join.
const int JOIN_INNER = 485;
const int JOIN_LEFT = 482;
const int JOIN_RIGHT = 483;
const int JOIN_FULL = 443;

Value* valueOf(Value* a, Interpreter* in) { return a ? a->getValue(in) : nullptr; }

// A column of a table, or null.
BaseArrayValue* columnOf(Value* a, Interpreter* in) {
  // An array that stands outside a table gives null as well, so callers can use OfTable() on a
  // non-null result without checking it.
  Value* v = valueOf(a, in);
  BaseArrayValue* c = v && v->isArray() ? baseArrayOf(v) : nullptr;
  return c && c->OfTable() ? c : nullptr;
}

// The 1-based position of a column in its table, found by identity; 0.
int positionOf(BaseArrayValue* column) {
  TableValue* t = column->OfTable();
  for (int k = 0; t && k < t->store->count; ++k)
    if (t->store->getAt(k) == column) return k + 1;
  return 0;
}

// The rows of `unmatched` (other's columns first, then this table's) put in
// the order of the full join's columns (this table's first).
TableValue* aligned(TableValue* unmatched, int thisColumns, int otherColumns) {
  TableValue* t = new TableValue(VF_DEFAULT);
  for (int p = 0; p < thisColumns + otherColumns; ++p) {
    // With 2 columns of this table and 3 of the other, position 0 is taken from 3 and position 2
    // from 0.
    int from = p < thisColumns ? otherColumns + p : p - thisColumns;
    Value* c = unmatched->store->getAt(from);
    if (c) t->store->Insert(c, unmatched->store->KeyAt(from), -1, false);
  }
  return t;
}

}  // namespace

Value* fJoin(int argc, Value** argv, Interpreter* in) {
  if (argc < 2) return wrarer("Join");
  BaseArrayValue* a = columnOf(argv[0], in);
  BaseArrayValue* b = columnOf(argv[1], in);
  if (!a || !b) return kiv_wrer("table column expected\n");
  // The inner join applies when the third argument is missing or has type 0.
  int kind = JOIN_INNER;
  if (argc > 2 && argv[2] && argv[2]->type != 0 && !gefuar(2, argv, 3, in, "w", &kind)) return wrarer("Join");
  CollectionValue* columns = nullptr;
  if (argc > 3) {
    Value* v = valueOf(argv[3], in);
    columns = v && v->type != 0 ? dynamic_cast<CollectionValue*>(v) : nullptr;
    if (v && v->type != 0 && !columns) return wrarer("Join");
  }
  TableValue* ta = a->OfTable();
  TableValue* tb = b->OfTable();
  int ka = positionOf(a), kb = positionOf(b);
  if (!ka || !kb) return kiv_wrer("table column expected\n");
  // Both tables are held until the join is done. The releases come after the switch, so no case
  // may return directly.
  ta->incRef();
  tb->incRef();
  TableValue* r = nullptr;
  switch (kind) {
    case JOIN_INNER:
    case JOIN_LEFT: r = ta->make_join(ka, tb, kb, kind, columns, false); break;
    // A right join is a left join with the tables and their key positions exchanged.
    case JOIN_RIGHT: r = tb->make_join(kb, ta, ka, JOIN_LEFT, columns, false); break;
    case JOIN_FULL: {
      r = ta->make_join(ka, tb, kb, JOIN_LEFT, columns, false);
      // The full join is the left join plus the other table's unmatched rows, which this second
      // call with true as its last argument collects.
      TableValue* u = r ? tb->make_join(kb, ta, ka, JOIN_LEFT, columns, true) : nullptr;
      if (u) {
        u->incRef();
        // A given choice of columns went to both joins, so their columns already agree. Without
        // one, the second result has the other table's columns first and must be rearranged before
        // its rows are appended.
        TableValue* rows = columns && columns->store->count > 0 ? u : aligned(u, ta->numCols(), tb->numCols());
        // A rearranged table is a separate object with its own reference; otherwise `rows` is `u`
        // itself and must not be released twice.
        if (rows != u) rows->incRef();
        r->addRow(rows, nullptr, -1);
        if (rows != u) rows->release();
        u->release();
      }
      break;
    }
    default: break;
  }
  ta->release();
  tb->release();
  // The argument error is for an unknown kind. A null from make_join is passed on as it is.
  if (!r && kind != JOIN_INNER && kind != JOIN_LEFT && kind != JOIN_RIGHT && kind != JOIN_FULL) return wrarer("Join");
  return r;
}

Value* fUnique_N(int argc, Value** argv, Interpreter* in) {
  if (argc != 1) return wrarer("Unique");
  Value* v = valueOf(argv[0], in);
  BaseArrayValue* a = v && v->isArray() ? baseArrayOf(v) : nullptr;
  if (!a) return wrarer("Unique");
  // A table's column is handled by its table, by position; a free-standing array finds its own
  // distinct values.
  if (TableValue* t = a->OfTable()) {
    int k = positionOf(a);
    if (!k) return kiv_wrer("not implemented\n");
    return t->Unique(k);
  }
  return a->Unique(in);
}

Value* fUnique_ncols(int argc, Value** argv, Interpreter* in) {
  if (argc < 1) return wrarer("Unique");
  TableValue* table = nullptr;
  std::vector<KivString> names;
  for (int k = 0; k < argc; ++k) {
    BaseArrayValue* c = columnOf(argv[k], in);
    if (!c) return kiv_wrer("the argument is not a table column\n");
    // The names are looked up in a single table, so a column from another one is refused.
    if (table && c->OfTable() != table) return kiv_wrer("the column-arrays do not belong to the same table\n");
    table = c->OfTable();
    int p = positionOf(c);
    char const* name = p ? table->nameAt(p - 1) : nullptr;
    names.push_back(KivString(name ? name : ""));
  }
  // The pointers are collected once `names` is complete, since adding to it could move the strings
  // they point into.
  std::vector<char const*> texts;
  for (KivString const& n : names) texts.push_back(n.c_str());
  return table->Unique((int)texts.size(), texts.data());
}

Value* fUnique_T(int argc, Value** argv, Interpreter* in) {
  TableValue* t = argc == 1 ? asTable(valueOf(argv[0], in)) : nullptr;
  if (!t) return wrarer("Unique");
  return t->Unique();
}

Value* fFind_ts(int argc, Value** argv, Interpreter* in) {
  Value* table = nullptr;
  KivString text("");
  if (!gefuar(0, argv, argc, in, "_s", &table, &text)) return wrarer("Find");
  TableValue* t = asTable(valueOf(table, in));
  if (!t) return wrarer("Find");
  std::vector<KivString> words;
  char const* p = text.c_str();
  // Words are separated by spaces, and runs of them count as one: " red  car " gives "red" and
  // "car", with no empty words.
  while (*p) {
    while (*p == ' ') ++p;
    char const* start = p;
    while (*p && *p != ' ') ++p;
    if (p > start) words.push_back(KivString(start, (int)(p - start)));
  }
  return t->filter(words.empty() ? nullptr : words.data(), (int)words.size());
}
