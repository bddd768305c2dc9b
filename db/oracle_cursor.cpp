// The script side of the Oracle driver: ConnectOracle, the folder oracle
// with LongLength, and the class Cursor, a scrollable cursor that fetches
// one row per method call.
#include <cstdio>

#include "arrays/collectionvalues.h"
#include "db/databasevalues.h"
#include "db/db_func.h"
#include "db/db_int_o.h"
#include "db/oracle.h"
#include "interpreter/interpreter.h"
#include "objects/argaccess.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/variablevalues.h"

namespace {

// The link slot of oracle.LongLength in its folder, or -1.
int LongLength3ID = -1;
OracleCursorClassValue* OracleCursorClass = nullptr;

// The object a method was called on sits on top of the interpreter's object stack. An empty stack,
// or a top object of another class, gives null, so each caller tests the result before using it.
OracleCursorInstance* methodCursor(Interpreter* in) {
  KivStack<Value*>* stack = objectStackOf(in);
  if (!stack || stack->count == 0) return nullptr;
  return dynamic_cast<OracleCursorInstance*>(stack->items[stack->count - 1]);
}

// Files a built-in handler in the class under the given name; the template string describes the
// arguments the script may pass.
void methodOf(UserClassValue* cls, char const* name, NamedHandler handler, char const* templ) {
  cls->addMethod(name, new BuildFunctionValue(KivString(""), handler, templ, cls->table, nullptr, VF_DEFAULT, 'f'));
}

}  // namespace

// ---- the class Cursor ---------------------------------------------------------

OracleCursorClassValue::OracleCursorClassValue(char const* n, UserClassValue* parentClass)
    : UserClassValue(KivString(n), parentClass, nullptr, 0, VF_DEFAULT) {
  members = false;
  plural = false;
  // A derived class gets the same methods, its constructor under its own name.
  methodOf(this, n, NAMED_HANDLER(fOracleCursor), "s_sql [D_db]");
  // These five take no arguments. Their handlers find the cursor through the object stack instead.
  methodOf(this, "Next", NAMED_HANDLER(fOracleCursorNext), "");
  methodOf(this, "Prev", NAMED_HANDLER(fOracleCursorPrev), "");
  methodOf(this, "First", NAMED_HANDLER(fOracleCursorFirst), "");
  methodOf(this, "Last", NAMED_HANDLER(fOracleCursorLast), "");
  methodOf(this, "CurrentPosition", NAMED_HANDLER(fOracleCursorCurrentPos), "");
}

// The new instance has no driver and no statement yet. Those come from fOracleCursor, and until it
// has succeeded a fetch reports an error.
Value* OracleCursorClassValue::makeInstance(Interpreter*, VType, RWStyle) { return new OracleCursorInstance(this); }

// Passing this class as the parent, the constructor registers the whole method set again, with the
// constructor method named after the subclass.
UserClassValue* OracleCursorClassValue::make_new_subclass(char const* n, ClassValue**) {
  return new OracleCursorClassValue(n, this);
}

OracleCursorInstance::OracleCursorInstance(OracleCursorClassValue* c) : ClassInstanceValue(c, VF_DEFAULT) {}

OracleCursorInstance::~OracleCursorInstance() { release(); }

// A copy is the same object. The instance owns one statement handle and one query handle, and a
// second owner would free them twice.
Value* OracleCursorInstance::makeCopy() { return this; }

// Frees the statement, its bound values, buffers and locators and the
// query handle, then lets go of the driver.
void OracleCursorInstance::release() {
  // The statement goes first because it refers to the bound values and receiving buffers that are
  // freed after it.
  if (stmt) OCIHandleFree(stmt, OCI_HTYPE_STMT);
  stmt = nullptr;
  binds.clear();
  defines.clear();
  columns = 0;
  // Without a driver there is no query handle to give back, which makes a second call harmless.
  // The destructor relies on this after a failed set_database has already released everything.
  if (!db) return;
  db->release_handle(query);
  query = 0;
  TOracleSQLdatabase* driver = db;
  db = nullptr;
  // The driver is deleted here only when this was the last use and no dataset is bound to it. The
  // member was set to null before, so no pointer to a deleted driver stays behind.
  if (--driver->useCount <= 0 && driver->boundDatasets <= 0) delete driver;
}

