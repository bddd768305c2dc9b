#include "db/oracle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "db/databasevalues.h"
#include "db/db_func.h"
#include "db/db_int_o.h"
#include "foundation/kivio.h"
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

const int ORACLE_ERROR_SIZE = 512;
const uint32_t TRANSACTION_TIMEOUT = 60;

// The link slot of oracle.LongLength in its folder, or -1.
int LongLength3ID = -1;
OracleCursorClassValue* OracleCursorClass = nullptr;

Value* voidOf(Interpreter* in) { return in ? in->voidValue : nullptr; }

OracleCursorInstance* methodCursor(Interpreter* in) {
  KivStack<Value*>* stack = objectStackOf(in);
  if (!stack || stack->count == 0) return nullptr;
  return dynamic_cast<OracleCursorInstance*>(stack->items[stack->count - 1]);
}

void methodOf(UserClassValue* cls, char const* name, NamedHandler handler, char const* templ) {
  cls->addMethod(name, new BuildFunctionValue(KivString(""), handler, templ, cls->table, nullptr, VF_DEFAULT, 'f'));
}

}  // namespace

// ---- markers and column kinds -----------------------------------------------

bool oracle_placeholders(char const* sql, std::string& text, std::vector<OracleMarker>& markers) {
  text.clear();
  markers.clear();
  if (!sql) return true;
  bool backslash = false, literal = false;
  for (char const* p = sql; *p;) {
    char c = *p;
    if (c != '^' || literal) {
      if (c == '\\') backslash = !backslash;
      else {
        if (c == '\'' && !backslash) literal = !literal;
        backslash = false;
      }
      text += c;
      ++p;
      continue;
    }
    // A marker: the kind letter, then a value between double quotes; a
    // marker without its quoted value (^n) ends after the letter.
    OracleMarker m{p[1], std::string()};
    p += p[1] ? 2 : 1;
    if (*p == '"') {
      ++p;
      while (*p && *p != '"') {
        if (*p == '\\' && p[1]) {
          m.value += p[1] == '0' ? '\0' : p[1];
          p += 2;
        } else {
          m.value += *p++;
        }
      }
      if (*p == '"') ++p;
    }
    if ((int)markers.size() >= ORACLE_MAX_MARKERS) return false;
    text += ":p" + std::to_string(markers.size());
    markers.push_back(m);
  }
  return true;
}

FieldType OracleTypeToKIV(uint16_t type, uint8_t precision) {
  switch (type) {
    case 1: case 8: case 9: case 96: return ftString;
    case 2: return precision == 38 ? ftInt64 : ftReal;
    case 3: case 25: case 26: case 27: case 28: case 29: case 245: case 246: return ftInteger;
    case 4: case 7: case 21: case 22: return ftReal;
    case 12: return ftDateTime;
    case 23: return ftRaw;
    case 112: case 115: return ftClob;
    case 113: case 114: return ftBlob;
    default: return ftUnknown;
  }
}

// ---- the driver -------------------------------------------------------------

TOracleSQLdatabase::TOracleSQLdatabase(char const* alias) : TDatabase(alias) { OracleInit(); }

TOracleSQLdatabase::~TOracleSQLdatabase() {
  if (!autoCommit && connected) rollback_transaction();
  disconnect();
  freeHandles();
}

void TOracleSQLdatabase::freeHandles() {
  if (authp) OCIHandleFree(authp, OCI_HTYPE_SESSION);
  if (srvhp) OCIHandleFree(srvhp, OCI_HTYPE_SERVER);
  if (svchp) OCIHandleFree(svchp, OCI_HTYPE_SVCCTX);
  authp = srvhp = svchp = nullptr;
}

int TOracleSQLdatabase::checkerr(OCIHandle* error, int status) {
  if (status != OCI_ERROR) return 0;
  char buffer[ORACLE_ERROR_SIZE] = {};
  int32_t code = 0;
  OCIErrorGet(error, 1, &code, buffer, sizeof buffer);
  errorText = KivString(buffer);
  return 1;
}

int TOracleSQLdatabase::failWith(int status) {
  checkerr(oracleError, status);
  kiv_wrer("%s", errorText.c_str());
  return 0;
}

int TOracleSQLdatabase::connect(char const* server, char const*, char const* user, char const* password) {
  freeHandles();
  OCIHandleAlloc(oracleEnv, &srvhp, OCI_HTYPE_SERVER);
  OCIServerAttach(srvhp, oracleError, server ? server : "", server ? (int32_t)std::strlen(server) : 0,
                  OCI_DEFAULT);
  OCIHandleAlloc(oracleEnv, &svchp, OCI_HTYPE_SVCCTX);
  OCIAttrSet(svchp, OCI_HTYPE_SVCCTX, srvhp, 0, OCI_ATTR_SERVER, oracleError);
  OCIHandleAlloc(oracleEnv, &authp, OCI_HTYPE_SESSION);
  OCIAttrSet(authp, OCI_HTYPE_SESSION, user, user ? (uint32_t)std::strlen(user) : 0, OCI_ATTR_USERNAME,
             oracleError);
  OCIAttrSet(authp, OCI_HTYPE_SESSION, password, password ? (uint32_t)std::strlen(password) : 0,
             OCI_ATTR_PASSWORD, oracleError);
  int status = OCISessionBegin(svchp, oracleError, authp, OCI_CRED_RDBMS, OCI_DEFAULT);
  if (checkerr(oracleError, status)) {
    connected = false;
    kiv_wrer("%s", errorText.c_str());
    return 0;
  }
  OCIAttrSet(svchp, OCI_HTYPE_SVCCTX, authp, 0, OCI_ATTR_SESSION, oracleError);
  connected = true;
  return 1;
}

