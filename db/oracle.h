// The Oracle driver and module: TOracleSQLdatabase over the client layer
// (db_int_o), ConnectOracle, the folder oracle with LongLength and the
// class Cursor. The layer of this build reaches no server, so connecting
// fails with its text and a Cursor finds no Oracle connection.
#ifndef KIV_DB_ORACLE_H
#define KIV_DB_ORACLE_H

#include <string>
#include <vector>

#include "db/db_int.h"
#include "objects/userclassvalues.h"

class KIVShell;
struct OCIHandle;

const int ORACLE_MAX_MARKERS = 200;       // bound values of one statement
const int ORACLE_DEFAULT_LONG_LENGTH = 7000;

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

  // 1 (the error text recorded) when `status` is an error.
  int checkerr(OCIHandle* error, int status);

 private:
  OCIHandle* srvhp = nullptr;
  OCIHandle* svchp = nullptr;
  OCIHandle* authp = nullptr;
  KivString errorText;
  bool autoCommit = true;
  int fetching = 0;
  int cancelRequested = 0;

  void freeHandles();
  // Writes the error text through kiv_wrer; 0.
  int failWith(int status);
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

// A scrollable cursor over one query; shared, never copied.
class OracleCursorInstance : public ClassInstanceValue {
 public:
  TOracleSQLdatabase* db = nullptr;
  OCIHandle* stmt = nullptr;

  explicit OracleCursorInstance(OracleCursorClassValue* cls);
  ~OracleCursorInstance() override;
  Value* makeCopy() override { return this; }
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

#endif