int OracleCursorInstance::set_database(TOracleSQLdatabase* driver, char const* sql) {
  // Running the constructor method again on the same object first drops the previous query.
  release();
  db = driver;
  // Counted before anything can fail, because release() takes one off again. A count of 1 goes to
  // 2 here and returns to 1 if the query cannot be opened.
  ++driver->useCount;
  // The scrollable mode is what lets Prev, First and Last move within the result; a plain
  // execution allows only forward fetches.
  if (!db->prepare_open_query(sql, stmt, query, binds, OCI_STMT_SCROLLABLE_READONLY)) {
    release();
    return 0;
  }
  columns = db->prepare_cash(stmt, query, defines);
  // prepare_cash gives a positive number on success, and 0 or less when a column could not be set
  // up.
  if (columns > 0) return 1;
  release();
  return 0;
}

// Returns 1 with the row filled, 0 when there is no row in that direction, and -1 on an error or
// when no query is open.
int OracleCursorInstance::fetch(uint16_t orientation, CollectionValue* row) {
  if (!db || !stmt) return -1;
  return db->fetch_into(orientation, row, stmt, query, defines);
}

// Without a statement the position stays 0.
int OracleCursorInstance::currentPos() {
  int32_t position = 0;
  if (stmt) OCIAttrGet(stmt, OCI_HTYPE_STMT, &position, nullptr, OCI_ATTR_CURRENT_POSITION, oracleError);
  return position;
}

Value* fOracleCursor(int argc, Value** argv, Interpreter* in) {
  OracleCursorInstance* cursor = methodCursor(in);
  KivString sql;
  Value* second = nullptr;
  if (!cursor || !gefuar(0, argv, argc, in, "s_", &sql, &second)) return wrarer("");
  Value* db = second ? second->getValue(in) : nullptr;
  // A second argument that is missing or is not a database value falls back to the current
  // database.
  if (!db || db->type != 'D') db = get_current_db(in);
  if (!db) return nullptr;
  TDatabase* driver = static_cast<DatabaseValue*>(db)->database;
  // The cast below is valid only for an Oracle driver, so the driver's name is compared first.
  if (!driver || !(driver->driver_name() == "ORACLE")) return in->kiv_wrer("No current Oracle connectio\n");
  if (!cursor->set_database(static_cast<TOracleSQLdatabase*>(driver), sql.c_str())) return nullptr;
  return cursor;
}

namespace {

// Shared body of the four moving methods, which differ only in the orientation they pass.
Value* cursorFetch(Interpreter* in, uint16_t orientation) {
  OracleCursorInstance* cursor = methodCursor(in);
  auto* row = new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
  int r = cursor ? cursor->fetch(orientation, row) : -1;
  if (r == 1) return row;
  // A large object that fails to read can leave the row half filled, so the row is dropped whole
  // and never reaches the script.
  releaseTemp(row);
  // Running off either end is no error: the script gets NULL and can end its loop on it.
  if (r == 0) return new NULLValue(0, VF_DEFAULT);
  return in->kiv_wrer("error in fetch\n");
}

}  // namespace

Value* fOracleCursorNext(int, Value**, Interpreter* in) { return cursorFetch(in, OCI_FETCH_NEXT); }
Value* fOracleCursorPrev(int, Value**, Interpreter* in) { return cursorFetch(in, OCI_FETCH_PRIOR); }
Value* fOracleCursorFirst(int, Value**, Interpreter* in) { return cursorFetch(in, OCI_FETCH_FIRST); }
Value* fOracleCursorLast(int, Value**, Interpreter* in) { return cursorFetch(in, OCI_FETCH_LAST); }

