/*
 * Lets scripts treat SQL tables of the default database as values. A table value holds a search;
 * openQuery turns that search into SQL at first use and keeps the opened query, which readers move
 * with get_at before they take cells. A field value holds its table and shares that one query, so
 * reading through either moves the position for both. Comparisons, AND, OR and joins run no SQL:
 * they copy the searches and return a new, unopened table value. Update, insert and delete each
 * run on a short-lived query of their own and leave an open result as it was.
 */
#include "db/dbtablevalues.h"

#include <cmath>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "arrays/tablevalues.h"
#include "db/databasevalues.h"
#include "db/db_func.h"
#include "db/db_int.h"
#include "db/qtablevalues.h"
#include "foundation/errorcount.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "interpreter/ops_statements.h"
#include "values/datevalues.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

namespace {

// Lets callers pass null for the interpreter; methods normalise `in` through this before they
// report errors through it.
Interpreter* interp(Interpreter* in) { return in ? in : Current_Interpreter; }

// Follows the more specific message that openQuery has already written, such as the SQL error, so
// a failed open can give two messages.
char const* const OPEN_FAILED_TEXT = "Error opening query\n";

// Adds a freshly made item to a container. A null item, as a refused cell gives, counts as
// failure, so callers can pass the result of cell_value straight in.
bool insertInto(Value* owner, Value* item, char const* name) {
  if (!item) return false;
  // The item arrives without a reference. Holding it across Insert means the release below drops
  // just this hold: the item lives on if the owner took its own, and is freed if the insert was
  // refused.
  item->incRef();
  bool ok = owner->Insert(item, name, -1, false) != 0;
  item->release();
  return ok;
}

// A query on the default database, with no parameters; null after "Not
// connected to SQL\n".
TQuery* newDefaultQuery(Interpreter* in) {
  // The caller owns the returned query and must delete it on each of its paths.
  DatabaseValue* current = get_current_db(in);
  if (!current || !current->database) return nullptr;
  return new TQuery(in, current->database->alias);
}

// Sets parameter `name` from a value; false for a type without parameter.
bool setValueParam(TQuery* q, KivString const& name, Value* v, Interpreter* in) {
  v = v ? v->getValue(in) : nullptr;
  if (!v) return false;
  // A null constant (type '0') falls to the default and is refused, so a script cannot write a
  // null through update or insert this way.
  switch (v->type) {
    case 'd': q->set_param(name, static_cast<DateValue*>(v)->date); return true;
    case 'i':
      // Big integers keep their full 64 bits; other integer subtypes are bound as 32-bit values.
      if (v->subtype == ST_BIGINT) q->set_param(name, static_cast<BigIntValue*>(v)->value);
      else q->set_param(name, (int32_t)int32Of(v));
      return true;
    case 'r': q->set_param(name, static_cast<RealValue*>(v)->value); return true;
    case 's': q->set_param(name, v->asString(nullptr, nullptr), false); return true;
    default: return false;
  }
}

// The column a field kind fills in a converted table: as the query table's.
Value* tableColumn(FieldType kind) {
  // The columns are returned empty and without a reference, so callers hold them before filling
  // them. Kinds not named here, text among them, become string columns.
  switch (kind) {
    case ftInteger: return new IarrayValue(0, 0, VF_DEFAULT);
    case ftReal: return new RarrayValue(0, 0.0, VF_DEFAULT);
    case ftInt64: return new ArrayValue('i', VF_DEFAULT);
    case ftDateTime:
    case ftDate: return new ArrayValue('d', VF_DEFAULT);
    case ftBlob: return new ArrayValue('s', VF_DEFAULT);
    default: return new SarrayValue(static_cast<KivString const*>(nullptr), 0, VF_DEFAULT);
  }
}

// Builds a table from finished columns (held once each by the list).
TableValue* tableOf(Value** columns, KivString const* names, int n) {
  auto* table = new TableValue(VF_DEFAULT);
  for (int k = 0; k < n; ++k) {
    table->addColumn(static_cast<BaseArrayValue*>(columns[k]), names[k].c_str(), -1);
    // Gives up the hold the caller took while filling the column, which leaves the table as its
    // keeper. The caller must not release the columns again after this call.
    columns[k]->release();
  }
  return table;
}

}  // namespace

