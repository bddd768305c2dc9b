/*
 * Implements the Oracle driver's connection, statement execution and transactions on top of OCI
 * calls. A statement passes through oracle_placeholders, which takes the marked values out of the
 * text, then do_query_stuff, which converts and binds them, and exec_query, which runs it and
 * commits in autocommit mode. These steps share the server, service and session handles that
 * connect sets up, so connect must succeed first. Failures reach the caller as 0, with the
 * server's message kept in errorText by checkerr.
 */
#include "db/oracle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "db/databasevalues.h"
#include "db/db_cash.h"
#include "db/db_int_o.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"

namespace {

const int ORACLE_ERROR_SIZE = 512;
const uint32_t TRANSACTION_TIMEOUT = 60;

}  // namespace

char const* const ORACLE_TOO_MANY_MARKERS_TEXT = "too many parameters (at most 200)";
char const* const ORACLE_TOO_MANY_COLUMNS_TEXT = "too many columns (at most 300)";

// ---- markers and column kinds -----------------------------------------------

bool oracle_placeholders(char const* sql, std::string& text, std::vector<OracleMarker>& markers) {
  // With ^ as the mark, a=^i"5" and b='^x' becomes a=:p0 and b='^x', with one marker of kind i and
  // value 5.
  text.clear();
  markers.clear();
  if (!sql) return true;
  bool backslash = false, literal = false;
  for (char const* p = sql; *p;) {
    char c = *p;
    if (c != SQL_MARK || literal) {
      if (c == '\\') backslash = !backslash;
      else {
        // A doubled apostrophe inside a literal closes and at once reopens it, so the state after
        // it is right.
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
    // A mark that ends the text has no kind letter; stepping by 1 then leaves p on the closing
    // zero and not past it.
    p += p[1] ? 2 : 1;
    if (*p == '"') {
      ++p;
      while (*p && *p != '"') {
        if (*p == '\\' && p[1]) {
          // Backslash and 0 give a zero byte; any other escaped character stands for itself, so a
          // value can contain a double quote.
          m.value += p[1] == '0' ? '\0' : p[1];
          p += 2;
        } else {
          m.value += *p++;
        }
      }
      if (*p == '"') ++p;
    }
    // The limit is also the size of OracleBinds::values, which do_query_stuff indexes by marker
    // number. On false, text and markers hold only the part read so far.
    if ((int)markers.size() >= ORACLE_MAX_MARKERS) return false;
    text += ":p" + std::to_string(markers.size());
    markers.push_back(m);
  }
  return true;
}

FieldType OracleTypeToKIV(uint16_t type, uint8_t precision) {
  switch (type) {
    case 1: case 8: case 9: case 96: return ftString;
    // Only precision 38 selects the integer type; a column of precision 10, for instance, is read
    // as a real.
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

void oracle_date_bytes(Tdatetime const& date, unsigned char* out) {
  // Going through 16 bits keeps the sign: 2024 is 0x07E8 and is stored as E8 07, while -1 is
  // stored as FF FF and oracle_date_of reads it back as -1.
  auto year = uint16_t(int16_t(date.year));
  out[0] = uint8_t(year & 0xff);
  out[1] = uint8_t(year >> 8);
  out[2] = date.month;
  out[3] = date.day;
  out[4] = date.hour;
  out[5] = date.minute;
  out[6] = date.second;
}

Tdatetime oracle_date_of(unsigned char const* b) {
  Tdatetime d{};
  d.year = int16_t(uint16_t(b[0] | (b[1] << 8)));
  d.month = b[2];
  d.day = b[3];
  d.hour = b[4];
  d.minute = b[5];
  d.second = b[6];
  return d;
}

void OracleBinds::clear() {
  // Swapping with an empty string gives the memory back, which clear() on the string need not do.
  for (int k = 0; k < count; ++k) std::string().swap(values[k]);
  count = 0;
}

// ---- the driver -------------------------------------------------------------

TOracleSQLdatabase::TOracleSQLdatabase(char const* alias) : TDatabase(alias), interpreter(Current_Interpreter) {
  OracleInit();
}

TOracleSQLdatabase::~TOracleSQLdatabase() {
  // Rolling back needs the live session, so it comes before disconnect. The separate freeHandles
  // covers a failed connect, after which disconnect returns at once.
  if (!autoCommit && connected) rollback_transaction();
  disconnect();
  freeHandles();
  for (int h = 1; h < ORACLE_MAX_HANDLES; ++h) release_handle(h);
}

void TOracleSQLdatabase::freeHandles() {
  if (authp) OCIHandleFree(authp, OCI_HTYPE_SESSION);
  if (srvhp) OCIHandleFree(srvhp, OCI_HTYPE_SERVER);
  if (svchp) OCIHandleFree(svchp, OCI_HTYPE_SVCCTX);
  // Nulling the pointers lets connect, disconnect and the destructor each call this without
  // freeing a handle twice.
  authp = srvhp = svchp = nullptr;
}

int TOracleSQLdatabase::checkerr(OCIHandle* error, int status) {
  // Only OCI_ERROR counts. Another status, such as success with information, returns 0 and leaves
  // errorText as it was.
  if (status != OCI_ERROR) return 0;
  char buffer[ORACLE_ERROR_SIZE] = {};
  int32_t code = 0;
  OCIErrorGet(error, 1, &code, buffer, sizeof buffer);
  errorText = KivString(buffer);
  return 1;
}

bool TOracleSQLdatabase::report_error() {
  char buffer[ORACLE_ERROR_SIZE] = {};
  int32_t code = 0;
  OCIErrorGet(oracleError, 1, &code, buffer, sizeof buffer);
  kiv_wrer("ERROR CODE = %d. %.*s\n", (int)code, ORACLE_ERROR_SIZE, buffer);
  return false;
}

int TOracleSQLdatabase::failWith(int status) {
  checkerr(oracleError, status);
  kiv_wrer("%s", errorText.c_str());
  return 0;
}

int TOracleSQLdatabase::connect(char const* server, char const*, char const* user, char const* password) {
  // Drops the handles of an earlier attempt, which stay allocated after a failed connect.
  freeHandles();
  OCIHandleAlloc(oracleEnv, &srvhp, OCI_HTYPE_SERVER);
  OCIServerAttach(srvhp, oracleError, server ? server : "", server ? (int32_t)std::strlen(server) : 0,
                  OCI_DEFAULT);
  OCIHandleAlloc(oracleEnv, &svchp, OCI_HTYPE_SVCCTX);
  // The session is begun through the service context, so the context must know its server first.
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
  // Statements and transactions are given only svchp, so the session has to be attached to it once
  // it has begun.
  OCIAttrSet(svchp, OCI_HTYPE_SVCCTX, authp, 0, OCI_ATTR_SESSION, oracleError);
  connected = true;
  return 1;
}

void TOracleSQLdatabase::disconnect() {
  if (!connected) return;
  // The session runs over the server attachment and so ends before it. A failure is only printed;
  // the handles are freed in either case.
  if (OCISessionEnd(svchp, oracleError, authp, OCI_DEFAULT) != OCI_SUCCESS) std::printf("FAILED: OCISessionEnd()\n");
  if (OCIServerDetach(srvhp, oracleError, OCI_DEFAULT) != OCI_SUCCESS) std::printf("FAILED: OCIServerDetach()\n");
  freeHandles();
  connected = false;
}

bool TOracleSQLdatabase::do_query_stuff(OCIHandle* stmt, char const* sql, OracleBinds& binds) {
  std::string text;
  std::vector<OracleMarker> markers;
  if (!oracle_placeholders(sql, text, markers)) {
    errorText = KivString(ORACLE_TOO_MANY_MARKERS_TEXT);
    return false;
  }
  checkerr(oracleError, OCIStmtPrepare(stmt, oracleError, text.c_str(), (uint32_t)text.size(), OCI_NTV_SYNTAX,
                                       OCI_DEFAULT));
  binds.clear();
  for (size_t n = 0; n < markers.size(); ++n) {
    std::string& value = binds.values[n];
    // Counted before the conversion, so that clear() covers this value too.
    binds.count = int(n) + 1;
    // OCI keeps the address of a bound value and reads it at execution, so the value moves into
    // `binds`, which must outlive the execution.
    value.swap(markers[n].value);
    int32_t size = 0;
    uint16_t type = 0;
    int16_t* indicator = nullptr;
    switch (markers[n].kind) {
      case 'i': {
        auto v = (int32_t)std::strtoll(value.c_str(), nullptr, 10);
        // The number's raw bytes replace its text, so the same string serves as the bind buffer.
        value.assign(reinterpret_cast<char const*>(&v), sizeof v);
        size = 4, type = SQLT_INT;
        break;
      }
      case 'r': {
        double v = std::strtod(value.c_str(), nullptr);
        value.assign(reinterpret_cast<char const*>(&v), sizeof v);
        size = 8, type = SQLT_FLT;
        break;
      }
      case 'd': {
        unsigned char date[ORACLE_DATE_SIZE];
        oracle_date_bytes(str_to_dt(value.c_str()), date);
        value.assign(reinterpret_cast<char const*>(date), sizeof date);
        size = ORACLE_DATE_SIZE, type = SQLT_ODT;
        break;
      }
      case 's':
      case 'l':  // a 64-bit integer goes as its decimal text
        // The extra byte is the closing zero that std::string keeps after its characters; SQLT_STR
        // expects it.
        size = int32_t(value.size()) + 1, type = SQLT_STR;
        break;
      case 'b':
        // Bound by length without a terminator, so zero bytes inside the value are kept.
        size = int32_t(value.size()), type = SQLT_BIN;
        break;
      case 'n':
        value.clear();
        // An indicator of -1 makes OCI bind NULL and ignore the buffer; one indicator serves all
        // null markers of the statement.
        size = 1, type = SQLT_STR, indicator = &binds.nullIndicator;
        break;
      default:
        continue;
    }
    // Matches the placeholder ":p0", ":p1" and so on from oracle_placeholders; OCI accepts the
    // name without its colon.
    std::string name = "p" + std::to_string(n);
    OCIHandle* bind = nullptr;
    checkerr(oracleError, OCIBindByName(stmt, &bind, oracleError, name.c_str(), int32_t(name.size()),
                                        &value[0], size, type, indicator, OCI_DEFAULT));
  }
  return true;
}

int TOracleSQLdatabase::exec_query(KivString const& sql) {
  if (!connected) return 0;
  OCIHandle* stmt = nullptr;
  if (OCIHandleAlloc(oracleEnv, &stmt, OCI_HTYPE_STMT) != OCI_SUCCESS) {
    std::printf("FAILED: alloc statement handle\n");
    return 0;
  }
  // Declared outside the call that fills it, because the bound addresses are read later by
  // OCIStmtExecute.
  OracleBinds binds;
  int status = OCI_ERROR;
  if (do_query_stuff(stmt, sql.c_str(), binds)) {
    // Runs the statement once. OCI_DEFAULT does not commit, hence the separate commit in
    // autocommit mode.
    status = OCIStmtExecute(svchp, stmt, oracleError, 1, 0, OCI_DEFAULT);
    // Success with information counts as a failure here.
    if (status != OCI_SUCCESS) checkerr(oracleError, status);
    else if (autoCommit && checkerr(oracleError, status = OCITransCommit(svchp, oracleError, OCI_DEFAULT)))
      status = OCI_ERROR;
  }
  OCIHandleFree(stmt, OCI_HTYPE_STMT);
  return status == OCI_SUCCESS ? 1 : 0;
}

KivString TOracleSQLdatabase::escape_string(char const* bytes, int length, char) {
  std::string out;
  for (int k = 0; k < length; ++k) {
    // O'Brien becomes O''Brien, whichever quote character the caller names.
    if (bytes[k] == '\'') out += '\'';
    if (bytes[k]) out += bytes[k];  // a zero byte would end the statement text
  }
  return KivString(out.c_str(), int(out.size()));
}

char const* TOracleSQLdatabase::quote_value(char const* bytes, int length, char quote, KivString& out) {
  out = escape_string(bytes, length, quote);
  return nullptr;
}

SqlDialect TOracleSQLdatabase::sql_dialect() {
  SqlDialect d;
  d.hashComments = false;
  d.dashNeedsBlank = false;
  d.versionedComments = false;
  return d;
}

int TOracleSQLdatabase::start_transaction() {
  int status = OCITransStart(svchp, oracleError, TRANSACTION_TIMEOUT, OCI_TRANS_NEW);
  // Only OCI_ERROR is a failure here, unlike in exec_query, where success with information fails
  // as well.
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
  // During a fetch only the flag is set, so no OCI call is made here on handles in use. Otherwise
  // OCIBreak interrupts the call running on the service context.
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
  // The alias is given up before the new connection is tried, so a failure below does not bring
  // back what it held.
  free_database_alias(in, KivString(alias));
  if (!database_list_has_room(in)) return 0;
  auto* db = new TOracleSQLdatabase(alias);
  if (!db->connect(server, "", user, password)) {
    delete db;
    return 0;
  }
  // The driver joins the list only once connected; until then this function owns it and deletes it
  // on failure.
  add_database_to_list(in, db);
  return 1;
}