void TOracleSQLdatabase::disconnect() {
  if (!connected) return;
  if (OCISessionEnd(svchp, oracleError, authp, OCI_DEFAULT) != OCI_SUCCESS) std::printf("FAILED: OCISessionEnd()\n");
  if (OCIServerDetach(srvhp, oracleError, OCI_DEFAULT) != OCI_SUCCESS) std::printf("FAILED: OCIServerDetach()\n");
  freeHandles();
  connected = false;
}

int TOracleSQLdatabase::exec_query(KivString const& sql) {
  if (!connected) return 0;
  std::string text;
  std::vector<OracleMarker> markers;
  if (!oracle_placeholders(sql.c_str(), text, markers)) {
    errorText = KivString("too many parameters in one statement");
    return 0;
  }
  OCIHandle* stmt = nullptr;
  if (OCIHandleAlloc(oracleEnv, &stmt, OCI_HTYPE_STMT) != OCI_SUCCESS) {
    std::printf("FAILED: alloc statement handle\n");
    return 0;
  }
  int status = OCIStmtPrepare(stmt, oracleError, text.c_str(), (uint32_t)text.size(), OCI_NTV_SYNTAX, OCI_DEFAULT);
  if (status == OCI_SUCCESS)
    status = OCIStmtExecute(svchp, stmt, oracleError, 1, 0, OCI_DEFAULT);
  if (status == OCI_SUCCESS && autoCommit) status = OCITransCommit(svchp, oracleError, OCI_DEFAULT);
  OCIHandleFree(stmt, OCI_HTYPE_STMT);
  if (status != OCI_SUCCESS) {
    checkerr(oracleError, status);
    return 0;
  }
  return 1;
}

int TOracleSQLdatabase::start_transaction() {
  int status = OCITransStart(svchp, oracleError, TRANSACTION_TIMEOUT, OCI_TRANS_NEW);
  return status == OCI_ERROR ? failWith(status) : 1;
}

int TOracleSQLdatabase::commit_transaction() {
  int status = OCITransCommit(svchp, oracleError, OCI_DEFAULT);
  return status == OCI_ERROR ? failWith(status) : 1;
}

int TOracleSQLdatabase::rollback_transaction() {
  int status = OCITransRollback(svchp, oracleError, OCI_DEFAULT);
  return status == OCI_ERROR ? failWith(status) : 1;
}

void TOracleSQLdatabase::doCancel() {
  if (fetching) {
    cancelRequested = 1;
    return;
  }
  int status = OCIBreak(svchp, oracleError);
  if (status != OCI_SUCCESS) failWith(status);
}

KivString TOracleSQLdatabase::driver_name() { return KivString("ORACLE"); }

int make_OracleSQLconnection(Interpreter* in, char const* alias, char const* server, char const* user,
                             char const* password) {
  free_database_alias(in, KivString(alias));
  if (!database_list_has_room(in)) return 0;
  auto* db = new TOracleSQLdatabase(alias);
  if (!db->connect(server, "", user, password)) {
    delete db;
    return 0;
  }
  add_database_to_list(in, db);
  return 1;
}

// ---- the class Cursor ---------------------------------------------------------

OracleCursorClassValue::OracleCursorClassValue(char const* n, UserClassValue* parentClass)
    : UserClassValue(KivString(n), parentClass, nullptr, 0, VF_DEFAULT) {
  members = false;
  plural = false;
  if (parentClass) return;
  methodOf(this, n, NAMED_HANDLER(fOracleCursor), "s_sql [D_db]");
  methodOf(this, "Next", NAMED_HANDLER(fOracleCursorNext), "");
  methodOf(this, "Prev", NAMED_HANDLER(fOracleCursorPrev), "");
  methodOf(this, "First", NAMED_HANDLER(fOracleCursorFirst), "");
  methodOf(this, "Last", NAMED_HANDLER(fOracleCursorLast), "");
  methodOf(this, "CurrentPosition", NAMED_HANDLER(fOracleCursorCurrentPos), "");
}

Value* OracleCursorClassValue::makeInstance(Interpreter*, VType, RWStyle) { return new OracleCursorInstance(this); }

UserClassValue* OracleCursorClassValue::make_new_subclass(char const* n, ClassValue**) {
  return new OracleCursorClassValue(n, this);
}

OracleCursorInstance::OracleCursorInstance(OracleCursorClassValue* c) : ClassInstanceValue(c, VF_DEFAULT) {}