Value* cell_value(TField* f, Interpreter* in) {
  // As the query table gives it: a null of the column's type.
  return value_from_field(f, in);
}

// ---- DBTableValue ---------------------------------------------------------

DBTableValue::DBTableValue(TSearchResult* s, unsigned int flags) : Value('B', flags), search(s) {}

DBTableValue::~DBTableValue() {
  delete search;
  delete query;
}

// Opens the query once; later calls return at the first test, so the rows stay those of the first
// opening until reopen. Failure leaves `query` null, and the next call tries again from the
// search.
bool DBTableValue::openQuery(Interpreter* in) {
  if (query) return true;
  in = interp(in);
  TQuery* q = newDefaultQuery(in);
  if (!q) return false;
  KivString sql = search ? search->get_as_sql(in) : KivString("");
  if (sql.empty()) {
    in->kiv_wrer("%s", RELATION_NOT_FOUND_TEXT);
    delete q;
    return false;
  }
  q->set_sql(sql);
  if (q->open(false) <= 0) {
    in->kiv_wrer("%s", q->last_error().c_str());
    delete q;
    return false;
  }
  // Stored only after open succeeded, so a query that is not null can be read without a further
  // test.
  query = q;
  return true;
}

// Refreshes the rows of a query opened earlier. It also returns false when nothing was opened yet,
// so callers test `query` first and leave a first opening to openQuery.
bool DBTableValue::reopen() {
  if (!query) return false;
  query->close();
  if (query->open(false) > 0) return true;
  // A query that failed to open must not stay behind, because openQuery takes a non-null pointer
  // as an open one.
  delete query;
  query = nullptr;
  return false;
}

Value* DBTableValue::make_query() { return openQuery(Current_Interpreter) ? this : nullptr; }

// Copies the search but not the query, so the copy opens its own result, at its own time, and does
// not share a row position with this value.
Value* DBTableValue::makeCopy() { return new DBTableValue(search->make_copy(), VF_DEFAULT); }
Value* DBTableValue::makeEmpty() { return makeCopy(); }

// Asking for a size opens the query. Dimension 0 gives the rows, dimension 1 the fields and other
// dimensions 1; a failed opening reads as 0.
int DBTableValue::size(int dim, int) {
  if (!openQuery(Current_Interpreter)) {
    kiv_wrer("%s", OPEN_FAILED_TEXT);
    return 0;
  }
  if (dim == 0) return query->records_count();
  if (dim == 1) return query->fieldCount;
  return 1;
}

// The index type selects the result: an integer gives one row as a collection keyed by field name,
// a string gives a field value, and a string array gives a table narrowed to those fields. The
// result is returned with one reference that the caller must release.
Value* DBTableValue::At(Value* index, Interpreter* in) {
  in = interp(in);
  index = index ? index->getValue(in) : nullptr;
  if (index && index->type == 'i') {
    if (!openQuery(in)) return in->kiv_wrer("%s", OPEN_FAILED_TEXT);
    int n = int32Of(index);
    if (n < 1 || n > query->records_count()) return in->kiv_wrer("Index to big\n");
    // Scripts count rows from 1 and the query from 0: with 5 records, index 5 reads get_at(4) and
    // index 6 was refused above.
    query->get_at(n - 1);
    auto* row = new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
    for (int k = 0; k < query->fieldCount; ++k) {
      TField* f = query->fields[k];
      if (f && !insertInto(row, cell_value(f, in), f->name.c_str())) {
        // The row has no reference yet, so it is deleted directly instead of released.
        delete row;  // a refused cell fails the row
        return nullptr;
      }
    }
    return row->incRef();
  }
  // The name is not looked up here and no query is opened; an unknown field shows up when the
  // field value is read.
  if (index && index->type == 's')
    return (new DBTableFieldValue(this, index->asString(nullptr, nullptr).c_str(), VF_DEFAULT))->incRef();
  if (index && index->type == 'S') {
    KivString list;
    int n = index->size(0, -1);
    for (int k = 1; k <= n; ++k) {
      Value* item = index->at(k, in);
      KivString name = item ? item->asString(nullptr, nullptr) : KivString("");
      releaseValue(item);
      // The names become part of the SQL text and cannot be bound as parameters, so each must pass
      // the name check before it joins the list.
      if (!isSqlName(name.c_str(), true)) return in->kiv_wrer(INVALID_SQL_NAME_TEXT, name.c_str());
      if (k > 1) list += ", ";
      list += name;
    }
    // The list replaces the fields of a copy, so this table keeps its own. The names "id" and
    // "name" give the list "id, name"; no SQL runs until the new table is read.
    TSearchResult* copy = search->make_copy();
    copy->fields = list;
    return (new DBTableValue(copy, VF_DEFAULT))->incRef();
  }
  return in->kiv_wrer("Invalid index type\n");
}