Value* fOracleCursorCurrentPos(int, Value**, Interpreter* in) {
  OracleCursorInstance* cursor = methodCursor(in);
  return new IntValue(cursor ? cursor->currentPos() : 0, VF_DEFAULT);
}

Value* fGetLongLength(int, Value**, Interpreter* in) {
  // The variable is looked up by name at each call, so a change made by the script applies to the
  // next query opened. A missing variable or a value that is not an integer gives the default.
  IndexedKivObjects* registry = in && in->shell ? in->shell->rootList : nullptr;
  KivObjectValue* v = registry ? registry->existObject("oracle.LongLength", true) : nullptr;
  Value* value = v ? v->getValue(in) : nullptr;
  return value && value->type == 'i' ? intOrBig(int64Of(value)) : new IntValue(ORACLE_DEFAULT_LONG_LENGTH, VF_DEFAULT);
}

int oracleLongLength(Interpreter* in, int32_t* length) {
  Value* n = fGetLongLength(0, nullptr, in);
  int64_t wanted = int64Of(n);
  releaseTemp(n);
  *length = int32_t(wanted);
  // The test uses the 64-bit value, not the narrowed one. 4294967297 would narrow to 1 and look
  // valid, but is refused here. On a 0 result the caller must not use the length.
  if (wanted >= 1 && wanted <= ORACLE_MAX_LONG_LENGTH) return 1;
  in->kiv_wrer("oracle.LongLength must be from 1 to 65535\n");
  return 0;
}

// ---- module ---------------------------------------------------------------

Value* fOracleConnect(int argc, Value** argv, Interpreter* in) {
  Value* var = nullptr;
  KivString server, user, password;
  if (!gefuar(0, argv, argc, in, "@sss", &var, &server, &user, &password) || !var->isKivObject())
    return in->kiv_wrer("Invalid params for ConnectOracle\n");
  auto* variable = static_cast<KivObjectValue*>(var);
  // The variable's name serves as the connection's alias: the connection is made under it and then
  // found by it, to be tied to the same variable.
  KivString alias = variable->name;
  if (!make_OracleSQLconnection(in, alias.c_str(), server.c_str(), user.c_str(), password.c_str()))
    return FalseLogicalValue;
  return connectVariable(in, variable, found_database(in, alias));
}

int InitOracleModule(KIVShell* shell) {
  shell->rootList->add_define(KivString("_ORACLE_"), KivString("1"));
  // Module names form one comma-separated list, so the comma is added only when a name is already
  // there.
  if (shell->moduleNames.length()) shell->moduleNames += ",";
  shell->moduleNames += "_ORACLE_";
  OracleInit();
  auto* connect = new BuildFunctionValue(KivString("ConnectOracle"), NAMED_HANDLER(fOracleConnect),
                                         "_dbvar s_ServerName s_User s_Pass", shell->classes, nullptr, VF_DEFAULT,
                                         'f');
  // The first argument is the variable itself, whose name becomes the alias.
  connect->flags |= VF_RAW_ARGS;
  shell->rootList->Insert(connect);
  auto* folder = new FolderValue("oracle", shell->rootFolder, true);
  shell->rootList->Insert(folder);
  folder->flags = VF_LIST_MARK;
  // Scripts set this variable to choose the buffer size for string and raw columns;
  // oracleLongLength checks its range when a query is prepared.
  auto* longLength = new GlobalVariableValue("LongLength", new IntValue(ORACLE_DEFAULT_LONG_LENGTH, VF_DEFAULT),
                                             VF_DEFAULT);
  folder->objects->Insert(longLength);
  LongLength3ID = folder->objects->storeLink(longLength);
  // Given no parent, this is the base class; scripts reach it through the folder oracle.
  OracleCursorClass = new OracleCursorClassValue("Cursor", nullptr);
  folder->objects->Insert(OracleCursorClass);
  return 1;
}
