/*
 * Carries out the Oracle client calls on SQLite database files. A service context leads to a
 * server handle whose state holds the open database and the login, and execution, transactions and
 * breaks find the database along that path. Executing compiles and binds the prepared text, runs
 * it to its end and copies the rows into the statement, so a fetch only moves a position over kept
 * cells and converts them into the defined buffers. Preparing comes before binding, defining and
 * executing, and drops what an earlier text left. States hang on OCIHandle::lite and are told
 * apart by dynamic cast, so a handle of the wrong kind is refused. The server sets, the LOB log
 * and the hooks are shared by the whole process.
 */
#include "db/db_int_o_lite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

char const* const LITE_USER = "kiv";
char const* const LITE_PASSWORD = "kiv";
char const* const LITE_SERVER_PREFIX = "sqlite:";

// The virtual destructor lets liteRelease delete a state without knowing its kind, and gives the
// dynamic casts of stateOf and ownState the type information they need.
struct OCILiteState {
  virtual ~OCILiteState() = default;
};

namespace {

const int LITE_BUSY_MS = 2000;  // another connection's write lock
const int16_t LITE_MAX_INDICATOR = 32767;  // longer cut values give -2
// The most a 16-bit returned length can tell; liteDefineByPos refuses larger text and binary
// buffers when a length is asked for.
const uint32_t LITE_MAX_RETURN_LENGTH = 65535;

// ---- handle states ----------------------------------------------------------

struct LiteServer : OCILiteState {
  // Null before a successful attach and again after a detach.
  sqlite3* db = nullptr;
  // Kept with the server, not with the service context, so contexts linked to the same server
  // share one login.
  bool loggedOn = false;
  std::string failure;  // why the last attach failed
  int32_t failureCode = 0;
  ~LiteServer() override;
};

// Server handles given a "sqlite:" name (a service context linked to one is
// served here, also after a failed attach), and those with an open file.
std::set<OCIHandle const*> liteServers;
// While this is not empty, a statement that has not been executed is taken to be served here.
std::set<OCIHandle const*> attachedServers;

// The server pointer is not owned and may outlive its handle; serverOf checks it against
// liteServers before following it.
struct LiteService : OCILiteState {
  OCIHandle* server = nullptr;
};

// Holds the credentials from OCIAttrSet until the session begins. The password's bytes are
// overwritten before its memory is given back.
struct LiteSession : OCILiteState {
  std::string user, password;
  ~LiteSession() override { std::fill(password.begin(), password.end(), '\0'); }
};

struct LiteStatement;

// Bind, define and column-description handles belong to their statement,
// which frees those still alive when it goes.
struct LiteChild : OCILiteState {
  LiteStatement* owner = nullptr;
};

// What OCIParamGet reports of a column. The type numbers are those of the table in
// liteDeclaredType.
struct LiteColumn {
  std::string name;
  uint16_t type = 0;
  int16_t precision = 0;
};

struct LiteParam : LiteChild {
  LiteColumn column;
};

// Keeps the addresses given at bind time, not the values: they are read at each execution, so the
// caller's variables must live until then and may change between executions.
struct LiteBind {
  std::string name;  // with its colon, as SQLite names placeholders
  void* value;
  int32_t size;
  uint16_t type;
  int16_t* indicator;
};

// Where a fetch puts one column. Type 0 marks a position that was skipped when a higher one was
// defined; fillRow passes over it.
struct LiteDefine {
  void* buffer = nullptr;
  int32_t size = 0;
  uint16_t type = 0;
  int16_t* indicator = nullptr;
  uint16_t* length = nullptr;
};

// One value of a kept row.
struct LiteCell {
  // The SQLite type of the value; it tells which of the fields below holds it.
  int kind = SQLITE_NULL;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // text and blob
};

// One statement from its text to its kept rows. Preparing replaces everything but the child
// handles, while executing again replaces only the result, so binds and defines serve several
// executions. The cells lie in one flat vector: row r, counted from 0, begins at r times the
// number of columns.
struct LiteStatement : OCILiteState {
  std::string text;
  bool prepared = false;
  std::vector<LiteBind> binds;
  std::vector<LiteDefine> defines;  // by position - 1
  bool executed = false;
  bool scrollable = false;
  std::vector<LiteColumn> columns;
  std::vector<LiteCell> cells;  // row by row
  uint32_t rows = 0;
  uint32_t position = 0;  // the row last fetched, from 1; 0 before any
  std::vector<OCIHandle*> children;