// Reads a single cell from a row number and a field name, accepted in either order: [2, "name"]
// and ["name", 2] both move to get_at(1) and take the field "name".
Value* DBTableValue::At(int count, Value** indices, Interpreter* in) {
  in = interp(in);
  if (count == 1) return At(indices[0], in);
  if (count > 2) return in->kiv_wrer("Invalid number of indexes\n");
  Value* a = indices[0] ? indices[0]->getValue(in) : nullptr;
  Value* b = count == 2 && indices[1] ? indices[1]->getValue(in) : nullptr;
  Value* name = nullptr;
  Value* number = nullptr;
  if (a && b && a->type == 's' && b->type == 'i') name = a, number = b;
  else if (a && b && a->type == 'i' && b->type == 's') name = b, number = a;
  else return in->kiv_wrer("Invalid indexes type\n");
  if (!openQuery(in)) return in->kiv_wrer("%s", OPEN_FAILED_TEXT);
  int row = int32Of(number);
  if (row < 1 || row > query->records_count()) return in->kiv_wrer("Record index too big\n");
  query->get_at(row - 1);
  TField* f = query->field_by_name(name->asString(nullptr, nullptr));
  if (!f) return in->kiv_wrer("Field not found\n");
  Value* v = cell_value(f, in);
  return v ? v->incRef() : nullptr;
}

// Sets one field in all rows the search's condition selects, or in the whole table when there is
// no condition. The index names the field, not a row. Returns 1 on success and 0 after a refusal
// or SQL error.
int DBTableValue::setIndValue(Value* index, Value* v, Interpreter* in) {
  in = interp(in);
  // A further search in the chain means a join, while the statement built below names a single
  // table.
  if (search->next) {
    in->kiv_wrer("cannot update - its a join result\n");
    return 0;
  }
  index = index ? index->getValue(in) : nullptr;
  if (!index || index->type != 's') {
    in->kiv_wrer("Invalid index type\n");
    return 0;
  }
  KivString field = index->asString(nullptr, nullptr);
  // Table and field names are written into the statement as they are, so both are checked first;
  // the message shows the table name if that is the bad one, otherwise the field name.
  if (!isSqlName(search->table.c_str(), false) || !isSqlName(field.c_str(), false)) {
    in->kiv_wrer(INVALID_SQL_NAME_TEXT, isSqlName(search->table.c_str(), false) ? field.c_str() : search->table.c_str());
    return 0;
  }
  TQuery* q = newDefaultQuery(in);
  if (!q) return 0;
  // The parameter takes the field's own name: table "emp" and field "sal" give "update emp set sal
  // = $sal", followed by the where part if there is a condition. The new value is bound and never
  // becomes part of the text.
  KivString text("update ");
  text += search->table;
  text += " set ";
  text += field;
  text += " = $";
  text += field;
  if (search->condition) {
    text += " where ";
    text += search->condition->get_as_where();
  }
  if (!setValueParam(q, field, v, in)) {
    delete q;
    in->kiv_wrer("cannot update this value type");
    return 0;
  }
  q->set_sql(text);
  int ok = q->exec_sql();
  if (!ok) {
    in->kiv_wrer("Error while run update:");
    in->kiv_wrer("%s", q->last_error().c_str());
  }
  delete q;
  return ok ? 1 : 0;
}

