// The Oracle client layer of this build (no server reachable), the
// driver's marker pass and column kinds, and the module's objects.
#include <string>
#include <vector>

#include "db/databasevalues.h"
#include "db/db_int_o.h"
#include "db/oracle.h"
#include "fake_driver.h"
#include "interpreter/interpreter.h"
#include "objects/kivobjects.h"
#include "session/kivsh.h"
#include "values/intvalues.h"

namespace {

// The base fixture is enough, since no test here gets a session: they check handles, failures,
// text passes and module objects.
class Oracle : public DbTest {};

// The environment and error handles are globals shared by all drivers. A second call must keep the
// same pointers, or whoever holds the first ones would be left with stale handles.
TEST_F(Oracle, InitMakesTheProcessHandlesOnce) {
  ASSERT_TRUE(OracleInit());
  OCIHandle* env = oracleEnv;
  OCIHandle* error = oracleError;
  ASSERT_TRUE(OracleInit());
  EXPECT_EQ(oracleEnv, env);
  EXPECT_EQ(oracleError, error);
  EXPECT_EQ(env->type, OCI_HTYPE_ENV);
  EXPECT_EQ(error->type, OCI_HTYPE_ERROR);
}

TEST_F(Oracle, LayerReachesNoServer) {
  ASSERT_TRUE(OracleInit());
  OCIHandle* error = nullptr;
  ASSERT_EQ(OCIHandleAlloc(oracleEnv, &error, OCI_HTYPE_ERROR), OCI_SUCCESS);
  int32_t code = 0;
  char text[512];
  // A fresh error handle has no record, so what is read from it later must come from the failed
  // attach.
  EXPECT_EQ(OCIErrorGet(error, 1, &code, text, sizeof text), OCI_NO_DATA);
  OCIHandle *server = nullptr, *service = nullptr, *session = nullptr, *stmt = nullptr, *lob = nullptr;
  ASSERT_EQ(OCIHandleAlloc(oracleEnv, &server, OCI_HTYPE_SERVER), OCI_SUCCESS);
  ASSERT_EQ(OCIHandleAlloc(oracleEnv, &service, OCI_HTYPE_SVCCTX), OCI_SUCCESS);
  ASSERT_EQ(OCIHandleAlloc(oracleEnv, &session, OCI_HTYPE_SESSION), OCI_SUCCESS);
  ASSERT_EQ(OCIHandleAlloc(oracleEnv, &stmt, OCI_HTYPE_STMT), OCI_SUCCESS);
  ASSERT_EQ(OCIDescriptorAlloc(oracleEnv, &lob, OCI_DTYPE_LOB), OCI_SUCCESS);
  // An unknown handle type is refused and must leave stmt as it was: the calls below still use
  // that handle, and it is freed at the end.
  EXPECT_EQ(OCIHandleAlloc(oracleEnv, &stmt, 77), OCI_ERROR);
  // Setting an attribute only touches the local handle, so it succeeds without a server.
  EXPECT_EQ(OCIAttrSet(session, OCI_HTYPE_SESSION, "scott", 5, OCI_ATTR_USERNAME, error), OCI_SUCCESS);
  EXPECT_EQ(OCIServerAttach(server, error, "orcl", 4, OCI_DEFAULT), OCI_ERROR);
  // The attach failed, so its error is now stored in the handle. The text ends with a line break,
  // which anyone printing it has to allow for.
  ASSERT_EQ(OCIErrorGet(error, 1, &code, text, sizeof text), OCI_SUCCESS);
  EXPECT_EQ(code, ORA_NO_SERVER);
  EXPECT_EQ(std::string(text), std::string(ORA_NO_SERVER_TEXT) + "\n");
  // Starts at a value other than zero, so that the 0 expected below shows that the LOB calls
  // cleared it and did not just leave it alone.
  uint32_t amount = 9;
  int32_t position = 0;
  OCIHandle* param = nullptr;
  // Every call that needs a server fails the same way.
  std::vector<int> statuses = {
      OCISessionBegin(service, error, session, OCI_CRED_RDBMS, OCI_DEFAULT),
      OCIStmtPrepare(stmt, error, "select 1", 8, OCI_NTV_SYNTAX, OCI_DEFAULT),
      OCIStmtExecute(service, stmt, error, 1, 0, OCI_DEFAULT),
      OCIStmtFetch(stmt, error, 1, OCI_FETCH_NEXT, OCI_DEFAULT),
      OCIStmtFetch2(stmt, error, 1, OCI_FETCH_LAST, 0, OCI_DEFAULT),
      OCIParamGet(stmt, OCI_HTYPE_STMT, error, &param, 1),
      OCIAttrGet(stmt, OCI_HTYPE_STMT, &position, nullptr, OCI_ATTR_CURRENT_POSITION, error),
      OCILobGetLength(service, error, lob, &amount),
      OCILobRead(service, error, lob, &amount, 1, text, 10, SQLCS_IMPLICIT),
      OCITransStart(service, error, 60, OCI_TRANS_NEW),
      OCITransCommit(service, error, OCI_DEFAULT),
      OCITransRollback(service, error, OCI_DEFAULT),
      OCIBreak(service, error),
  };
  // The statuses are kept in the order of the calls, so the printed index tells which call behaved
  // differently.
  for (size_t k = 0; k < statuses.size(); ++k) EXPECT_EQ(statuses[k], OCI_ERROR) << k;
  EXPECT_EQ(amount, 0u);
  EXPECT_EQ(param, nullptr);
  EXPECT_EQ(OCIHandleFree(stmt, OCI_HTYPE_SERVER), OCI_ERROR);  // the wrong type frees nothing
  // Each handle goes back with the type it was allocated with. That stmt succeeds here proves the
  // wrong-type call above left it allocated.
  for (auto [h, type] : {std::make_pair(server, OCI_HTYPE_SERVER), std::make_pair(service, OCI_HTYPE_SVCCTX),
                         std::make_pair(session, OCI_HTYPE_SESSION), std::make_pair(stmt, OCI_HTYPE_STMT),
                         std::make_pair(error, OCI_HTYPE_ERROR)})
    EXPECT_EQ(OCIHandleFree(h, type), OCI_SUCCESS);
  EXPECT_EQ(OCIDescriptorFree(lob, OCI_DTYPE_LOB), OCI_SUCCESS);
}

// Placeholders are numbered from :p0 in the order of the text. A marker inside SQL quotes stays
// text and takes no number, so in the third case the one with value 2 becomes :p0. A backslash
// keeps a quote from ending either a value or an SQL string. A value without its closing quote
// runs to the end of the text, and a lone caret gives kind 0 with an empty value.
TEST_F(Oracle, MarkersBecomePlaceholders) {
  struct Marker {
    char kind;
    std::string value;
  };
  struct Case {
    char const* sql;
    char const* text;
    std::vector<Marker> markers;
  } cases[] = {
      {"select 1 from dual", "select 1 from dual", {}},
      {"update t set a=^i\"5\", b=^s\"x\", c=^r\"1.5\"", "update t set a=:p0, b=:p1, c=:p2",
       {{'i', "5"}, {'s', "x"}, {'r', "1.5"}}},
      {"select '^i\"1\"' from t where a = ^i\"2\"", "select '^i\"1\"' from t where a = :p0", {{'i', "2"}}},
      {"insert into t values (^b\"a\\0b\")", "insert into t values (:p0)", {{'b', std::string("a\0b", 3)}}},
      {"a=^s\"it\\\"s\" and b=^n and c=^l\"1099511627776\"", "a=:p0 and b=:p1 and c=:p2",
       {{'s', "it\"s"}, {'n', ""}, {'l', "1099511627776"}}},
      {"x = ^s\"open", "x = :p0", {{'s', "open"}}},
      {"x = ^", "x = :p0", {{'\0', ""}}},
      {"select 'it\\'s ^i\"1\"' from t", "select 'it\\'s ^i\"1\"' from t", {}},
  };
  for (Case const& c : cases) {
    std::string text;
    std::vector<OracleMarker> markers;
    ASSERT_TRUE(oracle_placeholders(marked(c.sql).c_str(), text, markers)) << c.sql;
    // The expected text is converted as well, because markers left in place inside quotes keep
    // their converted form.
    EXPECT_EQ(text, marked(c.text)) << c.sql;
    ASSERT_EQ(markers.size(), c.markers.size()) << c.sql;
    for (size_t k = 0; k < markers.size(); ++k) {
      EXPECT_EQ(markers[k].kind, c.markers[k].kind) << c.sql;
      // Compared as whole strings with their lengths, so the zero byte inside a raw value counts
      // and does not end the comparison.
      EXPECT_EQ(markers[k].value, c.markers[k].value) << c.sql;
    }
  }
  std::string many;
  // One marker more than the limit, as the loop includes its upper bound. The pass must then
  // report failure.
  for (int k = 0; k <= ORACLE_MAX_MARKERS; ++k) many += "^i\"1\",";
  many = marked(many);
  std::string text;
  std::vector<OracleMarker> markers;
  EXPECT_FALSE(oracle_placeholders(many.c_str(), text, markers));
}

// Precision matters for type 2: 38 gives ftInt64, while 0 and 10 give ftReal. The other types are
// tried with precision 0 only, and a code that is not known gives ftUnknown.
TEST_F(Oracle, ColumnKinds) {
  struct Case {
    uint16_t type;
    uint8_t precision;
    FieldType kind;
  } cases[] = {{1, 0, ftString},   {96, 0, ftString},  {2, 38, ftInt64}, {2, 0, ftReal},    {2, 10, ftReal},
               {3, 0, ftInteger},  {246, 0, ftInteger}, {4, 0, ftReal},  {12, 0, ftDateTime}, {23, 0, ftRaw},
               {112, 0, ftClob},   {113, 0, ftBlob},   {114, 0, ftBlob}, {999, 0, ftUnknown}};
  for (Case const& c : cases) EXPECT_EQ(OracleTypeToKIV(c.type, c.precision), c.kind) << c.type;
}

TEST_F(Oracle, FailedConnectionLeavesTheListAsItWas) {
  FakeDatabase* old = connected("ora");
  ASSERT_TRUE(add_database_to_list(in, old));
  EXPECT_EQ(make_OracleSQLconnection(in, "ora", "orcl", "scott", "tiger"), 0);
  EXPECT_NE(output().find("no Oracle server can be reached"), std::string::npos);
  EXPECT_EQ(in->databaseCount, 1);
  EXPECT_EQ(str(old->alias), "???");
  EXPECT_EQ(found_database(in, KivString("ora")), nullptr);
  // Taken out of the list before it is deleted, or the list would keep a dangling pointer.
  remove_database_from_list(in, old);
  delete old;
}

// No connect is made here. Statements and commits must return 0 rather than use a missing session,
// while the mode switch works without one.
TEST_F(Oracle, DriverWithoutSessionFailsQuietly) {
  TOracleSQLdatabase db("x");
  EXPECT_EQ(str(db.driver_name()), "ORACLE");
  EXPECT_TRUE(db.isAutoCommitMode());
  EXPECT_TRUE(db.canCancel());
  EXPECT_EQ(db.exec_query(KivString("delete from t")), 0);
  db.setAutoCommitMode(false);
  EXPECT_FALSE(db.isAutoCommitMode());
  EXPECT_EQ(db.commit_transaction(), 0);
  // The output is read once for both calls, so this shows that the reason was printed but not by
  // which of them.
  EXPECT_NE(output().find("no Oracle server can be reached"), std::string::npos);
}

// The default of 7000 is reached in two ways, through the object's value and through the function
// fGetLongLength, and both must agree.
TEST_F(Oracle, ModuleObjects) {
  ASSERT_EQ(InitOracleModule(shell), 1);
  KivObjectValue* length = shell->rootList->existObject("oracle.LongLength", true);
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(str(length->getValue(in)->asString(nullptr, nullptr)), "7000");
  EXPECT_NE(shell->rootList->existObject("oracle.Cursor", true), nullptr);
  EXPECT_NE(shell->rootList->atObj("ConnectOracle", false), nullptr);
  Value* n = fGetLongLength(0, nullptr, in);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(str(n->asString(nullptr, nullptr)), "7000");
  // The function returns a temporary that the caller has to give back.
  releaseTemp(n);
  EXPECT_NE(str(shell->moduleNames).find("_ORACLE_"), std::string::npos);
}

// The range is 1 to 65535, checked at both edges and just outside them. The large values guard the
// order of steps: 4294967297 is 2^32 + 1, which cut to 32 bits becomes 1, and 2^32 + 7000 becomes
// 7000. Both would pass if the value were narrowed before the range check.
TEST_F(Oracle, LongLengthBounds) {
  ASSERT_EQ(InitOracleModule(shell), 1);
  KivObjectValue* length = shell->rootList->existObject("oracle.LongLength", true);
  ASSERT_NE(length, nullptr);
  struct Case {
    int64_t value;
    int ok;
  } const cases[] = {{1, 1},          {7000, 1},           {65535, 1},           {0, 0},
                     {-5, 0},         {65536, 0},          {4294967297LL, 0},    {4294967296LL + 7000, 0},
                     {-5000000000LL, 0}, {INT64_MAX, 0}};
  for (Case const& c : cases) {
    length->setValue(intOrBig(c.value), in);
    int32_t n = 0;
    // Empties the output, so that a message from the previous case is not taken for one of this
    // case.
    output();
    EXPECT_EQ(oracleLongLength(in, &n), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(n, c.value);
    }
    // The message must appear exactly when the value is refused: a missing one fails, and so does
    // one printed for a good value.
    EXPECT_EQ(output().find("oracle.LongLength must be from 1 to 65535") != std::string::npos, !c.ok) << c.value;
  }
}

}  // namespace