  ~LiteStatement() override {
    // Frees the children directly, not through liteRelease, which would change the list being
    // walked. A bind, define or column handle must therefore not be freed by its holder once the
    // statement is gone.
    for (OCIHandle* child : children) {
      static_cast<LiteChild*>(child->lite)->owner = nullptr;
      delete child->lite;
      delete child;
    }
  }
  void clearResult() {
    executed = scrollable = false;
    columns.clear();
    cells.clear();
    rows = position = 0;
  }
};

// The bytes of one LOB and the state of a transfer in pieces. `readAt` and `readEnd` bound a read
// under way; `writeAt` is the next byte to write and `written` the total of the write so far, both
// counted from 0.
struct LiteLob : OCILiteState {
  std::string data;
  bool fetched = false;  // from a row: read only
  bool reading = false;
  uint64_t readAt = 0, readEnd = 0;
  bool writing = false;
  uint64_t writeAt = 0, written = 0;
  // SIZE_MAX stands for a transfer that is not logged.
  size_t logIndex = SIZE_MAX;
};

LiteServer::~LiteServer() {
  if (db) sqlite3_close_v2(db);
}

// ---- test log and hooks -------------------------------------------------------

std::vector<LiteLobStream> lobLog;
// The first runs from within a statement being executed, the second at the start of a fetch.
std::function<void()> progressHook;
std::function<void()> fetchHook;

// Opens a log entry for one transfer and gives its index, or SIZE_MAX when the log is full; the
// transfer itself goes on unlogged.
size_t startLobStream(bool write) {
  if (lobLog.size() >= LITE_MAX_LOB_LOG) return SIZE_MAX;
  lobLog.push_back({write, {}});
  return lobLog.size() - 1;
}

void logChunk(LiteLob* lob, uint32_t size) {
  // An index of SIZE_MAX, or one past a log cleared in the meantime, drops the entry.
  if (lob->logIndex < lobLog.size()) lobLog[lob->logIndex].sizes.push_back(size);
}

int onProgress(void*) {
  if (progressHook) progressHook();
  // Zero lets SQLite go on; any other value would interrupt the statement.
  return 0;
}

// ---- errors -------------------------------------------------------------------

int fail(OCIHandle* error, int32_t code, std::string const& text) {
  // The error handle is optional: without one the text is lost, but the call still fails. The line
  // end is part of the recorded text, as OCIErrorGet adds none to it.
  if (error) {
    error->errorCode = code;
    error->errorText = "sqlite: " + text + "\n";
  }
  return OCI_ERROR;
}

// SQLite keeps only its latest error on the connection, so call this before anything else touches
// `db`.
int engineError(OCIHandle* error, sqlite3* db) {
  return fail(error, sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

int usage(OCIHandle* error, std::string const& text) { return fail(error, LITE_ERR_USAGE, text); }

// ---- handle lookups -----------------------------------------------------------

template <typename State>
State* stateOf(OCIHandle const* handle) {
  // Null for a null handle, one without a state and one with a state of another kind, so callers
  // need a single check.
  return handle ? dynamic_cast<State*>(handle->lite) : nullptr;
}

// The state of `handle`, made when the handle has none yet.
template <typename State>
State* ownState(OCIHandle* handle) {
  if (!handle->lite) handle->lite = new State;
  // A state of another kind is not replaced; the cast gives null and the caller reports the
  // misuse.
  return dynamic_cast<State*>(handle->lite);
}

LiteServer* serverOf(OCIHandle const* service) {
  LiteService* s = stateOf<LiteService>(service);
  // Looks the pointer up before following it: the server handle may have been freed since it was
  // linked, and liteRelease took it out of the set then.
  if (!s || !liteServers.count(s->server)) return nullptr;
  return stateOf<LiteServer>(s->server);
}

// The attached server of a service context, or null after recording why
// there is none (a failed attach repeats its error).
LiteServer* attachedOf(OCIHandle const* service, OCIHandle* error) {
  LiteServer* server = serverOf(service);
  if (!server) usage(error, "the service context has no server");
  else if (!server->db && server->failureCode) fail(error, server->failureCode, server->failure);
  else if (!server->db) usage(error, "the server is not attached");
  return server && server->db ? server : nullptr;
}

// The logged-on server of a service context, or null after recording why not.
LiteServer* sessionOf(OCIHandle const* service, OCIHandle* error) {
  LiteServer* server = attachedOf(service, error);
  if (server && !server->loggedOn) usage(error, "no session has begun");
  return server && server->loggedOn ? server : nullptr;
}

// The state of a handle of `type`, made when it has none; null after
// recording `wrong` when the handle is of another kind.
template <typename State>
State* typedState(OCIHandle* handle, int type, OCIHandle* error, char const* wrong) {
  State* state = handle && handle->type == type ? ownState<State>(handle) : nullptr;
  if (!state) usage(error, wrong);
  return state;
}

LiteStatement* statementOf(OCIHandle* stmt, OCIHandle* error) {
  return typedState<LiteStatement>(stmt, OCI_HTYPE_STMT, error, "not a statement handle");
}

LiteLob* lobOf(OCIHandle* locator, OCIHandle* error) {
  return typedState<LiteLob>(locator, OCI_DTYPE_LOB, error, "not a LOB locator");
}

// Ties the new handle to its statement both ways: `owner` lets liteRelease take it off the list,
// and the list lets the statement free it.
OCIHandle* newChild(LiteStatement* st, OCIHandle* stmt, int type, LiteChild* state) {
  state->owner = st;
  OCIHandle* child = new OCIHandle{type, 0, stmt, std::string(), nullptr};
  child->lite = state;
  st->children.push_back(child);
  return child;
}

bool execText(sqlite3* db, char const* sql, OCIHandle* error) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  engineError(error, db);
  return false;
}

// ---- values -------------------------------------------------------------------

std::string upper(std::string text) {
  for (char& c : text) c = (char)std::toupper((unsigned char)c);
  return text;
}

std::string dateText(uint8_t const* date) {
  // The year is stored low byte first: 232 and 7 give 232 + 7 * 256 = 2024. The cast to int16_t
  // keeps a negative year negative.
  int year = (int16_t)(uint16_t)(date[0] | date[1] << 8);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, date[2], date[3], date[4], date[5],
                date[6]);
  return text;
}

// The bytes of a text or blob, or the text of a number made in `scratch`.
std::string const& cellText(LiteCell const& cell, std::string& scratch) {
  // The result refers either to the cell's own bytes or to `scratch`, so both must outlive its
  // use.
  if (cell.kind == SQLITE_TEXT || cell.kind == SQLITE_BLOB) return cell.bytes;
  if (cell.kind == SQLITE_INTEGER) return scratch = std::to_string(cell.integer);
  char text[40];
  // Fifteen digits keep decimal fractions short: 0.1 reads "0.1", without the tail of its binary
  // value.
  std::snprintf(text, sizeof text, "%.15g", cell.real);
  return scratch = text;
}

// The whole text must be a number. Spaces around it are allowed, but "12x", an empty text and a
// number beyond the range of a double are refused, and `out` is then left alone.
bool textNumber(std::string const& text, double* out) {
  char const* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(start, &end);
  if (end == start || errno == ERANGE) return false;
  while (std::isspace((unsigned char)*end)) ++end;
  if (*end) return false;
  *out = d;
  return true;
}

bool cellInteger(LiteCell const& cell, int64_t* out) {
  if (cell.kind == SQLITE_INTEGER) {
    *out = cell.integer;
    return true;
  }
  if (cell.kind == SQLITE_TEXT) {
    // Tries whole numbers first, since a double cannot hold each of them: "9223372036854775807"
    // would round up to 2^63 and be refused below. Text such as "3.7" stops at the point and goes
    // on as a double.
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(cell.bytes.c_str(), &end, 10);
    if (end != cell.bytes.c_str() && !*end && errno == 0) {
      *out = n;
      return true;
    }
  }
  double d = 0;
  if (cell.kind == SQLITE_FLOAT) d = cell.real;
  else if (cell.kind != SQLITE_TEXT || !textNumber(cell.bytes, &d)) return false;
  // Cuts toward zero, so 3.7 gives 3 and -3.7 gives -3. The range test that follows is written as
  // a negation so that a value that is not a number fails it too.
  d = std::trunc(d);
  // Doubles from -2^63 up to (not including) 2^63 fit.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
  *out = (int64_t)d;
  return true;
}

// Blobs and nulls are no numbers here; a text has to be one as a whole, by textNumber.
bool cellReal(LiteCell const& cell, double* out) {
  if (cell.kind == SQLITE_INTEGER) *out = (double)cell.integer;
  else if (cell.kind == SQLITE_FLOAT) *out = cell.real;
  else return cell.kind == SQLITE_TEXT && textNumber(cell.bytes, out);
  return true;
}

// A number outside the range of the buffer's width is refused, not cut: 300 fails for size 1. The
// copies by memcpy ask no alignment of the caller's buffer. Other sizes fail as well.
bool storeInteger(int64_t n, void* buffer, int32_t size) {
  switch (size) {
    case 1: {
      if (n < INT8_MIN || n > INT8_MAX) return false;
      int8_t v = (int8_t)n;
      std::memcpy(buffer, &v, 1);
      return true;
    }
    case 2: {
      if (n < INT16_MIN || n > INT16_MAX) return false;
      int16_t v = (int16_t)n;
      std::memcpy(buffer, &v, 2);
      return true;
    }
    case 4: {
      if (n < INT32_MIN || n > INT32_MAX) return false;
      int32_t v = (int32_t)n;
      std::memcpy(buffer, &v, 4);
      return true;
    }
    case 8:
      std::memcpy(buffer, &n, 8);
      return true;
  }
  return false;
}

// The counterpart of storeInteger: widens a signed value of 1, 2, 4 or 8 bytes, keeping its sign.
bool loadInteger(void const* buffer, int32_t size, int64_t* out) {
  switch (size) {
    case 1: { int8_t v; std::memcpy(&v, buffer, 1); *out = v; return true; }
    case 2: { int16_t v; std::memcpy(&v, buffer, 2); *out = v; return true; }
    case 4: { int32_t v; std::memcpy(&v, buffer, 4); *out = v; return true; }
    case 8: std::memcpy(out, buffer, 8); return true;
  }
  return false;
}

// Whether `type` with `size` is a buffer this back end reads or fills.
char const* badBuffer(uint16_t type, int32_t size, void const* buffer) {
  // Null means the buffer will do, otherwise the result is the message to report. Checked when
  // binding and defining, because bindOne and fillDefine later rely on these sizes without testing
  // them again.
  switch (type) {
    case SQLT_INT:
      return size == 1 || size == 2 || size == 4 || size == 8 ? nullptr : "an integer buffer has 1, 2, 4 or 8 bytes";
    case SQLT_FLT: return size == 4 || size == 8 ? nullptr : "a floating-point buffer has 4 or 8 bytes";
    case SQLT_STR:
    case SQLT_BIN: return size >= 0 ? nullptr : "a buffer size is not negative";
    case SQLT_ODT: return size >= 7 ? nullptr : "a date buffer has at least 7 bytes";
    case SQLT_CLOB:
    case SQLT_BLOB: return buffer ? nullptr : "a LOB needs the address of its locator";
  }
  return "external type not served";
}

// ---- binds --------------------------------------------------------------------

std::string lobData(void* value) {
  // The bind holds the address of the caller's locator variable, so the locator is the one in it
  // at execution. A locator without LOB state counts as empty.
  OCIHandle* locator = *static_cast<OCIHandle**>(value);
  LiteLob* lob = stateOf<LiteLob>(locator);
  return lob ? lob->data : std::string();
}

int bindOne(sqlite3_stmt* raw, int index, LiteBind const& b, OCIHandle* error) {
  // SQLite binds a null for a null pointer, so an empty text or blob needs some address to stay
  // empty and not become null.
  static char const empty[1] = {0};
  // The indicator comes first: with -1 neither the value nor its type matters.
  if (b.indicator && *b.indicator == -1) return sqlite3_bind_null(raw, index);
  // The -1 tells bindAll that the error is recorded already. SQLite's own result codes are not
  // negative, so the two cannot be mixed up.
  if (!b.value && b.size > 0) return usage(error, "bind " + b.name + " has no value"), -1;
  switch (b.type) {
    case SQLT_INT: {
      int64_t n = 0;
      loadInteger(b.value, b.size, &n);
      return sqlite3_bind_int64(raw, index, n);
    }
    case SQLT_FLT: {
      double d = 0;
      if (b.size == 4) {
        float f;
        std::memcpy(&f, b.value, 4);
        d = f;
      } else {
        std::memcpy(&d, b.value, 8);
      }
      return sqlite3_bind_double(raw, index, d);
    }
    case SQLT_STR: {
      char const* text = b.value ? static_cast<char const*>(b.value) : empty;
      // The text ends at its first zero byte or at the given size, so a buffer without a
      // terminator is not read past its end.
      size_t n = b.value ? strnlen(text, (size_t)b.size) : 0;
      // SQLITE_TRANSIENT makes SQLite take its own copy, which the local strings of the cases
      // below need, as they are gone before the statement runs.
      return sqlite3_bind_text(raw, index, text, (int)n, SQLITE_TRANSIENT);
    }
    case SQLT_BIN:
      return sqlite3_bind_blob(raw, index, b.value ? b.value : empty, b.size, SQLITE_TRANSIENT);
    case SQLT_ODT: {
      std::string text = dateText(static_cast<uint8_t const*>(b.value));
      return sqlite3_bind_text(raw, index, text.data(), (int)text.size(), SQLITE_TRANSIENT);
    }
    case SQLT_CLOB: {
      std::string data = lobData(b.value);
      return sqlite3_bind_text(raw, index, data.data(), (int)data.size(), SQLITE_TRANSIENT);
    }
    case SQLT_BLOB: {
      std::string data = lobData(b.value);
      return sqlite3_bind_blob(raw, index, data.data() ? data.data() : empty, (int)data.size(), SQLITE_TRANSIENT);
    }
  }
  return usage(error, "bind " + b.name + " has a type not served"), -1;
}

// Binds every recorded value; every placeholder of the statement must get one.
bool bindAll(sqlite3* db, sqlite3_stmt* raw, LiteStatement* st, OCIHandle* error) {
  // This is the highest placeholder number. SQLite counts them from 1, so entry 0 of `bound` stays
  // unused. A name that occurs twice in the text has one number and needs one bind.
  int count = sqlite3_bind_parameter_count(raw);
  std::vector<bool> bound((size_t)count + 1, false);
  for (LiteBind const& b : st->binds) {
    int index = sqlite3_bind_parameter_index(raw, b.name.c_str());
    if (!index) return usage(error, "no placeholder " + b.name + " in the statement"), false;
    int rc = bindOne(raw, index, b, error);
    if (rc == -1) return false;
    if (rc != SQLITE_OK) return engineError(error, db), false;
    bound[(size_t)index] = true;
  }
  // SQLite would run an unbound placeholder as null; here it is an error that names it. A bare "?"
  // has no name to bind by and always ends here.
  for (int k = 1; k <= count; ++k) {
    if (bound[(size_t)k]) continue;
    char const* name = sqlite3_bind_parameter_name(raw, k);
    return usage(error, std::string("placeholder ") + (name ? name : "?") + " is not bound"), false;
  }
  return true;
}

// ---- execution ----------------------------------------------------------------

void describeColumns(sqlite3_stmt* raw, LiteStatement* st) {
  // Called after the rows are kept, because a column without a known declared type takes its type
  // from its values.
  int count = sqlite3_column_count(raw);
  st->columns.resize((size_t)count);
  for (int k = 0; k < count; ++k) {
    LiteColumn& c = st->columns[(size_t)k];
    char const* name = sqlite3_column_name(raw, k);
    c.name = name ? name : "";
    // An expression such as count(*) has no declared type, so it goes on to the search below.
    if (liteDeclaredType(sqlite3_column_decltype(raw, k), &c.type, &c.precision)) continue;
    // No known declared type: the first value that is not null decides.
    c.type = 1;
    for (uint32_t r = 0; r < st->rows; ++r) {
      int kind = st->cells[(size_t)r * (size_t)count + (size_t)k].kind;
      if (kind == SQLITE_NULL) continue;
      // The same numbers as NUMBER, RAW and VARCHAR2 have in liteDeclaredType. A column with no
      // rows or only nulls stays 1, as text.
      c.type = kind == SQLITE_INTEGER || kind == SQLITE_FLOAT ? 2 : kind == SQLITE_BLOB ? 23 : 1;
      break;
    }
  }
}

void keepValue(sqlite3_stmt* raw, int k, LiteCell& cell) {
  // The type is asked before the value is read, since reading may convert the value and leave the
  // type undefined.
  cell.kind = sqlite3_column_type(raw, k);
  switch (cell.kind) {
    case SQLITE_INTEGER: cell.integer = sqlite3_column_int64(raw, k); break;
    case SQLITE_FLOAT: cell.real = sqlite3_column_double(raw, k); break;
    case SQLITE_TEXT: {
      // The text is fetched before its length, because sqlite3_column_bytes gives the length of
      // the form last asked for.
      char const* text = reinterpret_cast<char const*>(sqlite3_column_text(raw, k));
      cell.bytes.assign(text ? text : "", (size_t)sqlite3_column_bytes(raw, k));
      break;
    }
    case SQLITE_BLOB: {
      char const* data = static_cast<char const*>(sqlite3_column_blob(raw, k));
      // SQLite gives a null pointer for an empty blob, which becomes an empty string here.
      cell.bytes.assign(data ? data : "", data ? (size_t)sqlite3_column_bytes(raw, k) : 0);
      break;
    }
  }
}

// Runs the compiled statement to its end, keeping the rows of a query.
bool runToEnd(sqlite3* db, sqlite3_stmt* raw, LiteStatement* st, OCIHandle* error) {
  int count = sqlite3_column_count(raw);
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    // A statement without columns is still stepped until it is done.
    if (!count) continue;
    if (st->rows >= LITE_MAX_ROWS) return usage(error, "a result of more than 16777216 rows is not kept"), false;
    size_t base = st->cells.size();
    st->cells.resize(base + (size_t)count);
    for (int k = 0; k < count; ++k) keepValue(raw, k, st->cells[base + (size_t)k]);
    ++st->rows;
  }
  // A failure or an interrupt ends the loop with another code; the rows kept so far are then
  // dropped by liteStmtExecute.
  if (rc != SQLITE_DONE) return engineError(error, db), false;
  if (count) describeColumns(raw, st);
  return true;
}

