// What the SQLite back end of the Oracle client layer reads from a database
// file: a declared column type, a stored date, and a stored value fetched
// into buffers of every external type and of small sizes.
#include <cstdint>
#include <cstring>
#include <string>

#ifdef KIV_ORACLE_SQLITE
#include "db/db_int_o.h"
#include "db/db_int_o_lite.h"

namespace {

// One in-memory database for all inputs.
struct Memory {
  OCIHandle *error = nullptr, *server = nullptr, *service = nullptr, *session = nullptr;

  // The order matters: the server is attached and put into the service context, the session gets
  // its user and password, and only then can it begin. The table comes last because it needs the
  // open session.
  Memory() {
    OracleInit();
    OCIHandleAlloc(oracleEnv, &error, OCI_HTYPE_ERROR);
    OCIHandleAlloc(oracleEnv, &server, OCI_HTYPE_SERVER);
    OCIHandleAlloc(oracleEnv, &service, OCI_HTYPE_SVCCTX);
    OCIHandleAlloc(oracleEnv, &session, OCI_HTYPE_SESSION);
    char const name[] = "sqlite::memory:";
    OCIServerAttach(server, error, name, (int32_t)std::strlen(name), OCI_DEFAULT);
    OCIAttrSet(service, OCI_HTYPE_SVCCTX, server, 0, OCI_ATTR_SERVER, error);
    OCIAttrSet(session, OCI_HTYPE_SESSION, LITE_USER, (uint32_t)std::strlen(LITE_USER), OCI_ATTR_USERNAME, error);
    OCIAttrSet(session, OCI_HTYPE_SESSION, LITE_PASSWORD, (uint32_t)std::strlen(LITE_PASSWORD), OCI_ATTR_PASSWORD,
               error);
    OCISessionBegin(service, error, session, OCI_CRED_RDBMS, OCI_DEFAULT);
    // With 0 iterations this also goes through fetchEveryWay, as a statement without columns.
    run("create table t (v VARCHAR2(10), b BLOB)", nullptr, 0);
  }
  ~Memory() {
    // Detaching uses the server and error handles, so it comes before they are freed.
    OCIServerDetach(server, error, OCI_DEFAULT);
    for (auto [h, type] : {std::make_pair(session, OCI_HTYPE_SESSION), std::make_pair(server, OCI_HTYPE_SERVER),
                           std::make_pair(service, OCI_HTYPE_SVCCTX), std::make_pair(error, OCI_HTYPE_ERROR)})
      OCIHandleFree(h, type);
  }
  // An iteration count of 0 marks a statement to fetch from, 1 one that changes rows. When bytes
  // is given, the same text is bound to both p0 and p1.
  void run(char const* sql, std::string* bytes, uint32_t iterations) {
    OCIHandle* stmt = nullptr;
    OCIHandleAlloc(oracleEnv, &stmt, OCI_HTYPE_STMT);
    OCIStmtPrepare(stmt, error, sql, (uint32_t)std::strlen(sql), OCI_NTV_SYNTAX, OCI_DEFAULT);
    OCIHandle* bind = nullptr;
    if (bytes) {
      // The size counts the NUL that ends the string: "ab" is bound as 3 bytes here and as 2 in
      // the raw bind below.
      OCIBindByName(stmt, &bind, error, "p0", -1, &(*bytes)[0], (int32_t)bytes->size() + 1, SQLT_STR, nullptr, 0);
      OCIBindByName(stmt, &bind, error, "p1", -1, &(*bytes)[0], (int32_t)bytes->size(), SQLT_BIN, nullptr, 0);
    }
    OCIStmtExecute(service, stmt, error, iterations, 0, OCI_DEFAULT);
    if (!iterations) fetchEveryWay(stmt);
    OCIHandleFree(stmt, OCI_HTYPE_STMT);
  }
  void fetchEveryWay(OCIHandle* stmt) {
    struct Way {
      uint16_t type;
      int32_t size;
    } const ways[] = {{SQLT_INT, 1}, {SQLT_INT, 2}, {SQLT_INT, 4}, {SQLT_INT, 8}, {SQLT_FLT, 4}, {SQLT_FLT, 8},
                      {SQLT_STR, 1}, {SQLT_STR, 5}, {SQLT_BIN, 0}, {SQLT_BIN, 3}, {SQLT_ODT, 7}};
    // 16 bytes hold the largest size in ways, which is 8.
    char buffer[2][16];
    int16_t indicators[2];
    uint16_t lengths[2];
    OCIHandle* lob = nullptr;
    OCIDescriptorAlloc(oracleEnv, &lob, OCI_DTYPE_LOB);
    for (Way const& w : ways) {
      OCIHandle* define = nullptr;
      for (uint32_t k = 0; k < 2; ++k)
        OCIDefineByPos(stmt, &define, error, k + 1, buffer[k], w.size, w.type, &indicators[k], &lengths[k], 0);
      // Asks for the first row each time instead of moving on, so one execution serves all the
      // ways.
      OCIStmtFetch2(stmt, error, 1, OCI_FETCH_FIRST, 0, OCI_DEFAULT);
    }
    OCIHandle* define = nullptr;
    // Only column 1 becomes a locator; column 2 keeps its define from the last of the ways.
    OCIDefineByPos(stmt, &define, error, 1, &lob, -1, SQLT_CLOB, &indicators[0], nullptr, 0);
    OCIStmtFetch2(stmt, error, 1, OCI_FETCH_LAST, 0, OCI_DEFAULT);
    char chunk[3];
    uint32_t amount = 0;
    // OCI_NEED_DATA means that more pieces follow, so the loop ends with the last piece or an
    // error.
    while (OCILobRead(service, error, lob, &amount, 1, chunk, sizeof chunk, SQLCS_IMPLICIT) == OCI_NEED_DATA) {
    }
    OCIDescriptorFree(lob, OCI_DTYPE_LOB);
  }
};

}  // namespace
#endif

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
#ifdef KIV_ORACLE_SQLITE
  std::string text(reinterpret_cast<char const*>(data), size);
  uint16_t type = 0;
  int16_t precision = 0;
  liteDeclaredType(text.c_str(), &type, &precision);
  uint8_t date[7];
  // Takes a length, while the type reader above stops at the first NUL.
  liteParseDate(text.data(), text.size(), date);
  static Memory memory;
  memory.run("insert into t values (:p0, :p1)", &text, 1);
  memory.run("select v, b from t", nullptr, 0);
  // The database outlives this call, so the row is removed before the next input adds its own.
  memory.run("delete from t", nullptr, 1);
#else
  (void)data;
  (void)size;
#endif
  return 0;
}
