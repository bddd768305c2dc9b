// The export of a table into the current SQL database: a new table made
// with one column per column, filled row by row through parameters.
#include "arrays/tablevalues.h"
#include "db/databasevalues.h"
#include "db/db_int.h"
#include "db/dbtablevalues.h"
#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "values/operators.h"

namespace {

bool identifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool identifierChar(char c) { return identifierStart(c) || (c >= '0' && c <= '9'); }

// A plain identifier; with `qualified`, also schema.table. The names are
// pasted into the statements unquoted, so nothing else passes.
bool plainSqlName(char const* name, bool qualified) {
  if (!name || !identifierStart(*name)) return false;
  bool dotSeen = false;
  for (char const* p = name + 1; *p; ++p) {
    if (*p == '.' && qualified && !dotSeen && identifierStart(p[1])) {
      dotSeen = true;
      ++p;
      continue;
    }
    if (!identifierChar(*p)) return false;
  }
  return true;
}

KivString paramName(int k) {
  KivString name("pp");
  name += itoa(k);
  return name;
}

}  // namespace

Value* TableValue::asDBTableValue(char* name, Interpreter* in) {
  DatabaseValue* current = get_current_db(in);
  if (!current || !current->database) return nullptr;
  TDatabase* db = current->database;
  if (!plainSqlName(name, true)) return kiv_wrer("invalid SQL name '%s'\n", name ? name : "");
  // Every column is checked before anything is sent: no half-made table.
  KivString create("create table ");
  create += name;
  create += " (";
  KivString columns, values;
  for (int k = 0; k < store->count; ++k) {
    char const* column = store->KeyAt(k);
    if (!plainSqlName(column, false)) return kiv_wrer("invalid SQL name '%s'\n", column ? column : "");
    VType type = store->getAt(k)->getType(1);
    KivString sqlType = db->KivTypeToSQL(type);
    if (sqlType.empty()) return kiv_wrer("can not store column '%s' to SQL table\n", column);
    if (type != 'i' && type != 's') return kiv_wrer("bad column '%s' type\n", column);
    if (k > 0) {
      create += ",";
      columns += ",";
      values += ", ";
    }
    create += " ";
    create += column;
    create += " ";
    create += sqlType;
    columns += column;
    values += "$";
    values += paramName(k);
  }
  create += ")";
  if (!db->exec_query(create)) return kiv_wrer("%s", db->last_error().c_str());
  KivString insert("insert into ");
  insert += name;
  insert += "(";
  insert += columns;
  insert += ") values (";
  insert += values;
  insert += ")";
  int rows = numRows();
  for (int r = 1; r <= rows; ++r) {
    TQuery query(db);
    for (int k = 0; k < store->count; ++k) {
      BaseArrayValue* column = baseArrayOf(store->getAt(k));
      // Values go only as parameters, which the driver escapes; a null item
      // goes as SQL null.
      if (!column || column->isNull(r - 1)) {
        query.set_null_param(paramName(k));
        continue;
      }
      Value* item = column->at(r, nullptr);
      if (isBigInt(item))
        query.set_param(paramName(k), static_cast<BigIntValue*>(item)->value);
      else if (item && item->type == 'i')
        query.set_param(paramName(k), (int32_t)int32Of(item));
      else if (item)
        query.set_param(paramName(k), item->asString(nullptr, nullptr), false);
      releaseValue(item);
    }
    query.set_sql(insert);
    if (!query.exec_sql()) return kiv_wrer("%s", db->last_error().c_str());
  }
  return new DBTableValue(new TSearchResult(KivString(name), KivString("")), VF_DEFAULT);
}