// Inserts one row from a collection whose keys are the field names; the name, position and flag
// arguments are ignored. Returns 1 on success, 0 when refused before any SQL runs, and -1 when the
// statement itself fails.
int DBTableValue::Insert(Value* item, char const*, int, bool) {
  Interpreter* in = interp(nullptr);
  DatabaseValue* current = get_current_db(in);
  if (!current || !current->database) return 0;
  item = item ? item->getValue(in) : nullptr;
  if (!item || item->type != 'c') {
    in->kiv_wrer("We are waiting for a collection arg\n");
    return 0;
  }
  if (!isSqlName(search->table.c_str(), false)) {
    in->kiv_wrer(INVALID_SQL_NAME_TEXT, search->table.c_str());
    return 0;
  }
  auto* c = static_cast<CollectionValue*>(item);
  // Lives on the stack, so the many early returns in the loop below need no cleanup.
  TQuery q(in, current->database->alias);
  KivString names, refs;
  int n = c->store->count;
  for (int k = 0; k < n; ++k) {
    // Each item must have a key, since the key serves as both column name and parameter name. One
    // bad key or value refuses the whole row.
    char const* name = c->store->KeyAt(k);
    if (!name || !*name) {
      in->kiv_wrer("There are fields without name");
      return 0;
    }
    if (!isSqlName(name, false)) {
      in->kiv_wrer(INVALID_SQL_NAME_TEXT, name);
      return 0;
    }
    if (!setValueParam(&q, KivString(name), c->store->getAt(k), in)) {
      in->kiv_wrer("cannot insert this value type\n");
      return 0;
    }
    // Both lists grow in step so that columns and parameters match by position: keys "a" and "b"
    // give "a, b" and "$a, $b".
    if (k > 0) {
      names += ", ";
      refs += ", ";
    }
    names += name;
    refs += "$";
    refs += name;
  }
  KivString text("insert into ");
  text += search->table;
  text += " ( ";
  text += names;
  text += ") values (";
  text += refs;
  text += ")";
  q.set_sql(text);
  if (q.exec_sql()) return 1;
  in->kiv_wrer("Error while run insert:\n");
  in->kiv_wrer("%s\n", q.last_error().c_str());
  return -1;
}

// Combines two searches over the same table into a new one. Both conditions are copied, so the
// operands remain usable and each tree has a single owner. The right side must have a condition;
// the left may be without one.
Value* DBTableValue::DoAndOr(Value* right, db_operation_type op) {
  Value* r = right ? right->getValue(Current_Interpreter) : nullptr;
  if (!r || r->type != 'B') return nullptr;
  auto* other = static_cast<DBTableValue*>(r);
  if (!(search->table == other->search->table)) return kiv_wrer("Table names are differ\n");
  if (!other->search->condition) return kiv_wrer("Rigth oper has no condition\n");
  TOperItem* condition;
  // With left condition A and right condition B the result is "A op B". A left side without a
  // condition stands for all rows, so AND leaves just B, and OR leaves no condition at all.
  if (search->condition)
    condition = new TOperItem(search->condition->make_copy(), op, other->search->condition->make_copy());
  else if (op == opAnd)
    condition = other->search->condition->make_copy();
  else
    condition = nullptr;  // nothing or anything: every row
  return new DBTableValue(new TSearchResult(*search, condition), VF_DEFAULT);
}

Value* DBTableValue::land(Value* v) { return DoAndOr(v, opAnd); }
Value* DBTableValue::lor(Value* v) { return DoAndOr(v, opOr); }

// Joins this table, as the right operand, to `left` by a relation the interpreter already knows.
// With no field named on either side, there is nothing from which a missing relation could be
// made.
Value* DBTableValue::join(Value* left, int, CollectionValue*, Interpreter* in, bool) {
  in = interp(in);
  Value* l = left ? left->getValue(in) : nullptr;
  if (!l || l->type != 'B') return in->kiv_wrer("Invalid join operand\n");
  auto* lt = static_cast<DBTableValue*>(l);
  if (search->next) return in->kiv_wrer("can not make this joint\n");
  if (lt->search->table.empty()) return in->kiv_wrer("can not joint given tables");
  int found = -1;
  for (int k = 0; k < in->relationCount && found < 0; ++k) {
    TRelation* r = relation_at(in, k);
    if (!r) continue;
    // A relation fits whichever way round its two tables were declared; the first fit ends the
    // loop, and its index, not a pointer, goes into the new search.
    if ((r->firstTable == lt->search->table && r->secondTable == search->table) ||
        (r->secondTable == lt->search->table && r->firstTable == search->table))
      found = k;
  }
  if (found < 0) return in->kiv_wrer("cannot find link to join\n");
  TOperItem* condition = lt->search->condition ? lt->search->condition->make_copy() : nullptr;
  auto* s = new TSearchResult(search->make_copy(), found, lt->search->table, lt->search->fields);
  s->condition = condition;
  return new DBTableValue(s, VF_DEFAULT);
}

