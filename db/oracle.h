// The Oracle driver and module: TOracleSQLdatabase over the client layer
// (db_int_o), ConnectOracle, the folder oracle with LongLength and the
// class Cursor. Statements reach the layer with their markers turned into
// bound variables; a query's whole result goes into the row cache at open.
#ifndef KIV_DB_ORACLE_H
#define KIV_DB_ORACLE_H

#include <atomic>
#include <string>
#include <vector>

#include "db/db_int.h"
#include "objects/userclassvalues.h"

class CollectionValue;
class KIVShell;
class TTableCash;
struct OCIHandle;
struct TCashField;

const int ORACLE_MAX_MARKERS = 200;                   // bound values of one statement
const int ORACLE_MAX_COLUMNS = TDataset::MAX_FIELDS;  // columns of one query
const int ORACLE_MAX_HANDLES = 1000;                  // query handles; 0 is never used
const int ORACLE_DEFAULT_LONG_LENGTH = 7000;
// The returned length of a long value is 16 bits wide.
const int32_t ORACLE_MAX_LONG_LENGTH = 65535;
const uint32_t ORACLE_LOB_CHUNK = 5000;
// A NUMBER(38) column arrives as its decimal text: 38 digits, a sign, the zero.
const int ORACLE_NUMBER_TEXT = 40;
const int ORACLE_DATE_SIZE = 7;

extern char const* const ORACLE_TOO_MANY_MARKERS_TEXT;  // "too many parameters (at most 200)"
extern char const* const ORACLE_TOO_MANY_COLUMNS_TEXT;  // "too many columns (at most 300)"

// The values bound to the markers of one statement; they stay until the
// statement is freed.
struct OracleBinds {
  std::string values[ORACLE_MAX_MARKERS];
  int count = 0;
  int16_t nullIndicator = -1;

  void clear();
};

// The receiving buffers of a statement's columns: a buffer per column (a
// LOB locator for the large-object kinds), its null indicator and its
// returned length.
struct OracleDefines {
  void* buffers[ORACLE_MAX_COLUMNS] = {};
  FieldType kinds[ORACLE_MAX_COLUMNS] = {};
  int32_t sizes[ORACLE_MAX_COLUMNS] = {};
  int16_t indicators[ORACLE_MAX_COLUMNS] = {};
  uint16_t lengths[ORACLE_MAX_COLUMNS] = {};
  int count = 0;  // buffers in use

  OracleDefines() = default;
  OracleDefines(OracleDefines const&) = delete;
  OracleDefines& operator=(OracleDefines const&) = delete;
  ~OracleDefines() { clear(); }
  // Frees every buffer and locator.
  void clear();
  bool isNull(int k) const { return indicators[k] == -1; }
  // The received bytes of a string or raw column (never beyond its buffer).
  int byteCount(int k) const;
  char const* bytes(int k) const { return static_cast<char const*>(buffers[k]); }
  int32_t int32At(int k) const;
  int64_t int64At(int k) const;
  double realAt(int k) const;
  Tdatetime dateAt(int k) const;
  OCIHandle* locator(int k) const { return static_cast<OCIHandle*>(buffers[k]); }
};

class TOracleSQLdatabase : public TDatabase {
 public:
  explicit TOracleSQLdatabase(char const* alias);
  ~TOracleSQLdatabase() override;

  bool canCancel() override { return true; }
  void doCancel() override;
  int connect(char const* server, char const* database, char const* user, char const* password) override;
  void disconnect() override;
  int exec_query(KivString const& sql) override;
  KivString last_error() override { return errorText; }
  int start_transaction() override;
  int commit_transaction() override;
  int rollback_transaction() override;
  bool isAutoCommitMode() override { return autoCommit; }
  void setAutoCommitMode(bool on) override { autoCommit = on; }
  KivString driver_name() override;
  // Apostrophes doubled: the server takes no backslash escapes.
  KivString escape_string(char const* bytes, int length, char quote = '\'') override;
  // Its escape_string: Oracle knows no backslash escapes.
  char const* quote_value(char const* bytes, int length, char quote, KivString& out) override;
  // "--" opens a comment before any byte; "#" and "/*!" open none.
  SqlDialect sql_dialect() override;

  // Result sets (0 on failure, the error text recorded).
  int open_query(KivString const& sql, void* extra, bool flag) override;
  void close_query(int handle) override;
  int fetch_query(int handle) override;
  int get_at(int handle, int row) override;
  void first(int handle) override;
  void last(int handle) override;
  bool eof(int handle) override;
  int records_count(int handle) override;
  int fields_count(int handle) override;
  FieldType field_type(int handle, int column) override;
  KivString field_name(int handle, int column) override;
  int field_size(int handle, int column) override;
  TField* get_field(int handle, int column, TField* field) override;

  // 1 (the error text recorded) when `status` is an error.
  int checkerr(OCIHandle* error, int status);
  // Writes the current error of the process error handle; false.
  bool report_error();
  // Prepares `stmt` with its markers as placeholders and binds their
  // values into `binds`; false (the error text set) for too many markers.
  using TDatabase::do_query_stuff;
  bool do_query_stuff(OCIHandle* stmt, char const* sql, OracleBinds& binds);