// "commit" or "rollback" (or "end") with no transaction open: nothing to do.
bool idleTransactionEnd(sqlite3* db, std::string const& text) {
  // SQLite reports an error when a commit or rollback finds no transaction. With one open, this
  // returns false and the statement runs as usual.
  if (!sqlite3_get_autocommit(db)) return false;
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return false;
  size_t end = text.find_first_of(" \t\r\n;", start);
  // Only the first word counts, cut at a space or semicolon: "  commit;" gives COMMIT.
  std::string word = upper(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
  return word == "COMMIT" || word == "ROLLBACK" || word == "END";
}

bool onlySpace(char const* text) {
  // A null text counts as blank.
  for (; text && *text; ++text)
    if (!std::isspace((unsigned char)*text)) return false;
  return true;
}

// Lets a unique_ptr finalize the compiled statement on each way out of liteStmtExecute.
struct Finalize {
  void operator()(sqlite3_stmt* raw) const { sqlite3_finalize(raw); }
};

// ---- fetch --------------------------------------------------------------------

int notNumber(LiteCell const& cell, OCIHandle* error) {
  std::string scratch;
  return fail(error, LITE_ERR_CONVERT, "value '" + cellText(cell, scratch) + "' is not a number");
}

int fillDefine(LiteDefine const& d, LiteCell const& cell, OCIHandle* error, bool* cut) {
  if (cell.kind == SQLITE_NULL) {
    // A null without an indicator is an error, as the caller could not tell it from a value. With
    // one, the buffer keeps its old content.
    if (!d.indicator) return fail(error, LITE_ERR_NULL, "a null value was fetched without an indicator");
    *d.indicator = -1;
    if (d.length) *d.length = 0;
    return OCI_SUCCESS;
  }
  if (d.indicator) *d.indicator = 0;
  // For numbers the returned length is the buffer's size; the cases below replace it where less,
  // or nothing, is stored.
  uint32_t stored = (uint32_t)d.size;
  switch (d.type) {
    case SQLT_INT: {
      int64_t n = 0;
      if (!cellInteger(cell, &n)) return notNumber(cell, error);
      if (!storeInteger(n, d.buffer, d.size))
        return fail(error, LITE_ERR_CONVERT, "value " + std::to_string(n) + " does not fit its buffer");
      break;
    }
    case SQLT_FLT: {
      double x = 0;
      if (!cellReal(cell, &x)) return notNumber(cell, error);
      if (d.size == 4) {
        float f = (float)x;
        std::memcpy(d.buffer, &f, 4);
      } else {
        std::memcpy(d.buffer, &x, 8);
      }
      break;
    }
    case SQLT_STR:
    case SQLT_BIN: {
      std::string scratch;
      std::string const& text = cellText(cell, scratch);
      // A string keeps one byte for its terminator, binary data does not. "hello" in a string
      // buffer of 4 gives "hel" and a zero byte, a returned length of 3 and an indicator of 5, the
      // full length.
      size_t room = d.type == SQLT_STR ? (d.size > 0 ? (size_t)d.size - 1 : 0) : (size_t)d.size;
      size_t n = std::min(room, text.size());
      if (n) std::memcpy(d.buffer, text.data(), n);
      if (d.type == SQLT_STR && d.size > 0) static_cast<char*>(d.buffer)[n] = '\0';
      stored = (uint32_t)n;
      if (n < text.size()) {
        *cut = true;
        if (d.indicator)
          *d.indicator = text.size() > (size_t)LITE_MAX_INDICATOR ? (int16_t)-2 : (int16_t)text.size();
      }
      break;
    }
    case SQLT_ODT: {
      std::string scratch;
      std::string const& text = cellText(cell, scratch);
      uint8_t date[7];
      if (cell.kind != SQLITE_TEXT || !liteParseDate(text.data(), text.size(), date))
        return fail(error, LITE_ERR_CONVERT, "value '" + text + "' is not a date");
      // Copied only after the whole text has parsed, so a bad date leaves the buffer as it was.
      std::memcpy(d.buffer, date, 7);
      stored = 7;
      break;
    }
    case SQLT_CLOB:
    case SQLT_BLOB: {
      OCIHandle* locator = *static_cast<OCIHandle**>(d.buffer);
      // The locator must be made by the caller beforehand; the fetch fills it and makes no new
      // one.
      LiteLob* lob = lobOf(locator, error);
      if (!lob) return OCI_ERROR;
      *lob = LiteLob();
      std::string scratch;
      lob->data = cellText(cell, scratch);
      // From now on liteLobWrite refuses this locator. The fresh state assigned above also ends a
      // transfer that was under way on it.
      lob->fetched = true;
      stored = 0;
      break;
    }
  }
  // Fits 16 bits, since liteDefineByPos allows no larger text or binary buffer together with a
  // returned length.
  if (d.length) *d.length = (uint16_t)stored;
  return OCI_SUCCESS;
}

int fillRow(LiteStatement* st, OCIHandle* error) {
  // Positions count from 1: row 2 of a result with 3 columns begins at cell 3.
  size_t base = (size_t)(st->position - 1) * st->columns.size();
  bool cut = false;
  for (size_t k = 0; k < st->defines.size(); ++k) {
    LiteDefine const& d = st->defines[k];
    if (!d.type) continue;
    if (k >= st->columns.size()) return usage(error, "define at position " + std::to_string(k + 1) + " has no column");
    // The first failing column ends the row, and the columns before it are already stored. A cut
    // value is no failure: the rest is still filled and the row ends in OCI_SUCCESS_WITH_INFO.
    if (fillDefine(d, st->cells[base + k], error, &cut) != OCI_SUCCESS) return OCI_ERROR;
  }
  if (!cut) return OCI_SUCCESS;
  if (error) {
    error->errorCode = LITE_ERR_CUT;
    error->errorText = "sqlite: a fetched value was cut to its buffer\n";
  }
  return OCI_SUCCESS_WITH_INFO;
}

}  // namespace