OracleCursorInstance::~OracleCursorInstance() {
  if (stmt) OCIHandleFree(stmt, OCI_HTYPE_STMT);
}

Value* fOracleCursor(int argc, Value** argv, Interpreter* in) {
  OracleCursorInstance* cursor = methodCursor(in);
  KivString sql;
  Value* second = nullptr;
  if (!cursor || !gefuar(0, argv, argc, in, "s_", &sql, &second)) return wrarer("");
  Value* db = second ? second->getValue(in) : nullptr;
  if (!db || db->type != 'D') db = get_current_db(in);
  if (!db) return nullptr;
  TDatabase* driver = static_cast<DatabaseValue*>(db)->database;
  if (!driver || !(driver->driver_name() == "ORACLE")) return in->kiv_wrer("No current Oracle connectio\n");
  int32_t longLength = 0;
  if (!oracleLongLength(in, &longLength)) return nullptr;
  // An Oracle driver is listed only once connected, which needs a server
  // this build cannot reach.
  return in->kiv_wrer("%s\n", ORA_NO_SERVER_TEXT);
}

namespace {

Value* cursorFetch(Interpreter* in, uint16_t orientation) {
  OracleCursorInstance* cursor = methodCursor(in);
  if (!cursor || !cursor->stmt || !cursor->db) return in->kiv_wrer("error in fetch\n");
  int status = OCIStmtFetch2(cursor->stmt, oracleError, 1, orientation, 0, OCI_DEFAULT);
  if (status == OCI_NO_DATA) return new NULLValue(0, VF_DEFAULT);
  cursor->db->checkerr(oracleError, status);
  in->kiv_wrer("%s", cursor->db->last_error().c_str());
  return in->kiv_wrer("error in fetch\n");
}

}  // namespace

Value* fOracleCursorNext(int, Value**, Interpreter* in) { return cursorFetch(in, OCI_FETCH_NEXT); }
Value* fOracleCursorPrev(int, Value**, Interpreter* in) { return cursorFetch(in, OCI_FETCH_PRIOR); }
Value* fOracleCursorFirst(int, Value**, Interpreter* in) { return cursorFetch(in, OCI_FETCH_FIRST); }
Value* fOracleCursorLast(int, Value**, Interpreter* in) { return cursorFetch(in, OCI_FETCH_LAST); }

Value* fOracleCursorCurrentPos(int, Value**, Interpreter* in) {
  OracleCursorInstance* cursor = methodCursor(in);
  int32_t position = 0;
  if (cursor && cursor->stmt)
    OCIAttrGet(cursor->stmt, OCI_HTYPE_STMT, &position, nullptr, OCI_ATTR_CURRENT_POSITION, oracleError);
  return new IntValue(position, VF_DEFAULT);
}

Value* fGetLongLength(int, Value**, Interpreter* in) {
  IndexedKivObjects* registry = in && in->shell ? in->shell->rootList : nullptr;
  KivObjectValue* v = registry ? registry->existObject("oracle.LongLength", true) : nullptr;
  Value* value = v ? v->getValue(in) : nullptr;
  int32_t n = value && value->type == 'i' ? int32Of(value) : ORACLE_DEFAULT_LONG_LENGTH;
  return new IntValue(n, VF_DEFAULT);
}

int oracleLongLength(Interpreter* in, int32_t* length) {
  Value* n = fGetLongLength(0, nullptr, in);
  *length = int32Of(n);
  releaseTemp(n);
  if (*length >= 1 && *length <= ORACLE_MAX_LONG_LENGTH) return 1;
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
  KivString alias = variable->name;
  if (!make_OracleSQLconnection(in, alias.c_str(), server.c_str(), user.c_str(), password.c_str()))
    return FalseLogicalValue;
  return connectVariable(in, variable, found_database(in, alias));
}

int InitOracleModule(KIVShell* shell) {
  shell->rootList->add_define(KivString("_ORACLE_"), KivString("1"));
  if (shell->moduleNames.length()) shell->moduleNames += ",";
  shell->moduleNames += "_ORACLE_";
  OracleInit();
  auto* connect = new BuildFunctionValue(KivString("ConnectOracle"), NAMED_HANDLER(fOracleConnect),
                                         "_dbvar s_ServerName s_User s_Pass", shell->classes, nullptr, VF_DEFAULT,
                                         'f');
  // The first argument is the variable itself, whose name becomes the alias.
  connect->flags |= FN_RAW_ARGS;
  shell->rootList->Insert(connect);
  auto* folder = new FolderValue("oracle", shell->rootFolder, true);
  shell->rootList->Insert(folder);
  folder->flags = VF_LIST_MARK;
  auto* longLength = new GlobalVariableValue("LongLength", new IntValue(ORACLE_DEFAULT_LONG_LENGTH, VF_DEFAULT),
                                             VF_DEFAULT);
  folder->objects->Insert(longLength);
  LongLength3ID = folder->objects->storeLink(longLength);
  OracleCursorClass = new OracleCursorClassValue("Cursor", nullptr);
  folder->objects->Insert(OracleCursorClass);
  return 1;
}