  // Reserves a query handle and executes the query (mode 0, or 8 for a
  // scrollable cursor); 1 when ready to fetch.
  int prepare_open_query(char const* sql, OCIHandle*& stmt, int& handle, OracleBinds& binds, uint32_t mode);
  // Describes and defines the columns: the column count plus 1, 0 when a
  // LOB column cannot be defined, -1 for an unknown kind or too many.
  int prepare_cash(OCIHandle* stmt, int handle, OracleDefines& defines);
  // The fetched row into the next cells of the cache.
  bool cache_record(TTableCash* cache, int& cell, OracleDefines const& defines);
  bool stream_read_lob(OCIHandle* locator, KivString& out, bool verbose);
  bool stream_write_lob(OCIHandle* locator, KivString const& text, bool verbose);
  // One row of `orientation` into the first cells of the handle's cache:
  // 1 cached, 0 the row could not be cached, -1 the fetch failed.
  int fetch(uint16_t orientation, OCIHandle* stmt, int handle, OracleDefines const& defines);
  // One row of `orientation` appended to `row` as named items: 1 a row,
  // 0 no row, -1 an error (written).
  int fetch_into(uint16_t orientation, CollectionValue* row, OCIHandle* stmt, int handle,
                 OracleDefines const& defines);
  bool cache_record_into(TTableCash* cache, CollectionValue* row, OracleDefines const& defines);
  // Frees a query handle and its cache.
  void release_handle(int handle);
  bool isFetching() const { return fetching.load() != 0; }

 private:
  OCIHandle* srvhp = nullptr;
  OCIHandle* svchp = nullptr;
  OCIHandle* authp = nullptr;
  TTableCash* cash[ORACLE_MAX_HANDLES] = {};
  int cur_row[ORACLE_MAX_HANDLES] = {};
  KivString errorText;
  Interpreter* interpreter = nullptr;
  bool autoCommit = true;
  // A cancel may come from a signal handler while rows are fetched.
  std::atomic<int> fetching{0};
  std::atomic<int> cancelRequested{0};

  void freeHandles();
  // Writes the error text through kiv_wrer; 0.
  int failWith(int status);
  TTableCash* cacheOf(int handle) const;
  TCashField const* cellOf(int handle, int column);
  // The fetch loop of open_query; false on a failed fetch or a cancel.
  bool fetch_all(OCIHandle* stmt, TTableCash* cache, OracleDefines const& defines);
};

// One marker of a statement as the driver binds it: its kind letter and
// its decoded value.
struct OracleMarker {
  char kind;
  std::string value;
};

// The statement text with each marker outside single-quoted literals
// replaced by its placeholder (":p0", ":p1", ...), and the markers in text
// order. False (nothing usable) for more than ORACLE_MAX_MARKERS markers.
bool oracle_placeholders(char const* sql, std::string& text, std::vector<OracleMarker>& markers);
// The FieldType of an Oracle column type and precision.
FieldType OracleTypeToKIV(uint16_t type, uint8_t precision);
// The 7-byte date of the layer (16-bit year, little-endian first) and back.
void oracle_date_bytes(Tdatetime const& date, unsigned char* out);
Tdatetime oracle_date_of(unsigned char const* bytes);

// Makes and connects a driver under `alias`; 1 when connected. A failed
// driver and its handles are freed.
int make_OracleSQLconnection(Interpreter* in, char const* alias, char const* server, char const* user,
                             char const* password);

class OracleCursorClassValue : public UserClassValue {
 public:
  OracleCursorClassValue(char const* name, UserClassValue* parent);
  Value* makeInstance(Interpreter* in, VType subtype, RWStyle style) override;
  UserClassValue* make_new_subclass(char const* name, ClassValue** table) override;
};

// A scrollable cursor over one query; shared, never copied. It holds its
// driver through the driver's use count.
class OracleCursorInstance : public ClassInstanceValue {
 public:
  TOracleSQLdatabase* db = nullptr;
  OracleBinds binds;
  OracleDefines defines;
  int query = 0;
  int columns = 0;
  OCIHandle* stmt = nullptr;

  explicit OracleCursorInstance(OracleCursorClassValue* cls);
  ~OracleCursorInstance() override;
  Value* makeCopy() override;

  // 1 when the cursor is ready.
  int set_database(TOracleSQLdatabase* driver, char const* sql);
  int fetch(uint16_t orientation, CollectionValue* row);
  int currentPos();

 private:
  void release();
};

int InitOracleModule(KIVShell* shell);
Value* fOracleConnect(int argc, Value** argv, Interpreter* in);
Value* fOracleCursor(int argc, Value** argv, Interpreter* in);
Value* fOracleCursorNext(int argc, Value** argv, Interpreter* in);
Value* fOracleCursorPrev(int argc, Value** argv, Interpreter* in);
Value* fOracleCursorFirst(int argc, Value** argv, Interpreter* in);
Value* fOracleCursorLast(int argc, Value** argv, Interpreter* in);
Value* fOracleCursorCurrentPos(int argc, Value** argv, Interpreter* in);
Value* fGetLongLength(int argc, Value** argv, Interpreter* in);
// oracle.LongLength checked for an open: 0 (message written) outside 1..65535.
int oracleLongLength(Interpreter* in, int32_t* length);

#endif