// ---- test log, hooks and parsers ------------------------------------------------

std::vector<LiteLobStream> const& liteLobStreams() { return lobLog; }
void liteClearLobStreams() { lobLog.clear(); }
// An empty function switches the hook off; it is looked at when a statement is executed.
void liteSetProgressHook(std::function<void()> progress) { progressHook = std::move(progress); }
void liteSetFetchHook(std::function<void()> fetch) { fetchHook = std::move(fetch); }

bool liteDeclaredType(char const* declared, uint16_t* type, int16_t* precision) {
  // A column that is an expression has no declaration and comes in as null.
  if (!declared) return false;
  struct Known {
    char const* name;
    uint16_t type;
    int16_t precision;  // when the declaration gives none
  };
  static Known const known[] = {
      {"NUMBER", 2, 0},       {"INTEGER", 2, 38},      {"INT", 2, 38},          {"SMALLINT", 2, 38},
      {"FLOAT", 2, 126},      {"VARCHAR2", 1, 0},      {"VARCHAR", 1, 0},       {"NVARCHAR2", 1, 0},
      {"CHAR", 96, 0},        {"NCHAR", 96, 0},        {"LONG", 8, 0},          {"DATE", 12, 0},
      {"RAW", 23, 0},         {"CLOB", 112, 0},        {"NCLOB", 112, 0},       {"BLOB", 113, 0},
      {"BINARY_FLOAT", 100, 0}, {"BINARY_DOUBLE", 101, 0}, {"TIMESTAMP", 187, 0},
  };
  char const* p = declared;
  while (std::isspace((unsigned char)*p)) ++p;
  // Takes the leading word in upper case and compares it whole, so "INT" does not match INTEGER.
  // What follows the word, apart from a precision, is ignored.
  std::string name;
  while (std::isalnum((unsigned char)*p) || *p == '_') name += (char)std::toupper((unsigned char)*p++);
  for (Known const& k : known) {
    if (name != k.name) continue;
    *type = k.type;
    *precision = k.precision;
    while (std::isspace((unsigned char)*p)) ++p;
    // Only the numeric entries read a precision, and FLOAT keeps its 126 whatever stands in the
    // brackets. NUMBER(10,2) gives 10; VARCHAR2(30) keeps 0.
    if (*p == '(' && k.type == 2 && k.precision != 126) {
      ++p;
      while (std::isspace((unsigned char)*p)) ++p;
      int digits = 0;
      // At most four digits are read, so the value stays within 9999 and fits an int16_t. Without
      // digits the default of the table stays.
      int value = 0;
      while (std::isdigit((unsigned char)*p) && digits < 4) value = value * 10 + (*p++ - '0'), ++digits;
      if (digits) *precision = (int16_t)value;
    }
    return true;
  }
  return false;
}

