// The database script functions: the class database and its transaction
// methods, dbtable, ReopenTable, ExecSql, Find over database tables, the
// handlers no script name reaches, and the routines they share.
#ifndef KIV_DB_DB_FUNC_H
#define KIV_DB_DB_FUNC_H

#include "foundation/kivstring.h"

class CollectionValue;
class Interpreter;
class KivObjectValue;
class TDatabase;
class TQuery;
class Value;

// Longest table or field name a relation part may have (with its end).
const int RELATION_NAME_SIZE = 100;

// Wraps a connected database in a database value stored in `variable`,
// which becomes the default database; the true value.
Value* connectVariable(Interpreter* in, KivObjectValue* variable, TDatabase* database);

// Binds the interpreter's substitution records of `text` to `query`: a
// reference inside quotes becomes its value's text escaped for a literal,
// any other one the parameter $pp<i>. Always empties the records.
bool Process_Params(Interpreter* in, TQuery* query, KivString const& text);
// True for a text that returns rows (SELECT, SHOW, DESCRIBE after blanks).
bool isSelectQuery(char const* text);
// True for a name usable as an SQL identifier: a letter or '_', then
// letters, digits and '_', parts joined by '.'; with `star`, a part may be
// "*". Callers write INVALID_SQL_NAME_TEXT for one that is not.
bool isSqlName(char const* name, bool star);
// Every comma-separated name of a field list (blanks around them allowed).
bool isSqlFieldList(char const* list);
extern char const* const INVALID_SQL_NAME_TEXT;  // "invalid SQL name '%s'\n"

// Drops the interpreter's substitution records (their values released).
void dropSubsts(Interpreter* in);
// False for a real value that is not finite, which no SQL statement takes.
bool finiteParam(Value* v);

Value* fDatabase(int argc, Value** argv, Interpreter* in);
Value* fDatabaseStartTrans(int argc, Value** argv, Interpreter* in);
Value* fDatabaseCommitTrans(int argc, Value** argv, Interpreter* in);
Value* fDatabaseRollbackTrans(int argc, Value** argv, Interpreter* in);
Value* fDatabaseSetAutoCommit(int argc, Value** argv, Interpreter* in);
Value* fDBtable(int argc, Value** argv, Interpreter* in);
Value* fDBtable_ts(int argc, Value** argv, Interpreter* in);
Value* fReopenTable(int argc, Value** argv, Interpreter* in);
Value* fExecSQL(int argc, Value** argv, Interpreter* in);
Value* fSlideSearch(int argc, Value** argv, Interpreter* in);

// Handlers without script name.
Value* fInterface(int argc, Value** argv, Interpreter* in);
Value* fBankDays(int argc, Value** argv, Interpreter* in);
Value* fKnowRelation(int argc, Value** argv, Interpreter* in);
Value* fRunProc(int argc, Value** argv, Interpreter* in);
bool SplitTableField(char const* text, char* table, char* field);
CollectionValue* add_error(CollectionValue* result, char const* message);

// The shell command `make link left right` with two table fields: appends
// the relation between them.
Value* cmdMakeLink_db(int argc, Value** argv, Interpreter* in);

#endif
