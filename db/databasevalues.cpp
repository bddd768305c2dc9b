#include "db/databasevalues.h"

#include "db/db_int.h"
#include "interpreter/interpreter.h"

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