// Reads a date alone or a date with a full time, with fixed widths: "2024-05-17" gives the bytes
// 232, 7, 5, 17, 0, 0, 0. `date` is written only when the whole text is good.
bool liteParseDate(char const* text, size_t length, uint8_t date[7]) {
  int field[6] = {0, 0, 0, 0, 0, 0};
  // Widths and the separator before each field.
  static int const widths[6] = {4, 2, 2, 2, 2, 2};
  static char const separators[6] = {0, '-', '-', ' ', ':', ':'};
  size_t at = 0;
  int fields = 0;
  for (; fields < 6; ++fields) {
    if (fields) {
      // The text may end before a separator; the test after the loop then accepts only three or
      // six fields, so "2024-05" and "2024-05-17 10:30" fail.
      if (at == length) break;
      char s = text[at];
      // A "T" may stand for the space between date and time.
      if (s != separators[fields] && !(fields == 3 && s == 'T')) return false;
      ++at;
    }
    for (int w = 0; w < widths[fields]; ++w, ++at) {
      if (at == length || !std::isdigit((unsigned char)text[at])) return false;
      field[fields] = field[fields] * 10 + (text[at] - '0');
    }
  }
  if (at != length || (fields != 3 && fields != 6)) return false;
  // The day is held to 1..31 whatever the month. The year needs no test, as four digits fit the
  // two bytes.
  if (field[1] < 1 || field[1] > 12 || field[2] < 1 || field[2] > 31 || field[3] > 23 || field[4] > 59 ||
      field[5] > 59)
    return false;
  date[0] = (uint8_t)(field[0] & 0xff);
  date[1] = (uint8_t)(field[0] >> 8);
  for (int k = 1; k < 6; ++k) date[k + 1] = (uint8_t)field[k];
  return true;
}

// ---- dispatch -------------------------------------------------------------------

bool liteServerName(char const* name, int32_t length) {
  size_t n = std::strlen(LITE_SERVER_PREFIX);
  // The length is compared first, so a shorter name is not read past its end. The bare prefix
  // passes and is refused by liteServerAttach with its own text.
  return name && length >= (int32_t)n && std::strncmp(name, LITE_SERVER_PREFIX, n) == 0;
}

bool liteServes(OCIHandle const* handle) {
  if (!handle) return false;
  switch (handle->type) {
    case OCI_HTYPE_SERVER: return liteServers.count(handle) > 0;
    case OCI_HTYPE_SVCCTX: return serverOf(handle) != nullptr;
    case OCI_HTYPE_STMT: {
      LiteStatement* st = stateOf<LiteStatement>(handle);
      // An executed statement stays served after its server is detached, because its rows are kept
      // in the statement.
      return (st && st->executed) || !attachedServers.empty();
    }
    case OCI_DTYPE_PARAM: return stateOf<LiteParam>(handle) != nullptr;
  }
  return false;
}

void liteRelease(OCIHandle* handle) {
  // A child leaves its statement's list first; otherwise the statement's destructor would free it
  // a second time.
  if (LiteChild* child = dynamic_cast<LiteChild*>(handle->lite)) {
    if (child->owner) {
      auto& list = child->owner->children;
      list.erase(std::remove(list.begin(), list.end(), handle), list.end());
    }
  }
  // A new handle may get the same address later and must not be taken for this one.
  liteServers.erase(handle);
  attachedServers.erase(handle);
  // For a server this also closes its database, through the destructor.
  delete handle->lite;
  handle->lite = nullptr;
}

// ---- the calls --------------------------------------------------------------------

