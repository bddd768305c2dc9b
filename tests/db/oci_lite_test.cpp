// The SQLite back end of the Oracle client layer, through the layer's calls
// on a scratch SQLite file.
#ifdef KIV_ORACLE_SQLITE

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/db_int_o.h"
#include "db/db_int_o_lite.h"

namespace {

// mkstemp creates an empty file, which SQLite opens as an empty database. Just the name is kept,
// so the descriptor is closed at once, and removing the file is left to the caller.
std::string scratchFile() {
  char name[] = "/tmp/kiv_oci_lite_XXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  return name;
}

// One connection: server, service context and session on its own error
// handle, with one statement at a time.
struct Connection {
  OCIHandle *error = nullptr, *server = nullptr, *service = nullptr, *session = nullptr, *stmt = nullptr;

  Connection() {
    // OracleInit comes first because the allocations below use oracleEnv as their parent.
    OracleInit();
    OCIHandleAlloc(oracleEnv, &error, OCI_HTYPE_ERROR);
    OCIHandleAlloc(oracleEnv, &server, OCI_HTYPE_SERVER);
    OCIHandleAlloc(oracleEnv, &service, OCI_HTYPE_SVCCTX);
    OCIHandleAlloc(oracleEnv, &session, OCI_HTYPE_SESSION);
  }
  // The statement goes first, then the session ends and the server is detached while their handles
  // still exist. The error handle is freed last because both of those calls take it. This also
  // runs for a connection whose open() was refused or whose session a test has already ended.
  ~Connection() {
    if (stmt) OCIHandleFree(stmt, OCI_HTYPE_STMT);
    OCISessionEnd(service, error, session, OCI_DEFAULT);
    OCIServerDetach(server, error, OCI_DEFAULT);
    OCIHandleFree(session, OCI_HTYPE_SESSION);
    OCIHandleFree(server, OCI_HTYPE_SERVER);
    OCIHandleFree(service, OCI_HTYPE_SVCCTX);
    OCIHandleFree(error, OCI_HTYPE_ERROR);
  }
  // As the driver connects: a failed attach shows when the session begins.
  int open(std::string const& name, char const* user = "kiv", char const* password = "kiv") {
    // The status of the attach is dropped here; open() reports what OCISessionBegin returns. The
    // session begins on the service context, so the server has to be set on that context first,
    // and the user name and password on the session.
    OCIServerAttach(server, error, name.c_str(), (int32_t)name.size(), OCI_DEFAULT);
    OCIAttrSet(service, OCI_HTYPE_SVCCTX, server, 0, OCI_ATTR_SERVER, error);
    OCIAttrSet(session, OCI_HTYPE_SESSION, user, (uint32_t)std::strlen(user), OCI_ATTR_USERNAME, error);
    OCIAttrSet(session, OCI_HTYPE_SESSION, password, (uint32_t)std::strlen(password), OCI_ATTR_PASSWORD, error);
    int status = OCISessionBegin(service, error, session, OCI_CRED_RDBMS, OCI_DEFAULT);
    // The session is tied to the service context only after it has begun, so a refused login
    // leaves the context without one.
    if (status == OCI_SUCCESS) OCIAttrSet(service, OCI_HTYPE_SVCCTX, session, 0, OCI_ATTR_SESSION, error);
    return status;
  }
  // A fresh statement prepared with `sql`.
  int prepare(std::string const& sql) {
    // Freeing the old statement also discards its binds, defines and rows, so these must be made
    // anew after each prepare(). The helpers run(), query() and value() all come through here and
    // end whatever query was open.
    if (stmt) OCIHandleFree(stmt, OCI_HTYPE_STMT);
    OCIHandleAlloc(oracleEnv, &stmt, OCI_HTYPE_STMT);
    return OCIStmtPrepare(stmt, error, sql.c_str(), (uint32_t)sql.size(), OCI_NTV_SYNTAX, OCI_DEFAULT);
  }
  // A change is executed with one iteration and a query with none, as run() and query() do. Zero
  // iterations for a change is an error, which BindMistakesFailTheExecution checks.
  int execute(uint32_t iterations = 1, uint32_t mode = OCI_DEFAULT) {
    return OCIStmtExecute(service, stmt, error, iterations, 0, mode);
  }
  int run(std::string const& sql) {
    int status = prepare(sql);
    return status == OCI_SUCCESS ? execute() : status;
  }
  // With zero iterations nothing is fetched during the execution, so a test can describe the
  // columns and define its buffers afterwards, before the first fetch().
  int query(std::string const& sql, uint32_t mode = OCI_DEFAULT) {
    int status = prepare(sql);
    return status == OCI_SUCCESS ? execute(0, mode) : status;
  }
  int fetch(uint16_t orientation = OCI_FETCH_NEXT) { return OCIStmtFetch2(stmt, error, 1, orientation, 0, 0); }
  // The define handle is dropped because it belongs to the statement and goes with it. The buffers
  // are passed by address and filled by later fetches, so they must live until the last fetch.
  int define(uint32_t position, void* buffer, int32_t size, uint16_t type, int16_t* indicator = nullptr,
             uint16_t* length = nullptr) {
    OCIHandle* handle = nullptr;
    return OCIDefineByPos(stmt, &handle, error, position, buffer, size, type, indicator, length, OCI_DEFAULT);
  }
  // The length -1 says that the name ends at its NUL. The value is passed by address, so it has to
  // stay alive until the statement has been executed.
  int bind(char const* name, void* value, int32_t size, uint16_t type, int16_t* indicator = nullptr) {
    OCIHandle* handle = nullptr;
    return OCIBindByName(stmt, &handle, error, name, -1, value, size, type, indicator, OCI_DEFAULT);
  }
  // The first column of the single row of `sql`, as text ("NULL" for null).
  std::string value(std::string const& sql) {
    // Failures come back as text, so a test that compares the result shows the reason in its
    // message. A value too long for the 200-byte buffer is reported as a failed fetch as well,
    // because a cut value does not return OCI_SUCCESS.
    if (query(sql) != OCI_SUCCESS) return "query failed: " + errorText();
    char text[200];
    int16_t indicator = 0;
    define(1, text, sizeof text, SQLT_STR, &indicator);
    if (fetch() != OCI_SUCCESS) return "fetch failed: " + errorText();
    return indicator == -1 ? "NULL" : text;
  }
  int32_t errorCode() {
    int32_t code = 0;
    OCIErrorGet(error, 1, &code, nullptr, 0);
    return code;
  }
  std::string errorText() {
    char text[512] = "";
    OCIErrorGet(error, 1, nullptr, text, sizeof text);
    return text;
  }
  uint32_t position() {
    // Starts at 99, which no test expects, so a call that fails to write the position cannot pass
    // for position 0.
    uint32_t at = 99;
    OCIAttrGet(stmt, OCI_HTYPE_STMT, &at, nullptr, OCI_ATTR_CURRENT_POSITION, error);
    return at;
  }
};

class OciLite : public ::testing::Test {
 protected:
  // Members are initialized in the order of declaration, so `file` must stay before `name`, which
  // is built from it.
  std::string file = scratchFile();
  std::string name = "sqlite:" + file;
  Connection c;

