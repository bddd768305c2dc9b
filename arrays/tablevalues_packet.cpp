// The table's packet body: type, subtype, the columns (name, then the
// column's whole packet) and the 0-based column numbers of its indexes.
#include <cstring>

#include "arrays/tablevalues.h"
#include "db/databasevalues.h"
#include "db/db_int.h"
#include "db/dbtablevalues.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/packets.h"

namespace {

BaseArrayValue* arrayOfValue(Value* v) { return v ? dynamic_cast<BaseArrayValue*>(v) : nullptr; }

// Each column record holds at least its name's NUL, the attribute flag and
// a class id and subtype.
const int MIN_COLUMN_RECORD = 6;

}  // namespace

int TableValue::get_packet_size() {
  if (!recalculating) do_recalc();
  int size = 12;
  for (int k = 0; k < store->count; ++k)
    size += (int)strlen(store->KeyAt(k)) + 1 + value_packet_size(store->getAt(k));
  return size + 4 * (indexes ? indexes->count : 0);
}

void TableValue::get_as_packet(char* out) {
  if (!recalculating) do_recalc();
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE32(out + 4, (uint32_t)store->count);
  char* p = out + 8;
  for (int k = 0; k < store->count; ++k) {
    char const* name = store->KeyAt(k);
    size_t n = strlen(name) + 1;
    memcpy(p, name, n);
    p += n;
    p += write_value_packet(p, store->getAt(k));
  }
  int m = indexes ? indexes->count : 0;
  putLE32(p, (uint32_t)m);
  p += 4;
  for (int k = 0; k < m; ++k, p += 4) putLE32(p, (uint32_t)indexes->indexAt(k)->column);
}

// Columns read before a bad one stay in the table (which is then discarded).
bool TableValue::from_bin_packet(PacketReader& in) {
  in.skip(4);
  uint32_t n = in.u32();
  if (!in.ok()) return false;
  if (!in.fits(n, MIN_COLUMN_RECORD)) return in.fail();
  for (uint32_t k = 0; k < n; ++k) {
    int length = 0;
    char const* name = in.text(length);
    if (!name) return in.fail();
    KivString columnName(name);
    Value* column = value_from_packet(in, nullptr);
    if (!column) return false;
    int before = column->refcount;
    BaseArrayValue* array = column->isArray() ? dynamic_cast<BaseArrayValue*>(column) : nullptr;
    // Columns of unequal length make the packet malformed.
    bool added = array && (store->count == 0 || array->size(0, -1) == numRows()) &&
                 addColumn(array, columnName.c_str(), -1);
    dropUsed(column, before);
    if (!added) return in.fail();
  }
  uint32_t m = in.u32();
  if (!in.ok()) return false;
  if (!in.fits(m, 4)) return in.fail();
  for (uint32_t k = 0; k < m; ++k) {
    int32_t col = in.i32();
    if (!in.ok()) return false;
    if (col < 0 || col >= (int32_t)store->count) return in.fail();
    createIndex(col, 0);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Export into an SQL database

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
      BaseArrayValue* column = arrayOfValue(store->getAt(k));
      // Values go only as parameters, which the driver escapes; a null item
      // goes as SQL null.
      if (!column || column->isNull(r - 1)) {
        query.set_null_param(paramName(k));
        continue;
      }
      Value* item = column->at(r, nullptr);
      if (item && item->type == 'i')
        query.set_param(paramName(k), (int32_t)int32Of(item));
      else if (item)
        query.set_param(paramName(k), item->asString(nullptr, nullptr), false);
      releaseTemp(item);
    }
    query.set_sql(insert);
    if (!query.exec_sql()) return kiv_wrer("%s", db->last_error().c_str());
  }
  return new DBTableValue(new TSearchResult(KivString(name), KivString("")), VF_DEFAULT);
}
