/*
 * Keeps an interpreter's array of open databases and wraps a database in a counted script value.
 * The array is packed: entries fill the slots below databaseCount, and removal closes the gap.
 * Lookups go by alias, while the lifetime of a database follows its use count and its bound
 * datasets. Indexing a value by a table name builds a search on that table, and remote commands go
 * through fExecSQL.
 */
#include "db/databasevalues.h"

#include "db/db_func.h"
#include "db/db_int.h"
#include "db/dbtablevalues.h"
#include "interpreter/interpreter.h"
#include "arrays/stringvalues.h"

char const* const LOST_ALIAS = "???";

TDatabase* found_database(Interpreter* in, KivString const& alias) {
  if (!in) return nullptr;
  for (int i = 0; i < in->databaseCount; ++i)
    if (in->databases[i] && in->databases[i]->alias == alias) return in->databases[i];
  return nullptr;
}

void remove_database_from_list(Interpreter* in, TDatabase* database) {
  if (!in || !database) return;
  for (int i = 0; i < in->databaseCount; ++i) {
    if (in->databases[i] != database) continue;
    // Shifting keeps the order, which matters because found_database returns the first match:
    // removing B from A, B, C leaves A, C and a null in the third slot.
    for (int j = i + 1; j < in->databaseCount; ++j) in->databases[j - 1] = in->databases[j];
    in->databases[--in->databaseCount] = nullptr;
    return;
  }
}

void free_database_alias(Interpreter* in, KivString const& alias) {
  if (!in) return;
  for (int i = 0; i < in->databaseCount; ++i)
    if (in->databases[i] && in->databases[i]->alias == alias) in->databases[i]->alias = LOST_ALIAS;
}

bool database_list_has_room(Interpreter* in) {
  return in && in->databaseCount < Interpreter::MAX_DATABASES;
}

bool add_database_to_list(Interpreter* in, TDatabase* database) {
  if (!database || !database_list_has_room(in)) return false;
  in->databases[in->databaseCount++] = database;
  return true;
}

DatabaseValue::DatabaseValue(TDatabase* db, unsigned int flags) : Value('D', flags), database(db) {
  if (db) ++db->useCount;
}

DatabaseValue::~DatabaseValue() {
  if (!database) return;
  // The database goes only when neither values nor datasets use it; otherwise it lives on under
  // the lost alias.
  if (--database->useCount <= 0 && database->boundDatasets <= 0) delete database;
  else database->alias = LOST_ALIAS;
}

KivString DatabaseValue::asString(char const*, char const*) {
  if (!database) return KivString("");
  KivString text("\"");
  text += database->alias;
  text += "\" ";
  text += database->driver_name();
  text += database->connected ? " connected" : " disconnected";
  return text;
}

DatabaseValue* get_current_db(Interpreter* in) {
  in = in ? in : Current_Interpreter;
  Value* current = in ? in->currentObjects['D'] : nullptr;
  Value* value = current ? current->getValue(in) : nullptr;
  if (value && value->type == 'D') return static_cast<DatabaseValue*>(value);
  if (in) in->kiv_wrer("Not connected to SQL\n");
  else kiv_wrer("Not connected to SQL\n");
  return nullptr;
}

Value* DatabaseValue::At(Value* index, Interpreter* in) {
  in = in ? in : Current_Interpreter;
  Value* v = index ? index->getValue(in) : nullptr;
  if (!v || v->type != 's') return in ? in->kiv_wrer("Invalid index type for database\n") : nullptr;
  KivString table = v->asString(nullptr, nullptr);
  if (!isSqlName(table.c_str(), false)) return in->kiv_wrer(INVALID_SQL_NAME_TEXT, table.c_str());
  return (new DBTableValue(new TSearchResult(table, KivString("")), VF_DEFAULT))->incRef();
}

int DatabaseValue::runRemoteCommand(char* command) {
  Interpreter* in = Current_Interpreter;
  auto* text = new StringValue(command ? command : "", VF_DEFAULT);
  // Holds the argument across the call, so that a temporary reference taken and dropped by
  // fExecSQL cannot free it.
  text->incRef();
  Value* args[1] = {text};
  Value* r = fExecSQL(1, args, in);
  text->release();
  // Noted before the next step, which may free r.
  bool given = r != nullptr;
  // A result with count 0 has no owner; taking and releasing one reference disposes of it.
  if (r && r->refcount == 0) r->incRef(), r->release();
  return given ? 1 : 0;
}