// Takes an index from 0, unlike At, and does not open the query: the answer is null until
// something else has opened it.
char const* DBTableValue::nameAt(int index) {
  if (!query || index < 0 || index >= query->fieldCount || !query->fields[index]) return nullptr;
  // The name is copied into the value so that the returned pointer outlives this call. The next
  // successful nameAt on the same value overwrites it.
  fieldNameKeep = query->fields[index]->name;
  return fieldNameKeep.c_str();
}

// Shows the SQL of the search without opening or running it.
KivString DBTableValue::asString(char const*, char const*) {
  return search ? sql_shown(search->get_as_sql(Current_Interpreter)) : KivString("");
}

void DBTableValue::print() {
  // An open query is run again so that the printout shows current rows; one never opened is left
  // for asTableValue to open.
  if (query && !reopen()) {
    kiv_wrer("Error reopening table\n");
    return;
  }
  Value* table = asTableValue(Current_Interpreter);
  if (!table) return;
  // The converted table arrives without a reference; the hold taken here makes the release after
  // printing free it.
  table->incRef();
  table->print();
  table->release();
}

Value* DBTableValue::asTableValue(Interpreter* in) {
  in = interp(in);
  if (!openQuery(in)) return in->kiv_wrer("%s", OPEN_FAILED_TEXT);
  int n = query->fieldCount;
  Value* columns[TDataset::MAX_FIELDS];
  KivString names[TDataset::MAX_FIELDS];
  for (int k = 0; k < n; ++k) {
    TField* f = query->fields[k];
    // Each column is held once while it is filled. That hold ends either in the failure branch
    // below or in tableOf, never in both.
    columns[k] = tableColumn(f ? f->type : ftString)->incRef();
    names[k] = f ? f->name : KivString("");
  }
  int rows = query->records_count();
  bool ok = true;
  for (int r = 0; r < rows && ok; ++r) {
    query->get_at(r);
    for (int k = 0; k < n && ok; ++k) ok = insertInto(columns[k], cell_value(query->fields[k], in), nullptr);
  }
  if (!ok) {  // a refused cell fails the table
    for (int k = 0; k < n; ++k) columns[k]->release();
    return nullptr;
  }
  return tableOf(columns, names, n);
}

// ---- DBTableFieldValue ----------------------------------------------------

DBTableFieldValue::DBTableFieldValue(DBTableValue* t, char const* name, unsigned int flags)
    : Value('b', flags), table(t), fieldName(name ? name : "") {
  // Keeps the table alive for as long as the field exists, even when the script drops its own
  // reference to the table.
  table->incRef();
}

DBTableFieldValue::~DBTableFieldValue() { table->release(); }

// The copy refers to the same table, so unlike a copy of the table it shares the open query and
// its position.
Value* DBTableFieldValue::makeCopy() { return new DBTableFieldValue(table, fieldName.c_str(), VF_DEFAULT); }
Value* DBTableFieldValue::makeEmpty() { return makeCopy(); }

int DBTableFieldValue::firstRow(Interpreter* in) {
  in = interp(in);
  if (!table->openQuery(in)) {
    in->kiv_wrer("%s", OPEN_FAILED_TEXT);
    return -1;
  }
  // Other values may have moved the shared query, so each read starts from a known row. An empty
  // result gives 0, which callers must keep apart from -1 for a failed opening.
  table->query->first();
  return table->query->records_count();
}

int DBTableFieldValue::size(int, int) {
  int n = firstRow(Current_Interpreter);
  return n < 0 ? 0 : n;
}

