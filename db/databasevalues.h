// The script value of an open database (type 'D'), the interpreter's list
// of open databases and the default database.
#ifndef KIV_DB_DATABASEVALUES_H
#define KIV_DB_DATABASEVALUES_H

#include "foundation/kivstring.h"
#include "values/values.h"

class Interpreter;
class TDatabase;

// The alias a database takes when the value that named it goes while
// datasets still use it, or when a new connection takes its name.
extern char const* const LOST_ALIAS;  // "???"

// The first listed database whose alias equals `alias` exactly; null when
// none (or without an interpreter).
TDatabase* found_database(Interpreter* in, KivString const& alias);
// Takes the database out of the list, closing the gap; nothing when it is
// not listed.
void remove_database_from_list(Interpreter* in, TDatabase* database);
// What a connection function does before and after connecting: gives
// every database listed under `alias` the alias "???"; tells whether the
// list has room; appends a connected database (false when full).
void free_database_alias(Interpreter* in, KivString const& alias);
bool database_list_has_room(Interpreter* in);
bool add_database_to_list(Interpreter* in, TDatabase* database);

// One open database, held through the database's use count. Copies of
// the value share it.
class DatabaseValue : public Value {
 public:
  TDatabase* database;

  explicit DatabaseValue(TDatabase* database, unsigned int flags = VF_DEFAULT);
  ~DatabaseValue() override;

  Value* makeCopy() override { return this; }
  Value* makeEmpty() override { return this; }
  // A table name gives a database table over it (no query yet); its
  // queries run on the default database.
  Value* At(Value* index, Interpreter* in) override;
  using Value::At;
  // Runs the text through ExecSql alone; nonzero when that gave a value.
  int runRemoteCommand(char* command) override;
  // The alias in double quotes, the driver's name and "connected" or
  // "disconnected".
  KivString asString(char const* format, char const* second) override;
};

// The value of the default database (the current object of the class
// database); null after "Not connected to SQL\n" when there is none.
DatabaseValue* get_current_db(Interpreter* in);

#endif