int liteAttrSet(OCIHandle* target, int targetType, void const* value, uint32_t size, int attribute,
                OCIHandle* error) {
  if (!target || target->type != targetType) return OCI_ERROR;
  if (targetType == OCI_HTYPE_SVCCTX && (attribute == OCI_ATTR_SERVER || attribute == OCI_ATTR_SESSION)) {
    LiteService* s = ownState<LiteService>(target);
    if (!s) return usage(error, "not a service context");
    // Only the server link is kept. The session link is accepted without being stored, because
    // liteSessionBegin is given the session handle itself.
    if (attribute == OCI_ATTR_SERVER) s->server = const_cast<OCIHandle*>(static_cast<OCIHandle const*>(value));
  } else if (targetType == OCI_HTYPE_SESSION && (attribute == OCI_ATTR_USERNAME || attribute == OCI_ATTR_PASSWORD)) {
    LiteSession* s = ownState<LiteSession>(target);
    if (!s) return usage(error, "not a session handle");
    // The value need not end in a zero byte, so `size` sets its length. This copy is overwritten
    // below, once it has been passed on.
    std::string text = value ? std::string(static_cast<char const*>(value), size) : std::string();
    (attribute == OCI_ATTR_USERNAME ? s->user : s->password) = text;
    std::fill(text.begin(), text.end(), '\0');
  }
  return OCI_SUCCESS;
}

int liteAttrGet(OCIHandle const* target, int targetType, void* value, uint32_t* size, int attribute,
                OCIHandle* error) {
  if (!target || target->type != targetType || !value) return usage(error, "attribute of a wrong handle");
  if (LiteParam* p = stateOf<LiteParam>(target)) {
    switch (attribute) {
      case OCI_ATTR_DATA_TYPE: std::memcpy(value, &p->column.type, 2); return OCI_SUCCESS;
      case OCI_ATTR_PRECISION: std::memcpy(value, &p->column.precision, 2); return OCI_SUCCESS;
      case OCI_ATTR_NAME:
        *static_cast<char const**>(value) = p->column.name.c_str();
        // The name just handed out points into this column handle and is valid only until the
        // handle or its statement is freed.
        if (size) *size = (uint32_t)p->column.name.size();
        return OCI_SUCCESS;
    }
  } else if (targetType == OCI_HTYPE_STMT && attribute == OCI_ATTR_CURRENT_POSITION) {
    LiteStatement* st = stateOf<LiteStatement>(target);
    // Zero for a statement that has not been used yet, as for one before its first fetch.
    uint32_t position = st ? st->position : 0;
    std::memcpy(value, &position, 4);
    if (size) *size = 4;
    return OCI_SUCCESS;
  }
  return usage(error, "attribute " + std::to_string(attribute) + " is not served");
}

int liteParamGet(OCIHandle* stmt, int type, OCIHandle* error, OCIHandle** param, uint32_t position) {
  if (param) *param = nullptr;
  LiteStatement* st = statementOf(stmt, error);
  if (!st) return OCI_ERROR;
  if (type != OCI_HTYPE_STMT || !param) return usage(error, "columns are described from a statement");
  if (!st->executed) return usage(error, "the statement has not been executed");
  if (position < 1 || position > st->columns.size())
    return usage(error, "no column at position " + std::to_string(position));
  // Each call makes a new handle with its own copy of the column, so it keeps its answers when the
  // statement is executed again. The caller may free it early; otherwise it goes with the
  // statement.
  auto* state = new LiteParam;
  state->column = st->columns[position - 1];
  *param = newChild(st, stmt, OCI_DTYPE_PARAM, state);
  return OCI_SUCCESS;
}

int liteServerAttach(OCIHandle* server, OCIHandle* error, char const* name, int32_t length, uint32_t) {
  if (!server || server->type != OCI_HTYPE_SERVER) return usage(error, "not a server handle");
  if (attachedServers.count(server)) return usage(error, "the server handle is attached already");
  LiteServer* s = ownState<LiteServer>(server);
  if (!s) return usage(error, "not a server handle");
  // Entered before the file is opened, so that after a failure the linked service context is still
  // served here and attachedOf can repeat the cause.
  liteServers.insert(server);
  size_t prefix = std::strlen(LITE_SERVER_PREFIX);
  // Relies on liteServerName having matched the name, which makes `length` at least the prefix's.
  std::string file(name + prefix, (size_t)length - prefix);
  s->failureCode = 0;
  // SQLite would open a temporary database for an empty name, and would stop reading a name at a
  // zero byte and open another file.
  if (file.empty() || file.find('\0') != std::string::npos) {
    s->failureCode = LITE_ERR_USAGE;
    s->failure = "no file named after sqlite:";
  }
  sqlite3* db = nullptr;
  if (!s->failureCode &&
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // SQLite mostly gives a connection even when opening fails; it holds the message and has to be
    // closed. It is null only when memory ran out.
    s->failureCode = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    s->failure = "cannot open " + file + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close_v2(db);
  }
  if (s->failureCode) return fail(error, s->failureCode, s->failure);
  sqlite3_extended_result_codes(db, 1);
  // A statement that meets another connection's lock retries for this long before it fails as
  // busy.
  sqlite3_busy_timeout(db, LITE_BUSY_MS);
  // Statements reach no file but this one.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  s->db = db;
  s->loggedOn = false;
  attachedServers.insert(server);
  return OCI_SUCCESS;
}

int liteServerDetach(OCIHandle* server, OCIHandle*, uint32_t) {
  LiteServer* s = stateOf<LiteServer>(server);
  // The handle stays in liteServers, so later calls on it get this back end's "not attached"
  // error. Detaching twice, or after a failed attach, succeeds.
  attachedServers.erase(server);
  if (s && s->db) {
    // An open transaction is rolled back by closing.
    sqlite3_close_v2(s->db);
    s->db = nullptr;
    s->loggedOn = false;
  }
  return OCI_SUCCESS;
}

int liteSessionBegin(OCIHandle* service, OCIHandle* error, OCIHandle* session, uint32_t credentials, uint32_t) {
  LiteServer* server = attachedOf(service, error);
  LiteSession* s = stateOf<LiteSession>(session);
  if (!server) return OCI_ERROR;
  if (server->loggedOn) return usage(error, "a session has begun already");
  if (credentials != OCI_CRED_RDBMS) return usage(error, "only user name and password are checked");
  bool accepted = s && s->user == LITE_USER && s->password == LITE_PASSWORD;
  // The password is wiped whether or not it was accepted, so another attempt has to set it again.
  if (s) {
    std::fill(s->password.begin(), s->password.end(), '\0');
    s->password.clear();
  }
  if (!accepted) return fail(error, LITE_ERR_LOGIN, "user name or password refused");
  server->loggedOn = true;
  return OCI_SUCCESS;
}

int liteSessionEnd(OCIHandle* service, OCIHandle* error, OCIHandle*, uint32_t) {
  LiteServer* server = sessionOf(service, error);
  if (!server) return OCI_ERROR;
  server->loggedOn = false;
  // Work not committed is undone at the end of the session; the file stays open for another one.
  if (!sqlite3_get_autocommit(server->db) && !execText(server->db, "ROLLBACK", error)) return OCI_ERROR;
  return OCI_SUCCESS;
}