Value* DBTableFieldValue::At(Value* index, Interpreter* in) {
  in = interp(in);
  index = index ? index->getValue(in) : nullptr;
  if (!index || index->type != 'i') return in->kiv_wrer("Invalid index type\n");
  if (firstRow(in) < 0) return nullptr;
  int n = int32Of(index);
  if (n < 1 || n > table->query->records_count()) return in->kiv_wrer("Index too big\n");
  table->query->get_at(n - 1);
  TField* f = table->query->field_by_name(fieldName);
  if (!f) return in->kiv_wrer("Field not found\n");
  Value* v = cell_value(f, in);
  return v ? v->incRef() : nullptr;
}

// Fetches and compares no rows: the comparison becomes a condition for the database. For field
// "sal" of table "emp", "> 100" gives a new table with the condition emp.sal > 100, joined by AND
// to the condition the table already had. Constants of unsupported types return null without a
// message.
Value* DBTableFieldValue::DoGLE(Value* constant, db_operation_type op) {
  Value* c = constant ? constant->getValue(Current_Interpreter) : nullptr;
  if (!c) return nullptr;
  auto* right = new TOperator();
  switch (c->type) {
    case '0':
      // A null constant is accepted for equality alone; the ordering and pattern operators have no
      // condition to build from it.
      if (op != opEqual) {
        delete right;
        return nullptr;
      }
      right->kind = TOperator::NULLCONST;
      break;
    case 's': right->kind = TOperator::TEXT, right->text = c->asString(nullptr, nullptr); break;
    case 'i': right->kind = TOperator::INTEGER, right->integer = int64Of(c); break;
    case 'd': right->kind = TOperator::DATETIME, right->datetime = static_cast<DateValue*>(c)->date; break;
    case 'r': right->kind = TOperator::REAL, right->real = static_cast<RealValue*>(c)->value; break;
    default: delete right; return nullptr;
  }
  if (right->kind == TOperator::REAL && !std::isfinite(right->real)) {
    // SQL has no literal for it: refused as a parameter is, which fails
    // the comparison rather than letting it be tried another way.
    delete right;
    KivString name = table->search->table;
    name += ".";
    name += fieldName;
    interp(nullptr)->kiv_wrer("%s\n", not_finite_param_text(name).c_str());
    countScriptFailure();
    return nullptr;
  }
  auto* item = new TOperItem(new TOperator(table->search->table, fieldName), op, right);
  TOperItem* condition = item;
  // The old condition is copied because the original stays with this field's table, while the new
  // search needs a tree of its own.
  if (table->search->condition) condition = new TOperItem(table->search->condition->make_copy(), opAnd, item);
  return new DBTableValue(new TSearchResult(*table->search, condition), VF_DEFAULT);
}

Value* DBTableFieldValue::join(Value* left, int, CollectionValue*, Interpreter* in, bool) {
  in = interp(in);
  Value* l = left ? left->getValue(in) : nullptr;
  if (!l || l->type != 'b') return in->kiv_wrer("Invalid operands to join\n");
  auto* lf = static_cast<DBTableFieldValue*>(l);
  TSearchResult* ls = lf->table->search;
  if (ls->next) return in->kiv_wrer("can not make this joint\n");
  KivString const& thisTable = table->search->table;
  int found = -1;
  for (int k = 0; k < in->relationCount && found < 0; ++k) {
    TRelation* r = relation_at(in, k);
    if (!r) continue;
    // Both tables and both fields must agree, in either direction. A relation between the same
    // tables over other fields does not count.
    bool straight = r->firstTable == thisTable && r->firstField == fieldName && r->secondTable == ls->table &&
                    r->secondField == lf->fieldName;
    bool crossed = r->secondTable == thisTable && r->secondField == fieldName && r->firstTable == ls->table &&
                   r->firstField == lf->fieldName;
    if (straight || crossed) found = k;
  }
  // The two operands name their fields, so a missing relation can be made here and added to the
  // interpreter's list, where later joins, including those of whole tables, can find it.
  if (found < 0) {
    auto* r = new TRelation{thisTable, fieldName, ls->table, lf->fieldName, KivString("")};
    found = append_relation(in, r);
    if (found < 0) return nullptr;
  }
  return new DBTableValue(new TSearchResult(table->search->make_copy(), found, ls->table, ls->fields), VF_DEFAULT);
}

KivString DBTableFieldValue::asString(char const*, char const*) {
  KivString text = table->search->table;
  text += ".";
  text += fieldName;
  return text;
}