  void SetUp() override { ASSERT_EQ(c.open(name), OCI_SUCCESS) << c.errorText(); }
  void TearDown() override {
    // The hooks are set without naming a connection, so they would outlast the test and still
    // refer to its local variables. Clearing them here keeps them from the next test, also when an
    // assertion ends a test early.
    liteSetProgressHook(nullptr);
    liteSetFetchHook(nullptr);
    std::remove(file.c_str());
  }
};

TEST(OciLiteLogin, OneUserAndPasswordAndServerNames) {
  std::string file = scratchFile();
  struct Case {
    char const* server;
    char const* user;
    char const* password;
    int32_t code;  // 0: the session begins
  } const cases[] = {
      {"sqlite:", "kiv", "kiv", LITE_ERR_USAGE},
      {"sqlite:/no/such/dir/x.db", "kiv", "kiv", SQLITE_CANTOPEN},
      {"", "kiv", "kiv", ORA_NO_SERVER},
      {"orcl", "kiv", "kiv", ORA_NO_SERVER},
      {nullptr, "kiv", "wrong", LITE_ERR_LOGIN},
      {nullptr, "scott", "kiv", LITE_ERR_LOGIN},
      {nullptr, "kiv", "", LITE_ERR_LOGIN},
      {nullptr, "kiv", "kiv", 0},
  };
  for (Case const& k : cases) {
    Connection c;
    // A null server in the table means the scratch file, whose name is known only at run time.
    int status = c.open(k.server ? k.server : "sqlite:" + file, k.user, k.password);
    EXPECT_EQ(status, k.code ? OCI_ERROR : OCI_SUCCESS) << k.user << "/" << k.password;
    if (!k.code) continue;
    EXPECT_EQ(c.errorCode(), k.code) << k.user << "/" << k.password;
    std::string text = c.errorText();
    // For a missing server just the code is compared. The other messages must start with "sqlite:
    // ", end with a newline and carry no Oracle wording, so that a reader can tell which back end
    // spoke.
    if (k.code == ORA_NO_SERVER) continue;
    EXPECT_EQ(text.rfind("sqlite: ", 0), 0u) << text;
    EXPECT_EQ(text.find("Oracle"), std::string::npos) << text;
    EXPECT_EQ(text.find("ORA"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
  }
  // A refused session leaves nothing to run statements on.
  Connection refused;
  ASSERT_EQ(refused.open("sqlite:" + file, "kiv", "nope"), OCI_ERROR);
  EXPECT_EQ(refused.errorText(), "sqlite: user name or password refused\n");
  // The file is the same one that the last case of the table opened with success, so the refusal
  // comes from the password alone and must also stop later statements.
  EXPECT_EQ(refused.run("create table t (a NUMBER)"), OCI_ERROR);
  std::remove(file.c_str());
}

TEST_F(OciLite, BindsByExternalType) {
  ASSERT_EQ(c.run("create table t (n NUMBER(38), r NUMBER, s VARCHAR2(20), b RAW(10), d DATE)"), OCI_SUCCESS);
  ASSERT_EQ(c.prepare("insert into t values (:p0, :p1, :p2, :p3, :p4)"), OCI_SUCCESS);
  int32_t n = -123456;
  double r = 1.5;
  char s[] = "it's";
  char b[] = {'a', '\0', 'b'};
  // The year takes two bytes, low byte first: 0xe8 + 0x07 * 256 = 232 + 1792 = 2024. Month, day,
  // hour, minute and second follow in a byte each; the bind passes 7 bytes and leaves out the
  // eighth.
  uint8_t d[8] = {0xe8, 0x07, 2, 29, 13, 5, 9, 0};  // 2024-02-29 13:05:09
  // Names are accepted without the colon, as here, and with it, as for p1 below.
  EXPECT_EQ(c.bind("p0", &n, 4, SQLT_INT), OCI_SUCCESS);
  EXPECT_EQ(c.bind(":p1", &r, 8, SQLT_FLT), OCI_SUCCESS);
  // The size includes the terminating NUL, yet the stored text must be the four characters of
  // "it's". The binary value below goes by its size instead and keeps its zero byte, hence hex
  // 610062.
  EXPECT_EQ(c.bind("p2", s, sizeof s, SQLT_STR), OCI_SUCCESS);
  EXPECT_EQ(c.bind("p3", b, 3, SQLT_BIN), OCI_SUCCESS);
  EXPECT_EQ(c.bind("p4", d, 7, SQLT_ODT), OCI_SUCCESS);
  ASSERT_EQ(c.execute(), OCI_SUCCESS) << c.errorText();
  // The same statement again, every value bound as null.
  int16_t null = -1;
  // Binding a name again replaces its earlier value without a new prepare. An indicator of -1
  // makes the value null whatever the buffer holds, so one integer buffer serves all five columns,
  // the date and the blob included.
  for (char const* p : {"p0", "p1", "p2", "p3", "p4"}) EXPECT_EQ(c.bind(p, &n, 4, SQLT_INT, &null), OCI_SUCCESS);
  ASSERT_EQ(c.execute(), OCI_SUCCESS) << c.errorText();
  ASSERT_EQ(c.run("commit"), OCI_SUCCESS);
  struct Case {
    char const* sql;
    char const* value;
  } const cases[] = {
      {"select n from t where rowid = 1", "-123456"},
      {"select typeof(n) from t where rowid = 1", "integer"},
      {"select r from t where rowid = 1", "1.5"},
      {"select s from t where rowid = 1", "it's"},
      {"select hex(b) from t where rowid = 1", "610062"},
      {"select typeof(b) from t where rowid = 1", "blob"},
      {"select d from t where rowid = 1", "2024-02-29 13:05:09"},
      {"select count(*) from t where rowid = 2 and coalesce(n, r, s, b, d) is null", "1"},
  };
  // Row 1 holds the first execution and row 2 the second. The last case uses coalesce, which is
  // null just when all five columns of row 2 are null.
  for (Case const& k : cases) EXPECT_EQ(c.value(k.sql), k.value) << k.sql;
}

TEST_F(OciLite, BindMistakesFailTheExecution) {
  ASSERT_EQ(c.run("create table t (a NUMBER)"), OCI_SUCCESS);
  int32_t n = 1;
  struct Case {
    char const* sql;
    char const* bound;  // a placeholder bound to 1, or null
    char const* text;
  } const cases[] = {
      {"insert into t values (:p0)", nullptr, "sqlite: placeholder :p0 is not bound\n"},
      {"insert into t values (1)", "p0", "sqlite: no placeholder :p0 in the statement\n"},
      {"insert into t values (1); delete from t", nullptr, "sqlite: one statement per execution\n"},
      {"insert into nowhere values (1)", nullptr, "sqlite: no such table: nowhere\n"},
      // Statements reach no other file.
      {"attach database 'other.db' as other", nullptr, "sqlite: too many attached databases - max 0\n"},
  };
  for (Case const& k : cases) {
    // Preparing succeeds even for a bad statement, and so does binding a name the statement lacks.
    // The mistake shows when the statement is executed, which is where the driver must look for
    // it.
    ASSERT_EQ(c.prepare(k.sql), OCI_SUCCESS);
    if (k.bound) {
      ASSERT_EQ(c.bind(k.bound, &n, 4, SQLT_INT), OCI_SUCCESS);
    }
    EXPECT_EQ(c.execute(), OCI_ERROR) << k.sql;
    EXPECT_EQ(c.errorText(), k.text) << k.sql;
  }
  ASSERT_EQ(c.prepare("insert into t values (:p0)"), OCI_SUCCESS);
  // An integer of 3 bytes and the unknown type 99 are refused by the bind call itself, unlike the
  // mistakes above.
  EXPECT_EQ(c.bind("p0", &n, 3, SQLT_INT), OCI_ERROR);
  EXPECT_EQ(c.bind("p0", &n, 4, 99), OCI_ERROR);
  EXPECT_EQ(c.execute(0), OCI_ERROR);  // a change needs one iteration
  // The empty table shows that the failed statements changed nothing; in particular, the insert in
  // front of the second statement was not run on its own.
  EXPECT_EQ(c.value("select count(*) from t"), "0");
}

TEST_F(OciLite, ColumnsOfEachDeclaredType) {
  ASSERT_EQ(c.run("create table t (i NUMBER(38), x NUMBER, v VARCHAR2(10), d DATE, w RAW(4), c CLOB, b BLOB, "
                  "p NUMBER(10, 2))"),
            OCI_SUCCESS);
  ASSERT_EQ(c.run("insert into t values (9000000000, 2.25, 'abc', '1999-12-31 23:59:58', x'00ff', 'text', "
                  "x'0102', 3.5)"),
            OCI_SUCCESS);
  ASSERT_EQ(c.run("insert into t values (null, null, null, null, null, null, null, null)"), OCI_SUCCESS);
  // The last two columns are expressions without a declared type. They must still be described, 7
  // as a number and 'q' as text, and SQLite names the latter by its source text, quotes included.
  ASSERT_EQ(c.query("select i, x, v, d, w, c, b, p, 7 as seven, 'q' from t order by rowid"), OCI_SUCCESS)
      << c.errorText();
  struct Column {
    char const* name;
    uint16_t type;
    int16_t precision;
  } const columns[] = {{"i", 2, 38},   {"x", 2, 0},     {"v", 1, 0},    {"d", 12, 0},    {"w", 23, 0},
                       {"c", 112, 0},  {"b", 113, 0},   {"p", 2, 10},   {"seven", 2, 0}, {"'q'", 1, 0}};
  uint32_t position = 1;
  for (Column const& k : columns) {
    OCIHandle* param = nullptr;
    // Positions count from 1. After the ten columns `position` is 11, and asking for it must fail
    // and leave `param` null, which is how a caller finds the end of the list.
    ASSERT_EQ(OCIParamGet(c.stmt, OCI_HTYPE_STMT, c.error, &param, position++), OCI_SUCCESS);
    uint16_t type = 0;
    int16_t precision = -1;
    char const* name = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(OCIAttrGet(param, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, c.error), OCI_SUCCESS);
    EXPECT_EQ(OCIAttrGet(param, OCI_DTYPE_PARAM, &precision, nullptr, OCI_ATTR_PRECISION, c.error), OCI_SUCCESS);
    EXPECT_EQ(OCIAttrGet(param, OCI_DTYPE_PARAM, &name, &length, OCI_ATTR_NAME, c.error), OCI_SUCCESS);
    EXPECT_EQ(type, k.type) << k.name;
    EXPECT_EQ(precision, k.precision) << k.name;
    EXPECT_EQ(std::string(name, length), k.name);
  }
  OCIHandle* param = nullptr;
  EXPECT_EQ(OCIParamGet(c.stmt, OCI_HTYPE_STMT, c.error, &param, position), OCI_ERROR);  // the end of the list
  EXPECT_EQ(param, nullptr);

  // 9000000000 does not fit 32 bits, so the column needs an 8-byte buffer.
  int64_t i = 0;
  double x = 0;
  char v[10];
  uint8_t d[8] = {};
  char w[4];
  OCIHandle *clob = nullptr, *blob = nullptr;
  OCIDescriptorAlloc(oracleEnv, &clob, OCI_DTYPE_LOB);
  OCIDescriptorAlloc(oracleEnv, &blob, OCI_DTYPE_LOB);
  // Left without values on purpose of no default: the fetch has to write an indicator for each
  // defined column, 0 for a value and -1 for null.
  int16_t ind[7];
  uint16_t len[7] = {};
  ASSERT_EQ(c.define(1, &i, 8, SQLT_INT, &ind[0]), OCI_SUCCESS);
  ASSERT_EQ(c.define(2, &x, 8, SQLT_FLT, &ind[1]), OCI_SUCCESS);
  ASSERT_EQ(c.define(3, v, sizeof v, SQLT_STR, &ind[2], &len[2]), OCI_SUCCESS);
  ASSERT_EQ(c.define(4, d, 8, SQLT_ODT, &ind[3]), OCI_SUCCESS);
  ASSERT_EQ(c.define(5, w, sizeof w, SQLT_BIN, &ind[4], &len[4]), OCI_SUCCESS);
  // For a LOB the define takes the address of the locator and the size -1. The locators must be
  // allocated before the fetch, which ties them to the row's data.
  ASSERT_EQ(c.define(6, &clob, -1, SQLT_CLOB, &ind[5]), OCI_SUCCESS);
  ASSERT_EQ(c.define(7, &blob, -1, SQLT_BLOB, &ind[6]), OCI_SUCCESS);
  ASSERT_EQ(c.fetch(), OCI_SUCCESS) << c.errorText();
  for (int k = 0; k < 7; ++k) EXPECT_EQ(ind[k], 0) << k;
  EXPECT_EQ(i, 9000000000);
  EXPECT_EQ(x, 2.25);
  EXPECT_STREQ(v, "abc");
  EXPECT_EQ(len[2], 3);
  // The year again has its low byte first: 0xcf + 0x07 * 256 = 207 + 1792 = 1999.
  EXPECT_EQ(std::vector<uint8_t>(d, d + 7), (std::vector<uint8_t>{0xcf, 0x07, 12, 31, 23, 59, 58}));
  EXPECT_EQ(len[4], 2);
  // The explicit length keeps the leading zero byte, at which a plain C string would end.
  EXPECT_EQ(std::string(w, 2), std::string("\0\xff", 2));
  uint32_t length = 0;
  EXPECT_EQ(OCILobGetLength(c.service, c.error, clob, &length), OCI_SUCCESS);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(OCILobGetLength(c.service, c.error, blob, &length), OCI_SUCCESS);
  EXPECT_EQ(length, 2u);
  // The second row is null throughout, so the same buffers and locators are used again and the
  // indicators must change from 0 to -1.
  ASSERT_EQ(c.fetch(), OCI_SUCCESS) << c.errorText();
  for (int k = 0; k < 7; ++k) EXPECT_EQ(ind[k], -1) << k;
  EXPECT_EQ(c.fetch(), OCI_NO_DATA);
  OCIDescriptorFree(clob, OCI_DTYPE_LOB);
  OCIDescriptorFree(blob, OCI_DTYPE_LOB);
}

TEST_F(OciLite, FetchConversions) {
  ASSERT_EQ(c.run("create table t (a NUMBER, s VARCHAR2(20))"), OCI_SUCCESS);
  // The rows get rowids 1 to 3. 3000000000 is above the 32-bit limit of 2147483647, so it fits an
  // 8-byte buffer but not a 4-byte one, and -7.9 becomes -7 because the fraction is dropped toward
  // zero.
  ASSERT_EQ(c.run("insert into t values (3000000000, 'x1'), (null, '2.75'), (-7.9, null)"), OCI_SUCCESS);
  struct Case {
    char const* sql;
    uint16_t type;
    int32_t size;
    int status;
    char const* text;  // the error, or the value as text
  } const cases[] = {
      {"select a from t where rowid = 1", SQLT_INT, 8, OCI_SUCCESS, "3000000000"},
      {"select a from t where rowid = 1", SQLT_INT, 4, OCI_ERROR, "sqlite: value 3000000000 does not fit its buffer\n"},
      {"select a from t where rowid = 3", SQLT_INT, 4, OCI_SUCCESS, "-7"},
      {"select s from t where rowid = 2", SQLT_FLT, 8, OCI_SUCCESS, "2.75"},
      {"select s from t where rowid = 1", SQLT_INT, 4, OCI_ERROR, "sqlite: value 'x1' is not a number\n"},
      {"select s from t where rowid = 1", SQLT_ODT, 8, OCI_ERROR, "sqlite: value 'x1' is not a date\n"},
      {"select a from t where rowid = 2", SQLT_INT, 4, OCI_ERROR,
       "sqlite: a null value was fetched without an indicator\n"},
  };
  for (Case const& k : cases) {
    ASSERT_EQ(c.query(k.sql), OCI_SUCCESS) << k.sql;
    union {
      int32_t i4;
      int64_t i8;
      double d;
      uint8_t date[8];
    } out{};
    // No indicator is passed, so a null has nowhere to be reported and the fetch must fail rather
    // than leave the buffer looking like a value.
    ASSERT_EQ(c.define(1, &out, k.size, k.type), OCI_SUCCESS) << k.sql;
    EXPECT_EQ(c.fetch(), k.status) << k.sql;
    // The type is tested before the size because a double is 8 bytes too. std::to_string gives
    // "2.750000", which is cut to "2.75" for the comparison.
    std::string got = k.status == OCI_ERROR ? c.errorText()
                      : k.type == SQLT_FLT  ? std::to_string(out.d).substr(0, 4)
                      : k.size == 8         ? std::to_string(out.i8)
                                            : std::to_string(out.i4);
    EXPECT_EQ(got, k.text) << k.sql;
  }
}

TEST_F(OciLite, ValueCutToItsBuffer) {
  ASSERT_EQ(c.run("create table t (v VARCHAR2(20), w RAW(20))"), OCI_SUCCESS);
  ASSERT_EQ(c.run("insert into t values ('abcdef', x'0102030405')"), OCI_SUCCESS);
  ASSERT_EQ(c.query("select v, w from t"), OCI_SUCCESS);
  // Text needs room for its NUL, so 4 bytes hold 3 characters of "abcdef". Binary data has no
  // terminator, so both bytes of w are data.
  char v[4];
  char w[2];
  int16_t ind[2] = {};
  uint16_t len[2] = {};
  ASSERT_EQ(c.define(1, v, sizeof v, SQLT_STR, &ind[0], &len[0]), OCI_SUCCESS);
  ASSERT_EQ(c.define(2, w, sizeof w, SQLT_BIN, &ind[1], &len[1]), OCI_SUCCESS);
  // A cut is a success with information, not an error: the buffers are filled, the length tells
  // what was stored (3 and 2), and the indicator tells what the whole value had (6 and 5).
  EXPECT_EQ(c.fetch(), OCI_SUCCESS_WITH_INFO);
  EXPECT_STREQ(v, "abc");
  EXPECT_EQ(len[0], 3);
  EXPECT_EQ(ind[0], 6);  // the whole length
  EXPECT_EQ(std::string(w, 2), "\x01\x02");
  EXPECT_EQ(len[1], 2);
  EXPECT_EQ(ind[1], 5);
  EXPECT_EQ(c.errorCode(), LITE_ERR_CUT);
  // A value that fits is no cut.
  ASSERT_EQ(c.query("select substr(v, 1, 3) from t"), OCI_SUCCESS);
  // "abc" and its NUL fill the 4 bytes exactly, the largest text that fits. The indicator still
  // holds 6 from the fetch before, so the fetch must set it back to 0.
  ASSERT_EQ(c.define(1, v, sizeof v, SQLT_STR, &ind[0], &len[0]), OCI_SUCCESS);
  EXPECT_EQ(c.fetch(), OCI_SUCCESS);
  EXPECT_EQ(ind[0], 0);
  // A 16-bit returned length cannot tell more than 65535 bytes.
  std::vector<char> big(70000);
  EXPECT_EQ(c.define(1, big.data(), (int32_t)big.size(), SQLT_STR, &ind[0], &len[0]), OCI_ERROR);
}

// Writes `text` into a fresh locator in chunks of at most 5,000 bytes, the
// way the driver streams a LOB; the statuses in order.
std::vector<int> writeInChunks(Connection& c, OCIHandle* locator, std::string const& text) {
  const uint32_t chunk = 5000;
  std::vector<int> statuses;
  // The total for the whole LOB, passed by the same address with each piece, while the size of the
  // piece goes in a separate argument.
  uint32_t amount = (uint32_t)text.size();
  if (text.size() <= chunk) {
    statuses.push_back(
        OCILobWrite(c.service, c.error, locator, &amount, 1, text.data(), amount, OCI_ONE_PIECE, SQLCS_IMPLICIT));
    return statuses;
  }
  for (size_t at = 0; at < text.size(); at += chunk) {
    uint32_t n = (uint32_t)std::min<size_t>(chunk, text.size() - at);
    // Text longer than one chunk is certain here, so the first piece is never also the last. For
    // 12000 bytes the pieces start at 0, 5000 and 10000; the third has 2000 bytes and reaches the
    // end, so it is the last.
    uint8_t step = at == 0 ? OCI_FIRST_PIECE : at + n == text.size() ? OCI_LAST_PIECE : OCI_NEXT_PIECE;
    statuses.push_back(OCILobWrite(c.service, c.error, locator, &amount, 1, text.data() + at, n, step, SQLCS_IMPLICIT));
  }
  return statuses;
}

// Reads a whole LOB as the driver does: the first read with the whole
// length, the rest into a 5,000-byte buffer while the status is 99.
std::string readInChunks(Connection& c, OCIHandle* locator, std::vector<int>& statuses) {
  uint32_t length = 0;
  OCILobGetLength(c.service, c.error, locator, &length);
  std::string out;
  char buffer[5000];
  // Going in, the amount asks for the whole length; coming out, it is the number of bytes put in
  // the buffer, which is what gets appended.
  uint32_t amount = length;
  int status = OCILobRead(c.service, c.error, locator, &amount, 1, buffer, std::min<uint32_t>(length, 5000),
                          SQLCS_IMPLICIT);
  statuses.push_back(status);
  out.append(buffer, amount);
  while (status == OCI_NEED_DATA) {
    // Zero asks for the next piece of the read already under way. For 12000 bytes the three calls
    // give 5000, 5000 and 2000 bytes, and the last one returns success, so no extra empty read
    // follows.
    amount = 0;
    status = OCILobRead(c.service, c.error, locator, &amount, 1, buffer, sizeof buffer, SQLCS_IMPLICIT);
    statuses.push_back(status);
    out.append(buffer, amount);
  }
  return out;
}

TEST_F(OciLite, LobsStreamInChunksOf5000) {
  ASSERT_EQ(c.run("create table t (k NUMBER(38), c CLOB, b BLOB)"), OCI_SUCCESS);
  struct Case {
    size_t size;
    std::vector<uint32_t> chunks;
    std::vector<int> statuses;
  } const cases[] = {
      {5000, {5000}, {OCI_SUCCESS}},
      {12000, {5000, 5000, 2000}, {OCI_NEED_DATA, OCI_NEED_DATA, OCI_SUCCESS}},
      {10000, {5000, 5000}, {OCI_NEED_DATA, OCI_SUCCESS}},
      {1, {1}, {OCI_SUCCESS}},
  };
  int32_t key = 0;
  for (Case const& k : cases) {
    std::string text;
    for (size_t n = 0; n < k.size; ++n) text += (char)('a' + n % 26);
    std::string bytes = text;
    // A leading zero byte in the BLOB shows up any handling of it as NUL-terminated text.
    bytes[0] = '\0';
    OCIHandle *clob = nullptr, *blob = nullptr;
    OCIDescriptorAlloc(oracleEnv, &clob, OCI_DTYPE_LOB);
    OCIDescriptorAlloc(oracleEnv, &blob, OCI_DTYPE_LOB);
    // The log of streams is emptied so that index 0 is the CLOB and index 1 the BLOB written next.
    // It is emptied again before the reads for the same reason.
    liteClearLobStreams();
    EXPECT_EQ(writeInChunks(c, clob, text), k.statuses) << k.size;
    EXPECT_EQ(writeInChunks(c, blob, bytes), k.statuses) << k.size;
    ASSERT_EQ(liteLobStreams().size(), 2u);
    EXPECT_TRUE(liteLobStreams()[0].write);
    EXPECT_EQ(liteLobStreams()[0].sizes, k.chunks) << k.size;
    EXPECT_EQ(liteLobStreams()[1].sizes, k.chunks) << k.size;
    // Stored through bound locators, then read back from a query.
    ++key;
    ASSERT_EQ(c.prepare("insert into t values (:p0, :p1, :p2)"), OCI_SUCCESS);
    c.bind("p0", &key, 4, SQLT_INT);
    c.bind("p1", &clob, -1, SQLT_CLOB);
    c.bind("p2", &blob, -1, SQLT_BLOB);
    ASSERT_EQ(c.execute(), OCI_SUCCESS) << c.errorText();
    // Length and storage types are joined in one text, "12000blobtext" for the second case, which
    // shows that the CLOB is stored as text and the BLOB as a blob.
    EXPECT_EQ(c.value("select length(b) || typeof(b) || typeof(c) from t where k = " + std::to_string(key)),
              std::to_string(k.size) + "blobtext");
    // The written locators are freed only after the execution, which takes their contents through
    // the bound addresses.
    OCIDescriptorFree(clob, OCI_DTYPE_LOB);
    OCIDescriptorFree(blob, OCI_DTYPE_LOB);

    ASSERT_EQ(c.query("select c, b from t where k = " + std::to_string(key)), OCI_SUCCESS);
    OCIHandle *readC = nullptr, *readB = nullptr;
    OCIDescriptorAlloc(oracleEnv, &readC, OCI_DTYPE_LOB);
    OCIDescriptorAlloc(oracleEnv, &readB, OCI_DTYPE_LOB);
    int16_t ind[2];
    c.define(1, &readC, -1, SQLT_CLOB, &ind[0]);
    c.define(2, &readB, -1, SQLT_BLOB, &ind[1]);
    ASSERT_EQ(c.fetch(), OCI_SUCCESS);
    liteClearLobStreams();
    std::vector<int> statuses;
    EXPECT_EQ(readInChunks(c, readC, statuses), text);
    EXPECT_EQ(statuses, k.statuses);
    // readInChunks appends to the list it is given, so it is emptied between the two LOBs.
    statuses.clear();
    EXPECT_EQ(readInChunks(c, readB, statuses), bytes);
    ASSERT_EQ(liteLobStreams().size(), 2u);
    EXPECT_FALSE(liteLobStreams()[0].write);
    EXPECT_EQ(liteLobStreams()[0].sizes, k.chunks) << k.size;
    EXPECT_EQ(liteLobStreams()[1].sizes, k.chunks) << k.size;
    // A LOB fetched from a row is not written.
    uint32_t amount = 1;
    EXPECT_EQ(OCILobWrite(c.service, c.error, readC, &amount, 1, "x", 1, OCI_ONE_PIECE, SQLCS_IMPLICIT), OCI_ERROR);
    OCIDescriptorFree(readC, OCI_DTYPE_LOB);
    OCIDescriptorFree(readB, OCI_DTYPE_LOB);
  }
  // Chunks out of order are refused.
  OCIHandle* lob = nullptr;
  OCIDescriptorAlloc(oracleEnv, &lob, OCI_DTYPE_LOB);
  uint32_t amount = 1;
  // A following piece needs a first one. Once the first piece is in, the LOB waits for more, and a
  // whole-LOB write in the middle is refused without ending the stream.
  EXPECT_EQ(OCILobWrite(c.service, c.error, lob, &amount, 1, "x", 1, OCI_NEXT_PIECE, SQLCS_IMPLICIT), OCI_ERROR);
  EXPECT_EQ(OCILobWrite(c.service, c.error, lob, &amount, 1, "x", 1, OCI_FIRST_PIECE, SQLCS_IMPLICIT), OCI_NEED_DATA);
  EXPECT_EQ(OCILobWrite(c.service, c.error, lob, &amount, 1, "x", 1, OCI_ONE_PIECE, SQLCS_IMPLICIT), OCI_ERROR);
  EXPECT_EQ(OCILobWrite(c.service, c.error, lob, &amount, 1, "y", 1, OCI_LAST_PIECE, SQLCS_IMPLICIT), OCI_SUCCESS);
  // The final amount is the total written, "x" and "y"; the two refused writes do not count.
  EXPECT_EQ(amount, 2u);
  OCIDescriptorFree(lob, OCI_DTYPE_LOB);
}

TEST_F(OciLite, OrientationsAndPosition) {
  ASSERT_EQ(c.run("create table t (a NUMBER(38))"), OCI_SUCCESS);
  ASSERT_EQ(c.run("insert into t values (10), (20), (30)"), OCI_SUCCESS);
  ASSERT_EQ(c.query("select a from t order by a", OCI_STMT_SCROLLABLE_READONLY), OCI_SUCCESS);
  int32_t a = 0;
  ASSERT_EQ(c.define(1, &a, 4, SQLT_INT), OCI_SUCCESS);
  EXPECT_EQ(c.position(), 0u);
  struct Step {
    uint16_t orientation;
    int status;
    uint32_t position;
    int32_t value;  // when a row came
  } const steps[] = {
      {OCI_FETCH_PRIOR, OCI_NO_DATA, 0, 0}, {OCI_FETCH_NEXT, OCI_SUCCESS, 1, 10},
      {OCI_FETCH_NEXT, OCI_SUCCESS, 2, 20}, {OCI_FETCH_LAST, OCI_SUCCESS, 3, 30},
      {OCI_FETCH_NEXT, OCI_NO_DATA, 3, 0},  {OCI_FETCH_PRIOR, OCI_SUCCESS, 2, 20},
      {OCI_FETCH_FIRST, OCI_SUCCESS, 1, 10}, {OCI_FETCH_PRIOR, OCI_NO_DATA, 1, 0},
      {OCI_FETCH_NEXT, OCI_SUCCESS, 2, 20},
  };
  int k = 0;
  // Running off either end keeps the position on the last row reached. After the failed next at 3,
  // prior therefore gives row 2 and not row 3, and after the failed prior at 1, next gives row 2.
  for (Step const& s : steps) {
    // Cleared before each step so that the value of an earlier row cannot pass for a new one.
    a = 0;
    EXPECT_EQ(c.fetch(s.orientation), s.status) << "step " << k;
    EXPECT_EQ(c.position(), s.position) << "step " << k;
    if (s.status == OCI_SUCCESS) {
      EXPECT_EQ(a, s.value) << "step " << k;
    }
    ++k;
  }
  EXPECT_EQ(c.fetch(32), OCI_ERROR);  // absolute: not served
  // Executed without scrolling, a statement gives only the next row.
  ASSERT_EQ(c.query("select a from t order by a"), OCI_SUCCESS);
  ASSERT_EQ(c.define(1, &a, 4, SQLT_INT), OCI_SUCCESS);
  // The older fetch call has to work as well as OCIStmtFetch2, which the helper uses.
  EXPECT_EQ(OCIStmtFetch(c.stmt, c.error, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(a, 10);
  // The query ran in the default mode, so a jump to the last row must be an error, not
  // OCI_NO_DATA, which would look like an empty result.
  EXPECT_EQ(c.fetch(OCI_FETCH_LAST), OCI_ERROR);
  // An empty result.
  ASSERT_EQ(c.query("select a from t where a < 0", OCI_STMT_SCROLLABLE_READONLY), OCI_SUCCESS);
  for (uint16_t o : {OCI_FETCH_NEXT, OCI_FETCH_FIRST, OCI_FETCH_LAST, OCI_FETCH_PRIOR})
    EXPECT_EQ(c.fetch(o), OCI_NO_DATA) << o;
  EXPECT_EQ(c.position(), 0u);
}

TEST_F(OciLite, TransactionsBeginBeforeTheFirstChange) {
  Connection other;
  // A second connection to the same file sees committed data only, which makes it the witness for
  // what the first one has committed.
  ASSERT_EQ(other.open(name), OCI_SUCCESS);
  ASSERT_EQ(c.run("create table t (a NUMBER)"), OCI_SUCCESS);
  // Creating the table opens a transaction too, so it is committed before the other connection can
  // query the table.
  ASSERT_EQ(OCITransCommit(c.service, c.error, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(OCITransCommit(c.service, c.error, OCI_DEFAULT), OCI_SUCCESS);  // nothing open: nothing to do
  ASSERT_EQ(c.run("insert into t values (1)"), OCI_SUCCESS);
  EXPECT_EQ(c.value("select count(*) from t"), "1");
  EXPECT_EQ(other.value("select count(*) from t"), "0");  // not committed
  ASSERT_EQ(OCITransRollback(c.service, c.error, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(c.value("select count(*) from t"), "0");
  // An explicit start must work together with the automatic one: both inserts fall into the same
  // transaction and become visible with one commit.
  ASSERT_EQ(OCITransStart(c.service, c.error, 60, OCI_TRANS_NEW), OCI_SUCCESS);
  ASSERT_EQ(c.run("insert into t values (2)"), OCI_SUCCESS);
  ASSERT_EQ(c.run("insert into t values (3)"), OCI_SUCCESS);
  ASSERT_EQ(OCITransCommit(c.service, c.error, OCI_DEFAULT), OCI_SUCCESS);
  // 2 + 3 = 5, so the rolled back row with 1 is really gone.
  EXPECT_EQ(other.value("select sum(a) from t"), "5");
  // Ending the session rolls back what is not committed.
  ASSERT_EQ(c.run("delete from t"), OCI_SUCCESS);
  EXPECT_EQ(OCISessionEnd(c.service, c.error, c.session, OCI_DEFAULT), OCI_SUCCESS);
  // Both rows are still there, so the delete was undone when the session ended. The check goes
  // through the other connection because the first can run nothing any more.
  EXPECT_EQ(other.value("select count(*) from t"), "2");
  EXPECT_EQ(c.run("delete from t"), OCI_ERROR);
  EXPECT_EQ(c.errorText(), "sqlite: no session has begun\n");
}

TEST_F(OciLite, BreakInterruptsARunningStatement) {
  ASSERT_EQ(c.run("create table t (a NUMBER)"), OCI_SUCCESS);
  int progress = 0;
  // The break comes from inside the running statement, on the hook's third call, so the test needs
  // no second thread and no timing.
  liteSetProgressHook([&] {
    if (++progress == 3) OCIBreak(c.service, c.error);
  });
  // Counting a hundred million recursive rows lasts long enough for the hook to be called three
  // times. The error comes out of the execution itself, before a fetch.
  ASSERT_EQ(c.query("with recursive n(k) as (select 1 union all select k + 1 from n where k < 100000000) "
                    "select count(*) from n"),
            OCI_ERROR);
  EXPECT_EQ(c.errorCode(), SQLITE_INTERRUPT);
  EXPECT_EQ(c.errorText(), "sqlite: interrupted\n");
  // Exactly 3 means that the statement stopped at the break and did not go on to call the hook
  // again.
  EXPECT_EQ(progress, 3);
  liteSetProgressHook(nullptr);
  // The connection goes on; a break while nothing runs does nothing.
  EXPECT_EQ(OCIBreak(c.service, c.error), OCI_SUCCESS);
  EXPECT_EQ(c.value("select count(*) from t"), "0");
  // A fetch hook sees every fetch call.
  int fetches = 0;
  liteSetFetchHook([&] { ++fetches; });
  ASSERT_EQ(c.query("select 1 union all select 2"), OCI_SUCCESS);
  while (c.fetch() == OCI_SUCCESS) {
  }
  // Two calls bring rows and the third returns OCI_NO_DATA; the hook counts that one too.
  EXPECT_EQ(fetches, 3);
}

TEST_F(OciLite, CallsOutOfOrder) {
  OCIHandle* stmt = nullptr;
  // A bare handle is used because the helpers prepare before they execute, and the calls here must
  // meet a statement that was never prepared.
  OCIHandleAlloc(oracleEnv, &stmt, OCI_HTYPE_STMT);
  int32_t n = 0;
  OCIHandle* handle = nullptr;
  EXPECT_EQ(OCIStmtExecute(c.service, stmt, c.error, 1, 0, OCI_DEFAULT), OCI_ERROR);
  EXPECT_EQ(OCIBindByName(stmt, &handle, c.error, "p0", -1, &n, 4, SQLT_INT, nullptr, OCI_DEFAULT), OCI_ERROR);
  EXPECT_EQ(OCIStmtFetch2(stmt, c.error, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), OCI_ERROR);
  EXPECT_EQ(c.errorText(), "sqlite: no query has been executed\n");
  // A blank text passes the prepare, and the execution reports it, in line with the other mistakes
  // in a statement's text.
  EXPECT_EQ(OCIStmtPrepare(stmt, c.error, "  ", 2, OCI_NTV_SYNTAX, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(OCIStmtExecute(c.service, stmt, c.error, 1, 0, OCI_DEFAULT), OCI_ERROR);
  EXPECT_EQ(c.errorText(), "sqlite: empty statement\n");
  EXPECT_EQ(OCIStmtExecute(c.service, stmt, c.error, 2, 0, OCI_DEFAULT), OCI_ERROR);
  // Bind, define and column handles go with their statement, or before it.
  EXPECT_EQ(OCIStmtPrepare(stmt, c.error, "select :p0", 10, OCI_NTV_SYNTAX, OCI_DEFAULT), OCI_SUCCESS);
  ASSERT_EQ(OCIBindByName(stmt, &handle, c.error, "p0", -1, &n, 4, SQLT_INT, nullptr, OCI_DEFAULT), OCI_SUCCESS);
  ASSERT_EQ(OCIStmtExecute(c.service, stmt, c.error, 0, 0, OCI_DEFAULT), OCI_SUCCESS);
  OCIHandle* param = nullptr;
  ASSERT_EQ(OCIParamGet(stmt, OCI_HTYPE_STMT, c.error, &param, 1), OCI_SUCCESS);
  // The first column handle is freed by hand. The second is left for the statement's release
  // below, so both ways of giving one up are exercised.
  EXPECT_EQ(OCIDescriptorFree(param, OCI_DTYPE_PARAM), OCI_SUCCESS);
  ASSERT_EQ(OCIParamGet(stmt, OCI_HTYPE_STMT, c.error, &param, 1), OCI_SUCCESS);
  EXPECT_EQ(OCIHandleFree(stmt, OCI_HTYPE_STMT), OCI_SUCCESS);
}

TEST(OciLiteText, DeclaredTypes) {
  struct Case {
    char const* declared;
    bool known;
    uint16_t type;
    int16_t precision;
  } const cases[] = {
      {"NUMBER(38)", true, 2, 38},  {"number ( 10 , 2 )", true, 2, 10}, {"NUMBER", true, 2, 0},
      {"INTEGER", true, 2, 38},     {"varchar2(20)", true, 1, 0},       {"DATE", true, 12, 0},
      {"RAW(16)", true, 23, 0},     {"CLOB", true, 112, 0},             {"BLOB", true, 113, 0},
      {"CHAR(1)", true, 96, 0},     {"TIMESTAMP", true, 187, 0},        {"FLOAT(5)", true, 2, 126},
      {"TEXT", false, 0, 0},        {"", false, 0, 0},                  {"NUMBER99", false, 0, 0},
      {"NUMBER(123456)", true, 2, 1234},
  };
  // Case and spaces do not matter, but the type must be a whole word, so NUMBER99 is unknown.
  // FLOAT gives 126 whatever its argument, and a precision of more than four digits keeps the
  // first four: 123456 becomes 1234, which avoids overflow of the 16-bit result.
  for (Case const& k : cases) {
    uint16_t type = 0;
    int16_t precision = 0;
    EXPECT_EQ(liteDeclaredType(k.declared, &type, &precision), k.known) << k.declared;
    // For an unknown type the outputs mean nothing, so they are not compared.
    if (!k.known) continue;
    EXPECT_EQ(type, k.type) << k.declared;
    EXPECT_EQ(precision, k.precision) << k.declared;
  }
  // SQLite gives a null declared type for a column that is an expression. It must count as
  // unknown, and the null outputs must not be written.
  EXPECT_FALSE(liteDeclaredType(nullptr, nullptr, nullptr));
}

TEST(OciLiteText, Dates) {
  struct Case {
    char const* text;
    bool ok;
    std::vector<uint8_t> date;
  } const cases[] = {
      {"2024-02-29 13:05:09", true, {0xe8, 0x07, 2, 29, 13, 5, 9}},
      {"1999-12-31", true, {0xcf, 0x07, 12, 31, 0, 0, 0}},
      {"0001-01-01T00:00:00", true, {1, 0, 1, 1, 0, 0, 0}},
      {"2024-13-01", false, {}},
      {"2024-02-29 24:00:00", false, {}},
      {"2024-02-29 12:00", false, {}},
      {"2024-2-29", false, {}},
      {"2024-02-29 12:00:00 ", false, {}},
      {"", false, {}},
  };
  // The length is passed apart from the text and must be used up completely, so a trailing space
  // fails. A date alone gets midnight, and T may stand for the space, but a time needs its seconds
  // and hours stop at 23.
  for (Case const& k : cases) {
    uint8_t date[7] = {};
    EXPECT_EQ(liteParseDate(k.text, std::strlen(k.text), date), k.ok) << k.text;
    // The seven bytes are compared only after success; a refused text promises nothing about them.
    if (k.ok) {
      EXPECT_EQ(std::vector<uint8_t>(date, date + 7), k.date) << k.text;
    }
  }
}

}  // namespace

#endif