int liteStmtPrepare(OCIHandle* stmt, OCIHandle* error, char const* text, uint32_t length, uint32_t syntax,
                    uint32_t) {
  LiteStatement* st = statementOf(stmt, error);
  if (!st) return OCI_ERROR;
  if (!text) return usage(error, "no statement text");
  if (syntax != OCI_NTV_SYNTAX) return usage(error, "only the native syntax is served");
  // Only stores the text. It is compiled at execution, since no database is known here, so a
  // syntax error shows up there.
  st->text.assign(text, length);
  st->prepared = true;
  // Binds and defines belong to the old text and must be made anew after each prepare.
  st->binds.clear();
  st->defines.clear();
  st->clearResult();
  return OCI_SUCCESS;
}

int liteStmtExecute(OCIHandle* service, OCIHandle* stmt, OCIHandle* error, uint32_t iterations, uint32_t rowOffset,
                    uint32_t mode) {
  LiteServer* server = sessionOf(service, error);
  if (!server) return OCI_ERROR;
  LiteStatement* st = statementOf(stmt, error);
  if (!st) return OCI_ERROR;
  if (!st->prepared) return usage(error, "the statement has not been prepared");
  if (mode != OCI_DEFAULT && mode != OCI_STMT_SCROLLABLE_READONLY) return usage(error, "execution mode not served");
  // A query may come with 0 or 1 iterations and runs the same way with either.
  if (iterations > 1 || rowOffset) return usage(error, "array execution is not served");
  st->clearResult();
  sqlite3* db = server->db;
  // Leaves the statement without a result, so a fetch after it is refused.
  if (idleTransactionEnd(db, st->text)) return OCI_SUCCESS;
  sqlite3_stmt* compiled = nullptr;
  char const* tail = nullptr;
  if (sqlite3_prepare_v2(db, st->text.c_str(), (int)st->text.size(), &compiled, &tail) != SQLITE_OK)
    return engineError(error, db);
  std::unique_ptr<sqlite3_stmt, Finalize> raw(compiled);
  // SQLite compiles a blank text or a lone comment to nothing without reporting an error.
  if (!raw) return usage(error, "empty statement");
  // SQLite compiles only the first statement of a text; the rest would be dropped silently.
  // "select 1;" leaves nothing behind its semicolon and passes.
  if (!onlySpace(tail)) return usage(error, "one statement per execution");
  if (!bindAll(db, raw.get(), st, error)) return OCI_ERROR;
  bool query = sqlite3_column_count(raw.get()) > 0;
  if (!query && iterations == 0) return usage(error, "a statement that is no query needs one iteration");
  // A change opens a transaction that only a commit or rollback ends.
  if (!sqlite3_stmt_readonly(raw.get()) && sqlite3_get_autocommit(db) && !execText(db, "BEGIN", error))
    return OCI_ERROR;
  // Installed only when a hook is set, and removed again straight after the run, so the "BEGIN"
  // above and later calls do not trigger it.
  if (progressHook) sqlite3_progress_handler(db, LITE_PROGRESS_STEPS, onProgress, nullptr);
  bool ok = runToEnd(db, raw.get(), st, error);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  if (!ok) {
    st->clearResult();
    return OCI_ERROR;
  }
  // Set only after a full run, so fetching and describing never see a partial result.
  st->executed = true;
  st->scrollable = mode == OCI_STMT_SCROLLABLE_READONLY;
  return OCI_SUCCESS;
}

int liteStmtFetch(OCIHandle* stmt, OCIHandle* error, uint32_t rows, uint16_t orientation, int32_t, uint32_t) {
  if (fetchHook) fetchHook();
  LiteStatement* st = statementOf(stmt, error);
  if (!st) return OCI_ERROR;
  if (!st->executed || st->columns.empty()) return usage(error, "no query has been executed");
  // Asking for no rows succeeds and leaves the position alone.
  if (rows == 0) return OCI_SUCCESS;
  if (rows > 1) return usage(error, "one row per fetch");
  if (!st->scrollable && orientation != OCI_FETCH_NEXT)
    return usage(error, "only the next row of a statement executed without scrolling");
  // Signed and 64 bits wide, so that the row before the first gives 0 or -1 and does not wrap
  // around. The last row of an empty result is 0 and gives OCI_NO_DATA as well. With 3 rows, a
  // next at position 3 finds nothing, and a prior after it gives row 2.
  int64_t target;
  switch (orientation) {
    case OCI_FETCH_NEXT: target = (int64_t)st->position + 1; break;
    case OCI_FETCH_PRIOR: target = (int64_t)st->position - 1; break;
    case OCI_FETCH_FIRST: target = 1; break;
    case OCI_FETCH_LAST: target = st->rows; break;
    default: return usage(error, "fetch orientation " + std::to_string(orientation) + " is not served");
  }
  // Past either end: no row, and the position stays.
  if (target < 1 || target > (int64_t)st->rows) return OCI_NO_DATA;
  // Moves before the values are converted, so a row that fails to convert still counts as fetched.
  st->position = (uint32_t)target;
  return fillRow(st, error);
}

int liteDefineByPos(OCIHandle* stmt, OCIHandle** define, OCIHandle* error, uint32_t position, void* buffer,
                    int32_t size, uint16_t type, int16_t* indicator, uint16_t* length, uint32_t) {
  if (define) *define = nullptr;
  LiteStatement* st = statementOf(stmt, error);
  if (!st) return OCI_ERROR;
  if (!st->prepared) return usage(error, "the statement has not been prepared");
  if (position < 1 || position > LITE_MAX_POSITION)
    return usage(error, "define position " + std::to_string(position) + " out of range");
  if (char const* bad = badBuffer(type, size, buffer)) return usage(error, bad);
  if (!buffer && size > 0) return usage(error, "a define needs a buffer");
  if (length && (type == SQLT_STR || type == SQLT_BIN) && (uint32_t)size > LITE_MAX_RETURN_LENGTH)
    return usage(error, "a 16-bit returned length allows buffers of at most 65535 bytes");
  // Defining position 3 first leaves 1 and 2 with type 0, which the fetch skips. The upper limit
  // above bounds this growth.
  if (st->defines.size() < position) st->defines.resize(position);
  st->defines[position - 1] = LiteDefine{buffer, size, type, indicator, length};
  // The handle only satisfies the interface; freeing it does not undo the define. Defining a
  // position again replaces its buffer and makes another handle.
  OCIHandle* handle = newChild(st, stmt, OCI_HTYPE_DEFINE, new LiteChild);
  if (define) *define = handle;
  return OCI_SUCCESS;
}

