/*
 * Reads the rows of an open query as script values, copying them out when a column, table, array
 * or text is asked for. A QtableValue stands for the whole result, or for one record when rowFlag
 * is set, and such views share one TQuery through useCount. That query has a single current
 * record, so a read first moves it with get_at, and value_from_field then converts the field. Text
 * output goes through asTableValue, which fills the table from makeEmptyTable by appendRowToTable.
 * Assigning to a cell sends an update statement keyed by the id of the row.
 */
#include "db/qtablevalues.h"

#include <cctype>
#include <cstring>

#include "arrays/basearrayvalues.h"
#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "arrays/tablevalues.h"
#include "db/databasevalues.h"
#include "db/db_func.h"
#include "db/db_int.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "objects/miscobjects.h"
#include "values/datevalues.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

namespace {

char const* const HINT_TEXT = "Hint: cast to table()\n";

Interpreter* interp(Interpreter* in) { return in ? in : Current_Interpreter; }

bool isInt(Value* v) { return v && v->type == 'i'; }
bool isStr(Value* v) { return v && v->type == 's'; }

// A value made here with no holder goes; one inserted is held by its owner.
bool insertInto(Value* owner, Value* item, char const* name) {
  // A null item is a conversion that failed; answering false lets callers pass the result of
  // value_from_field straight in.
  if (!item) return false;
  item->incRef();
  bool ok = owner->Insert(item, name, -1, false) != 0;
  item->release();
  return ok;
}

// The column kind of a field kind: 'i', 'r', 's' typed arrays; 'I', 'D',
// 'B' arrays of values of item type 'i', 'd', 's'.
Value* newColumn(FieldType kind) {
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

// The position of the whole word `word` (any case) outside literals, or -1.
int findWord(KivString const& text, char const* word) {
  // In "select from_x from t" the match at 7 is refused because an underscore follows it, and the
  // result is 14.
  char const* s = text.c_str();
  int n = text.length();
  int w = (int)std::strlen(word);
  char literal = 0;
  for (int i = 0; i < n; ++i) {
    char c = s[i];
    if (literal) {
      // An escaped quote must not end the literal, so the character after a backslash is skipped.
      // A doubled quote closes the literal and opens it again at once, which comes to the same.
      if (c == '\\') ++i;
      else if (c == literal) literal = 0;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      literal = c;
      continue;
    }
    if (i + w > n || strncasecmp(s + i, word, size_t(w)) != 0) continue;
    bool before = i == 0 || !(std::isalnum((unsigned char)s[i - 1]) || s[i - 1] == '_');
    bool after = i + w == n || !(std::isalnum((unsigned char)s[i + w]) || s[i + w] == '_');
    if (before && after) return i;
  }
  return -1;
}

KivString trimmed(char const* s, int n) {
  int a = 0;
  while (a < n && std::isspace((unsigned char)s[a])) ++a;
  while (n > a && std::isspace((unsigned char)s[n - 1])) --n;
  return KivString(s + a, n - a);
}

}  // namespace

// The null test comes first in each case, and the NULLValue keeps the item type of the field, so a
// null integer is still of type 'i'. A returned value has no holder yet: the caller must take a
// reference, insert it or drop it.
Value* value_from_field(TField* f, Interpreter* in) {
  if (!f) return nullptr;
  switch (f->type) {
    case ftString:
    case ftRaw:
    case ftBlob:
      if (f->isNull) return new NULLValue('s', VF_DEFAULT);
      return new StringValue(f->asString(), VF_DEFAULT);
    case ftInteger:
      if (f->isNull) return new NULLValue('i', VF_DEFAULT);
      return new IntValue(f->asInteger(), VF_DEFAULT);
    case ftInt64:
      if (f->isNull) return new NULLValue('i', VF_DEFAULT);
      // A number flagged outOfRange is never read through asInt64; integerOverflow() answers for
      // it.
      if (f->outOfRange) return integerOverflow();
      return new BigIntValue(f->asInt64(), VF_DEFAULT);
    case ftDateTime:
    case ftDate:
      if (f->isNull) return new NULLValue('d', VF_DEFAULT);
      return new DateValue(f->asDateTime(), VF_DEFAULT);
    case ftReal:
      if (f->isNull) return new NULLValue('r', VF_DEFAULT);
      return new RealValue(f->asReal(), VF_DEFAULT);
    default:
      interp(in)->kiv_wrer("Unknown field type\n");
      return nullptr;
  }
}

TField* get_field(TQuery* query, int row, KivString const& name) {
  if (!query) return nullptr;
  // Records count from 0 in get_at, so row 1 is record 0. The query stays on that record
  // afterwards.
  query->get_at(row - 1);
  return query->field_by_name(name);
}

Value* get_column(TQuery* query, KivString const& name, Interpreter* in) {
  in = interp(in);
  // The column's kind is chosen once, from the field as it stands at record 0. A query without
  // rows gives an empty column of that kind. The query must not be null here.
  query->get_at(0);
  TField* f = query->field_by_name(name);
  if (!f) return in->kiv_wrer("Invalid field name '%s'\n", name.c_str());
  Value* column = newColumn(f->type);
  int rows = query->records_count();
  for (int k = 0; k < rows; ++k) {
    query->get_at(k);
    Value* item = value_from_field(query->field_by_name(name), in);
    if (!item || !insertInto(column, item, nullptr)) {
      releaseTemp(item);
      delete column;
      return nullptr;
    }
  }
  return column;
}

// On false the collection still holds the fields that came before the failing one, so the callers
// below discard it whole.
bool process_fields(Interpreter* in, TQuery* query, CollectionValue* collection) {
  for (int k = 0; k < query->fieldCount; ++k) {
    TField* f = query->fields[k];
    if (!f) continue;
    // A field that gives no value (refused, or of no known kind) fails the
    // whole row: a row is never handed out short of a field.
    if (!insertInto(collection, value_from_field(f, in), f->name.c_str())) return false;
  }
  return true;
}

// Each view adds one to useCount and its destructor takes one away; the view that brings the count
// to zero deletes the query.
QtableValue::QtableValue(TQuery* q, unsigned int flags) : Value('Q', flags), query(q) {
  if (q) ++q->useCount;
}

// The row counts from 0 here, unlike the indexes a script gives.
QtableValue::QtableValue(TQuery* q, int r, unsigned int flags) : Value('Q', flags), query(q), row(r), rowFlag(true) {
  if (q) ++q->useCount;
}

QtableValue::~QtableValue() {
  // Loops that were left without upLevel still hold their row items, and these are let go here.
  // Each item has its own share in the query, so releasing them cannot delete it under this view.
  for (int k = 0; k < depth; ++k) releaseValue(iterItems[k]);
  if (query && --query->useCount <= 0) delete query;
}

// The copy is another view of the same query, not a copy of its rows, and it starts with no loops
// open.
Value* QtableValue::makeCopy() {
  return rowFlag ? new QtableValue(query, row, VF_DEFAULT) : new QtableValue(query, VF_DEFAULT);
}

Value* QtableValue::makeEmpty() { return makeCopy(); }

int QtableValue::size(int dim, int) {
  if (!query) return 1;
  if (dim == 0) return query->records_count();
  if (dim == 1) return query->fieldCount;
  return 1;
}

Value* QtableValue::unsupported(Interpreter* in) {
  in = interp(in);
  in->kiv_wrer("Operation not supported\n");
  return in->kiv_wrer("%s", HINT_TEXT);
}

// A whole table answers an integer with a row view, a string with a column and a range with a real
// table; a row view answers an integer or a string with one field. For t[3][1] the first step
// makes a view with row 2, and the second reads fields[0] of that record. The result carries a
// reference for the caller.
Value* QtableValue::At(Value* index, Interpreter* in) {
  in = interp(in);
  if (!query) return nullptr;
  Value* r = nullptr;
  if (isInt(index)) {
    int n = int32Of(index);
    if (rowFlag) {
      // The shared query may have been moved by another view or a loop since this row was made.
      query->get_at(row);
      if (n < 1 || n > query->fieldCount) return in->kiv_wrer("Invalid index\n");
      r = value_from_field(query->fields[n - 1], in);
    } else {
      int count = query->records_count();
      if (n < 1 || n > count) return in->kiv_wrer("index %d out of range [1:%d]\n", n, count);
      r = new QtableValue(query, n - 1, VF_DEFAULT);
    }
  } else if (isStr(index)) {
    KivString name = index->asString(nullptr, nullptr);
    if (rowFlag) {
      query->get_at(row);
      TField* f = query->field_by_name(name);
      if (!f) return in->kiv_wrer("Invalid field name\n");
      r = value_from_field(f, in);
    } else {
      r = get_column(query, name, in);
    }
  } else if (index && index->type == ':') {
    // The bounds count from 1 and both ends are included: 2:4 appends records 1, 2 and 3. A row
    // that fails drops the table, so no shortened range is returned.
    auto* range = static_cast<RangeValue*>(index);
    int a = range->from, b = range->to;
    if (!normRange(a, b, query->records_count())) return nullptr;
    TableValue* table = makeEmptyTable();
    if (!table) return nullptr;
    for (int k = a; k <= b; ++k) {
      if (!appendRowToTable(table, in, k - 1)) {
        delete table;
        return nullptr;
      }
    }
    r = table;
  } else {
    in->kiv_wrer("Invalid index type\n");
    return in->kiv_wrer("%s", HINT_TEXT);
  }
  return r ? r->incRef() : nullptr;
}

Value* QtableValue::At(int count, Value** indices, Interpreter* in) {
  if (count == 1) return At(indices[0], in);
  int r = 0;
  TField* f = nullptr;
  // On success parse_index has left the query on the wanted record, so the field can be converted
  // at once.
  if (!parse_index(count, indices, in, r, f)) return nullptr;
  Value* v = value_from_field(f, in);
  return v ? v->incRef() : nullptr;
}

// A name and a row number may come in either order, so (3, "a") and ("a", 3) find the same field;
// with two integers the row comes first. On success r keeps its 1-based value and the query stands
// on record r - 1, which setIndValue needs to read the id of the same row.
bool QtableValue::parse_index(int count, Value** idx, Interpreter* in, int& r, TField*& field) {
  in = interp(in);
  if (count != 2) {
    in->kiv_wrer("Invalid number of indexes\n");
    in->kiv_wrer("%s", HINT_TEXT);
    return false;
  }
  Value* a = idx[0];
  Value* b = idx[1];
  KivString name;
  int position = 0;
  bool byName;
  if (isInt(a) && isStr(b)) {
    r = int32Of(a), name = b->asString(nullptr, nullptr), byName = true;
  } else if (isStr(a) && isInt(b)) {
    r = int32Of(b), name = a->asString(nullptr, nullptr), byName = true;
  } else if (isInt(a) && isInt(b)) {
    r = int32Of(a), position = int32Of(b), byName = false;
  } else {
    in->kiv_wrer("Invalid types of indexes\n");
    in->kiv_wrer("%s", HINT_TEXT);
    return false;
  }
  // Without a query there are 0 rows, so any record number is refused before the query is used
  // below.
  int rows = query ? query->records_count() : 0;
  if (r < 1 || r > rows) {
    in->kiv_wrer("Record number %d is out of range %d\n", r, rows);
    return false;
  }
  query->get_at(r - 1);
  if (byName) {
    field = query->field_by_name(name);
    if (!field) {
      in->kiv_wrer("Field not found\n");
      return false;
    }
  } else {
    if (position < 1 || position > query->fieldCount) {
      in->kiv_wrer("Field number is too big\n");
      return false;
    }
    field = query->fields[position - 1];
  }
  return field != nullptr;
}

// Builds and runs an update for one cell, returning 1 on success and 0 on refusal or failure. For
// column b of "select * from t where a=1" the text is "update t set b=$updatedfield where (a=1)
// and id=$id". The records of the open query are not changed here.
int QtableValue::setIndValue(int count, Value** indices, Value* v, Interpreter* in) {
  in = interp(in);
  int r = 0;
  TField* field = nullptr;
  if (!parse_index(count, indices, in, r, field)) return 0;
  KivString fieldName = field->name;
  // Read while the query is still on the record parse_index chose; moving it first would address
  // another row.
  TField* id = query->field_by_name(KivString("id"));
  if (!id) {
    in->kiv_wrer("table has no unqiue column 'id'\n");
    return 0;
  }
  // A row known by an id no 64-bit number holds is not updated as another.
  int64_t idValue = 0;
  if (id->exactInteger(idValue) == IntText::TOO_WIDE) return integerOverflow(), 0;
  // The table part lies between the words from and where of the query.
  KivString const& sql = query->sql;
  int from = findWord(sql, "from");
  // The search starts after "from", so its result is shifted back into the full text. In "select *
  // from t where a=1", from is 9 and the rest starts at 13; "where" is at 3 there, hence at 16.
  // The table text is then the 3 characters from 13, trimmed to "t".
  int where = from < 0 ? -1 : findWord(KivString(sql.c_str() + from + 4), "where");
  if (where >= 0) where += from + 4;
  if (from < 0) {
    in->kiv_wrer("can not update this query\n");
    return 0;
  }
  int end = where >= 0 ? where : sql.length();
  KivString table = trimmed(sql.c_str() + from + 4, end - from - 4);
  if (std::strchr(table.c_str(), ',')) {
    in->kiv_wrer("can not update join query\n");
    return 0;
  }
  // Both names are pasted into the statement unquoted, so they must pass isSqlName; the new value
  // travels as a parameter.
  if (!isSqlName(table.c_str(), false) || !isSqlName(fieldName.c_str(), false)) {
    in->kiv_wrer("can not update this query\n");
    return 0;
  }
  Value* value = v ? v->getValue(in) : nullptr;
  // A separate query on the same alias, so the open one keeps its statement and records.
  TQuery update(in, query->alias);
  KivString name("updatedfield");
  if (!value) {
    in->kiv_wrer("cannot update this value type");
    return 0;
  } else if (!finiteParam(value)) {
    // Named by its field: the query would name its own parameter.
    in->kiv_wrer("%s\n", not_finite_param_text(fieldName).c_str());
    return 0;
  } else if (value->type == 'd') {
    // The setter is picked by the value's type. The big integer test must stay ahead of the plain
    // 'i' test, since both have type 'i' and int32Of yields only 32 bits.
    update.set_param(name, static_cast<DateValue*>(value)->date);
  } else if (value->type == 'i' && value->subtype == ST_BIGINT) {
    update.set_param(name, static_cast<BigIntValue*>(value)->value);
  } else if (value->type == 'i') {
    update.set_param(name, (int32_t)int32Of(value));
  } else if (value->type == 'r') {
    update.set_param(name, static_cast<RealValue*>(value)->value);
  } else if (value->type == 's') {
    update.set_param(name, value->asString(nullptr, nullptr), false);
  } else {
    in->kiv_wrer("cannot update this value type");
    return 0;
  }
  KivString text("update ");
  text += table;
  text += " set ";
  text += fieldName;
  text += "=$updatedfield where ";
  if (where >= 0) {
    // The parentheses keep the id test in force over the whole condition: in "a=1 or b=2 and id=5"
    // the "and" binds tighter, and rows with a=1 would be updated whatever their id.
    text += "(";
    text += trimmed(sql.c_str() + where + 5, sql.length() - where - 5);
    text += ") and ";
  }
  text += id->name;
  text += "=$";
  text += id->name;
  update.set_param(id->name, idValue);
  update.set_sql(text);
  return update.exec_sql() ? 1 : 0;
}

// The index counts from 0. The pointer refers to fieldNameKeep, so it holds only until the next
// call on this value or its end.
char const* QtableValue::nameAt(int index) {
  if (!query || index < 0 || index >= query->fieldCount || !query->fields[index]) return nullptr;
  fieldNameKeep = query->fields[index]->name;
  return fieldNameKeep.c_str();
}

Value* QtableValue::Name(char const*, bool, Interpreter*) {
  int n = query ? query->fieldCount : 0;
  auto* names = new SarrayValue(static_cast<KivString const*>(nullptr), 0, VF_DEFAULT);
  // A missing field gives an empty name, which keeps the positions equal to the field numbers.
  for (int k = 0; k < n; ++k)
    insertInto(names, new StringValue(query->fields[k] ? query->fields[k]->name : KivString(""), VF_DEFAULT),
               nullptr);
  return names;
}

// Opens a new loop level and returns its row item with two references, one for iterItems and one
// for the caller. An empty query opens no level.
Value* QtableValue::getFirstItem(Interpreter* in) {
  in = interp(in);
  if (depth >= MAX_DEPTH) return in->kiv_wrer("too many nested loops over one query table (at most %d)\n", MAX_DEPTH);
  if (!query || query->records_count() == 0) return nullptr;
  iterRows[depth] = 0;
  Value* item = new QtableValue(query, 0, VF_DEFAULT);
  iterItems[depth++] = item->incRef();
  return item->incRef();
}

Value* QtableValue::getNextItem(Interpreter*) {
  if (depth <= 0) return nullptr;
  int& r = iterRows[depth - 1];
  if (++r >= query->records_count()) return nullptr;
  // The same item object serves the whole loop and only its row changes, so anyone still holding
  // it sees it move to the next record. At the end the level stays open until upLevel.
  auto* item = static_cast<QtableValue*>(iterItems[depth - 1]);
  item->row = r;
  return item->incRef();
}

Value* QtableValue::getCurrentItem(Interpreter*) {
  return depth > 0 && iterItems[depth - 1] ? iterItems[depth - 1]->incRef() : nullptr;
}

// Closes the innermost loop, after which getNextItem continues the one around it.
void QtableValue::upLevel() {
  if (depth <= 0) return;
  --depth;
  iterRows[depth] = 0;
  releaseValue(iterItems[depth]);
  iterItems[depth] = nullptr;
}

Value* QtableValue::ForEach(Value*, Interpreter* in) { return unsupported(in); }
Value* QtableValue::Filter(Value*, Interpreter* in) { return unsupported(in); }

KivString QtableValue::asString(char const* format, char const* second) {
  Value* table = asTableValue(Current_Interpreter);
  if (!table) return KivString("");
  // The new table has no holder; taking a reference and releasing it afterwards is what frees it.
  table->incRef();
  KivString text = table->asString(format, second);
  table->release();
  return text;
}

// The text of the rows; nothing is written when a field is refused.
int QtableValue::write(KivOut& out, char const* name, char const* format, char const* separator, bool header,
                       RWStyle style) {
  Value* table = asTableValue(Current_Interpreter);
  if (!table) return 0;
  table->incRef();
  KivString text = table->asString(format, separator);
  table->release();
  return writeText(out, name, text, header, style);
}

void QtableValue::print() {
  Value* table = asTableValue(Current_Interpreter);
  if (!table) return;
  table->incRef();
  table->print();
  table->release();
}

int QtableValue::show(char const* name, char const* format, char const* separator, bool header) {
  Value* table = asTableValue(Current_Interpreter);
  if (!table) return 0;
  table->incRef();
  // The result is kept in r because the release may free the table.
  int r = table->show(name, format, separator, header);
  table->release();
  return r;
}

TableValue* QtableValue::makeEmptyTable() {
  if (!query) return nullptr;
  auto* table = new TableValue(VF_DEFAULT);
  for (int k = 0; k < query->fieldCount; ++k) {
    TField* f = query->fields[k];
    // A missing field still gets a column, of strings and without a name, so that columns and
    // fields keep the same numbers.
    auto* column = static_cast<BaseArrayValue*>(newColumn(f ? f->type : ftString));
    column->incRef();
    table->addColumn(column, f ? f->name.c_str() : "", -1);
    column->release();
  }
  return table;
}

bool QtableValue::appendRowToTable(TableValue* table, Interpreter* in, int r) {
  if (r != -1) query->get_at(r);
  // The new row is built whole, then appended as a collection of cells.
  auto* cells = new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
  cells->incRef();
  bool ok = true;
  for (int k = 0; k < query->fieldCount && ok; ++k) {
    TField* f = query->fields[k];
    Value* item = f ? value_from_field(f, in) : nullptr;
    if (!item) {
      // A null item from these kinds means the value was refused, and the whole row fails. Other
      // kinds, and a missing field, put a null string in the cell, so the row still has one cell
      // per field.
      if (f && (f->type == ftInt64 || f->type == ftDateTime || f->type == ftDate || f->type == ftBlob)) ok = false;
      else item = new NULLValue('s', VF_DEFAULT);
    }
    if (ok) ok = insertInto(cells, item, nullptr);
  }
  if (ok) ok = table->addRow(cells, nullptr, -1);
  cells->release();
  return ok;
}

Value* QtableValue::asTableValue(Interpreter* in) {
  TableValue* table = makeEmptyTable();
  if (!table) return nullptr;
  int rows = query->records_count();
  if (rowFlag) {
    // A row view gives a table of one row. Over an empty query there is no record to read, and the
    // table keeps its columns but has no rows.
    if (rows > 0 && !appendRowToTable(table, in, row)) {
      delete table;
      return nullptr;
    }
    return table;
  }
  for (int k = 0; k < rows; ++k) {
    if (!appendRowToTable(table, in, k)) {
      delete table;
      return nullptr;
    }
  }
  return table;
}

Value* QtableValue::asCollectionValue(Interpreter* in) {
  // Only a row view becomes a collection; a whole table answers null.
  if (!rowFlag || !query) return nullptr;
  auto* c = new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
  if (query->records_count() > 0) {
    query->get_at(row);
    if (!process_fields(in, query, c)) {
      delete c;
      return nullptr;
    }
  }
  return c;
}

// A row view gives a flat array of its fields by name. A whole table gives one collection per
// record, so 3 records of 2 fields become 3 items with 2 values each.
Value* QtableValue::asArrayValue(Interpreter* in, VType) {
  if (!query) return nullptr;
  auto* array = new ArrayValue('0', VF_DEFAULT);
  int rows = query->records_count();
  if (rowFlag) {
    if (rows > 0) {
      query->get_at(row);
      if (!process_fields(in, query, array)) {
        delete array;
        return nullptr;
      }
    }
    return array;
  }
  for (int k = 0; k < rows; ++k) {
    query->get_at(k);
    auto* c = new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
    // This reference keeps c alive through a failed insertion and makes the one release below
    // right for every outcome.
    c->incRef();
    bool ok = process_fields(in, query, c) && insertInto(array, c, nullptr);
    c->release();
    if (!ok) {
      delete array;
      return nullptr;
    }
  }
  return array;
}