void DBTableFieldValue::print() {
  // As for a whole table, an open query is run again first so that the column shows current rows.
  if (table->query && !table->reopen()) {
    kiv_wrer("Error reopening table\n");
    return;
  }
  Value* column = asArrayValue(Current_Interpreter, 0);
  if (!column) return;
  column->incRef();
  column->print();
  column->release();
}

// Builds the column from the shared query and passes it through the given conversion; a null
// `convert` returns the column as built. The result carries no added reference.
Value* DBTableFieldValue::convertedColumn(Interpreter* in, Value* (Value::*convert)(Interpreter*)) {
  in = interp(in);
  if (firstRow(in) < 0) return nullptr;
  Value* column = get_column(table->query, fieldName, in);
  if (!column) return nullptr;
  if (!convert) return column;
  // Holds the column during the conversion, which may return the column itself or a new value.
  column->incRef();
  Value* r = (column->*convert)(in);
  if (r == column) {
    // Lowers the count without release, since release would free the very object being returned
    // when its last hold goes.
    --column->refcount;  // handed on as made
    return r;
  }
  column->release();
  return r;
}

Value* DBTableFieldValue::asRarrayValue(Interpreter* in) { return convertedColumn(in, &Value::asRarrayValue); }

Value* DBTableFieldValue::asIarrayValue(Interpreter* in) { return convertedColumn(in, &Value::asIarrayValue); }

Value* DBTableFieldValue::asSarrayValue(Interpreter* in) { return convertedColumn(in, &Value::asSarrayValue); }

Value* DBTableFieldValue::asCollectionValue(Interpreter* in) {
  in = interp(in);
  int n = firstRow(in);
  if (n < 0) return nullptr;
  auto* c = new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
  for (int k = 0; k < n; ++k) {
    table->query->get_at(k);
    // The field is looked up again after each move of the query, so the cell read belongs to the
    // row just reached.
    TField* f = table->query->field_by_name(fieldName);
    if (!f) {
      // As in the table's At, the collection has no reference yet and is deleted directly.
      delete c;
      return in->kiv_wrer("Field not found\n");
    }
    if (!insertInto(c, cell_value(f, in), nullptr)) {
      delete c;  // a refused cell fails the column
      return nullptr;
    }
  }
  return c;
}

Value* DBTableFieldValue::asArrayValue(Interpreter* in, VType) {
  in = interp(in);
  if (firstRow(in) < 0) return nullptr;
  // Tested here so that an unknown field gets its own message before the column is built. The
  // wanted element type is ignored: the column's type follows the field.
  if (!table->query->field_by_name(fieldName)) return in->kiv_wrer("Field not found\n");
  return convertedColumn(in, nullptr);
}

Value* DBTableFieldValue::asTableValue(Interpreter* in) {
  in = interp(in);
  int n = firstRow(in);
  if (n < 0) return nullptr;
  TField* f = table->query->field_by_name(fieldName);
  if (!f) return in->kiv_wrer("Field not found\n");
  // Type and name are taken before the loop, so a result without rows still gives a table with one
  // empty column of the right type and name.
  Value* column = tableColumn(f->type)->incRef();
  KivString name = f->name;
  for (int k = 0; k < n; ++k) {
    table->query->get_at(k);
    if (!insertInto(column, cell_value(table->query->field_by_name(fieldName), in), nullptr)) {
      column->release();  // a refused cell fails the column
      return nullptr;
    }
  }
  return tableOf(&column, &name, 1);
}

// ---- delete ---------------------------------------------------------------

void deleteDBTable(Interpreter* in, Value* v) {
  auto* t = static_cast<DBTableValue*>(v);
  // The same limits as for an update apply: one table, whose name passes the check before it is
  // written into the statement.
  if (t->search->next) {
    in->kiv_wrer("Table is a join result. Cannot delete\n");
    return;
  }
  if (!isSqlName(t->search->table.c_str(), false)) {
    in->kiv_wrer(INVALID_SQL_NAME_TEXT, t->search->table.c_str());
    return;
  }
  TQuery* q = newDefaultQuery(in);
  if (!q) return;
  q->set_sql(t->search->get_as_delete_sql());
  if (!q->exec_sql()) in->kiv_wrer("SQL error: %s\n", q->last_error().c_str());
  delete q;
}