int liteBindByName(OCIHandle* stmt, OCIHandle** bind, OCIHandle* error, char const* name, int32_t nameLength,
                   void* value, int32_t size, uint16_t type, int16_t* indicator, uint32_t) {
  if (bind) *bind = nullptr;
  LiteStatement* st = statementOf(stmt, error);
  if (!st) return OCI_ERROR;
  if (!st->prepared) return usage(error, "the statement has not been prepared");
  if (!name) return usage(error, "a bind needs a name");
  // A negative length means that the name ends in a zero byte.
  std::string n(name, nameLength < 0 ? std::strlen(name) : (size_t)nameLength);
  if (n.empty() || n == ":") return usage(error, "a bind needs a name");
  // The name may come with or without its colon. SQLite counts the colon as part of the
  // placeholder's name, so it is added for the later lookup.
  if (n[0] != ':') n.insert(n.begin(), ':');
  if (char const* bad = badBuffer(type, size, value)) return usage(error, bad);
  LiteBind b{n, value, size, type, indicator};
  auto same = std::find_if(st->binds.begin(), st->binds.end(), [&](LiteBind const& o) { return o.name == n; });
  // Binding a name again replaces the earlier bind, so bindAll meets each name once.
  if (same != st->binds.end()) *same = b;
  else st->binds.push_back(b);
  OCIHandle* handle = newChild(st, stmt, OCI_HTYPE_BIND, new LiteChild);
  if (bind) *bind = handle;
  return OCI_SUCCESS;
}

int liteLobGetLength(OCIHandle*, OCIHandle* error, OCIHandle* locator, uint32_t* length) {
  if (length) *length = 0;
  LiteLob* lob = lobOf(locator, error);
  if (!lob) return OCI_ERROR;
  if (!length) return usage(error, "no place for the length");
  *length = (uint32_t)lob->data.size();
  return OCI_SUCCESS;
}

int liteLobRead(OCIHandle*, OCIHandle* error, OCIHandle* locator, uint32_t* amount, uint32_t offset, void* buffer,
                uint32_t size, uint8_t) {
  LiteLob* lob = lobOf(locator, error);
  if (!lob || !amount) return lob ? usage(error, "no place for the amount") : OCI_ERROR;
  if (!buffer || !size) return usage(error, "a LOB is read into a buffer");
  // The offset and amount count only on the first call; while a read is under way, each call takes
  // the next piece of the range set then.
  if (!lob->reading) {
    if (offset < 1) return usage(error, "LOB offsets begin at 1");
    uint64_t start = offset - 1;
    if (start >= lob->data.size()) {
      *amount = 0;
      return OCI_NO_DATA;
    }
    uint64_t rest = lob->data.size() - start;
    lob->readAt = start;
    // An amount of 0 means up to the end. For 10 bytes read from offset 1 into a buffer of 4, the
    // pieces are 4, 4 and 2 bytes, with OCI_NEED_DATA twice and then OCI_SUCCESS.
    lob->readEnd = start + (*amount == 0 ? rest : std::min<uint64_t>(*amount, rest));
    lob->logIndex = startLobStream(false);
  }
  uint64_t n = std::min<uint64_t>(size, lob->readEnd - lob->readAt);
  std::memcpy(buffer, lob->data.data() + lob->readAt, (size_t)n);
  lob->readAt += n;
  *amount = (uint32_t)n;
  logChunk(lob, (uint32_t)n);
  lob->reading = lob->readAt < lob->readEnd;
  return lob->reading ? OCI_NEED_DATA : OCI_SUCCESS;
}

int liteLobWrite(OCIHandle*, OCIHandle* error, OCIHandle* locator, uint32_t* amount, uint32_t offset,
                 void const* buffer, uint32_t size, uint8_t chunk, uint8_t) {
  LiteLob* lob = lobOf(locator, error);
  if (!lob || !amount) return lob ? usage(error, "no place for the amount") : OCI_ERROR;
  if (lob->fetched) return usage(error, "a LOB fetched from a row is read only");
  if (!buffer && size) return usage(error, "no bytes to write");
  bool first = chunk == OCI_ONE_PIECE || chunk == OCI_FIRST_PIECE;
  // A first or single piece needs that no write is open, a next or last piece that one is.
  if (first == lob->writing) return usage(error, first ? "a LOB write is under way" : "no LOB write is under way");
  if (chunk > OCI_LAST_PIECE) return usage(error, "unknown LOB write step");
  uint32_t n = size;
  if (first) {
    if (offset < 1) return usage(error, "LOB offsets begin at 1");
    // For a single piece, a smaller nonzero amount limits the bytes taken from the buffer.
    if (chunk == OCI_ONE_PIECE && *amount && *amount < n) n = *amount;
    lob->writeAt = offset - 1;
    lob->written = 0;
    lob->logIndex = startLobStream(true);
  }
  // Computed in 64 bits, so a large offset cannot wrap past the limit. Going over it ends the
  // write, and pieces already written stay.
  if (lob->writeAt + n > LITE_MAX_LOB_BYTES) {
    lob->writing = false;
    return usage(error, "a LOB holds at most 1000000000 bytes");
  }
  // Bytes beyond the end of the LOB are appended, a gap filled with zero bytes.
  if (lob->data.size() < lob->writeAt + n) lob->data.resize((size_t)(lob->writeAt + n), '\0');
  // Writing replaces bytes in place and never shortens the LOB. Two bytes at offset 6 of a 3-byte
  // LOB give 7 bytes, of which the fourth and fifth are zero.
  if (n) std::memcpy(&lob->data[(size_t)lob->writeAt], buffer, n);
  lob->writeAt += n;
  lob->written += n;
  logChunk(lob, n);
  // A first or next piece leaves the write open. `amount` then gives the size of that piece, and
  // the total at the end: pieces of 4, 4 and 2 bytes report 4, 4 and 10.
  lob->writing = chunk == OCI_FIRST_PIECE || chunk == OCI_NEXT_PIECE;
  *amount = lob->writing ? n : (uint32_t)lob->written;
  return lob->writing ? OCI_NEED_DATA : OCI_SUCCESS;
}

int liteTransStart(OCIHandle* service, OCIHandle* error, uint32_t, uint32_t) {
  LiteServer* server = sessionOf(service, error);
  if (!server) return OCI_ERROR;
  // Inside an open transaction this does nothing and succeeds, because SQLite refuses a second
  // BEGIN.
  if (sqlite3_get_autocommit(server->db) && !execText(server->db, "BEGIN", error)) return OCI_ERROR;
  return OCI_SUCCESS;
}

int liteTransCommit(OCIHandle* service, OCIHandle* error, uint32_t) {
  LiteServer* server = sessionOf(service, error);
  if (!server) return OCI_ERROR;
  // With no transaction open there is nothing to commit, and the call succeeds without asking
  // SQLite, which would report an error. The rollback below works the same way.
  if (!sqlite3_get_autocommit(server->db) && !execText(server->db, "COMMIT", error)) return OCI_ERROR;
  return OCI_SUCCESS;
}

int liteTransRollback(OCIHandle* service, OCIHandle* error, uint32_t) {
  LiteServer* server = sessionOf(service, error);
  if (!server) return OCI_ERROR;
  if (!sqlite3_get_autocommit(server->db) && !execText(server->db, "ROLLBACK", error)) return OCI_ERROR;
  return OCI_SUCCESS;
}

int liteBreak(OCIHandle* service, OCIHandle* error) {
  LiteServer* server = sessionOf(service, error);
  if (!server) return OCI_ERROR;
  // Makes a statement running on this connection stop at its next check, and its execution then
  // fails with SQLite's interrupt error. Since a statement runs to its end within liteStmtExecute,
  // this has to come from the progress hook or another thread.
  sqlite3_interrupt(server->db);
  return OCI_SUCCESS;
}
