// The SQLite back end of the Oracle client layer, compiled into test builds
// only (KIV_ORACLE_SQLITE). It lets the driver's logic run against a real
// database; it is no Oracle server and says so in none of its texts.
//
// - The server name "sqlite:<file>" opens (and creates) that file; the
//   layer sends every other name to the default back end.
// - One user and password are accepted: LITE_USER / LITE_PASSWORD.
// - Statements are compiled when executed; binds and defines are read at
//   execution and fetch. Every placeholder must be bound. A statement with
//   result columns (a query) is run to its end at execution and its rows
//   kept, so fetches never reach the file; a statement that changes data
//   first opens a transaction when none is open.
// - Columns are described from their declared types (NUMBER(p), NUMBER,
//   INTEGER, VARCHAR2, CHAR, LONG, DATE, RAW, CLOB, BLOB, ...); a column
//   without a known declared type by the first value that is not null.
// - Dates travel as the text "YYYY-MM-DD HH:MM:SS".
// - A LOB bind or define takes the address of its locator pointer. A
//   returned length counts the bytes stored, without a string's zero. A
//   value cut to its buffer gives OCI_SUCCESS_WITH_INFO with the whole
//   length in its indicator (-2 above 32767).
// - Fetches past either end of a result give OCI_NO_DATA and keep the
//   position. LOBs stream in chunks of the caller's buffer; a LOB fetched
//   from a row is read only.
#ifndef KIV_DB_DB_INT_O_LITE_H
#define KIV_DB_DB_INT_O_LITE_H

#include <cstdint>
#include <functional>
#include <vector>

#include "db/db_int_o.h"

extern char const* const LITE_USER;
extern char const* const LITE_PASSWORD;
extern char const* const LITE_SERVER_PREFIX;

// Error codes of the back end's own checks; errors of SQLite itself carry
// SQLite's extended result code. Every text begins with "sqlite: ".
const int32_t LITE_ERR_LOGIN = 20001;    // user name or password refused
const int32_t LITE_ERR_USAGE = 20002;    // a call out of order or with bad arguments
const int32_t LITE_ERR_CONVERT = 20003;  // a value does not convert to its buffer's type
const int32_t LITE_ERR_CUT = 20004;      // with OCI_SUCCESS_WITH_INFO: a value was cut to its buffer
const int32_t LITE_ERR_NULL = 20005;     // a null value and no indicator to say so

// Bounds of what one statement keeps.
const uint32_t LITE_MAX_ROWS = 1u << 24;
const uint32_t LITE_MAX_POSITION = 2000;         // columns and define positions (SQLite's own limit)
const uint32_t LITE_MAX_LOB_BYTES = 1000000000;  // SQLite's largest value

// The chunk sizes of each LOB read or write since the log was cleared, in
// order, so that tests can check how a LOB was streamed. At most
// LITE_MAX_LOB_LOG streams are recorded.
struct LiteLobStream {
  bool write;
  std::vector<uint32_t> sizes;
};
const size_t LITE_MAX_LOB_LOG = 4096;
std::vector<LiteLobStream> const& liteLobStreams();
void liteClearLobStreams();

// Test hooks (an empty function removes them): `progress` runs every
// LITE_PROGRESS_STEPS steps of SQLite while a statement executes, `fetch` at
// the start of every fetch call. A hook may call OCIBreak.
const int LITE_PROGRESS_STEPS = 1000;
void liteSetProgressHook(std::function<void()> progress);
void liteSetFetchHook(std::function<void()> fetch);

// The parsers of stored texts: a declared column type into an external
// type number and precision (false when the type is not known), and a date
// ("YYYY-MM-DD" with an optional " HH:MM:SS") into the 7 bytes of type 156.
bool liteDeclaredType(char const* declared, uint16_t* type, int16_t* precision);
bool liteParseDate(char const* text, size_t length, uint8_t date[7]);

// ---- the layer's calls, as db_int_o.cpp hands them over ----

bool liteServerName(char const* name, int32_t length);
// True when the handle belongs to this back end: a server attached here, a
// service context linked to one, a statement executed here (or any
// statement while a server is attached here), a column description.
bool liteServes(OCIHandle const* handle);
// Frees what the back end keeps on a handle about to be freed.
void liteRelease(OCIHandle* handle);

int liteAttrSet(OCIHandle* target, int targetType, void const* value, uint32_t size, int attribute,
                OCIHandle* error);
int liteAttrGet(OCIHandle const* target, int targetType, void* value, uint32_t* size, int attribute,
                OCIHandle* error);
int liteParamGet(OCIHandle* stmt, int type, OCIHandle* error, OCIHandle** param, uint32_t position);
int liteServerAttach(OCIHandle* server, OCIHandle* error, char const* name, int32_t length, uint32_t mode);
int liteServerDetach(OCIHandle* server, OCIHandle* error, uint32_t mode);
int liteSessionBegin(OCIHandle* service, OCIHandle* error, OCIHandle* session, uint32_t credentials,
                     uint32_t mode);
int liteSessionEnd(OCIHandle* service, OCIHandle* error, OCIHandle* session, uint32_t mode);
int liteStmtPrepare(OCIHandle* stmt, OCIHandle* error, char const* text, uint32_t length, uint32_t syntax,
                    uint32_t mode);
int liteStmtExecute(OCIHandle* service, OCIHandle* stmt, OCIHandle* error, uint32_t iterations,
                    uint32_t rowOffset, uint32_t mode);
int liteStmtFetch(OCIHandle* stmt, OCIHandle* error, uint32_t rows, uint16_t orientation, int32_t offset,
                  uint32_t mode);
int liteDefineByPos(OCIHandle* stmt, OCIHandle** define, OCIHandle* error, uint32_t position, void* buffer,
                    int32_t size, uint16_t type, int16_t* indicator, uint16_t* length, uint32_t mode);
int liteBindByName(OCIHandle* stmt, OCIHandle** bind, OCIHandle* error, char const* name, int32_t nameLength,
                   void* value, int32_t size, uint16_t type, int16_t* indicator, uint32_t mode);
int liteLobGetLength(OCIHandle* service, OCIHandle* error, OCIHandle* locator, uint32_t* length);
int liteLobRead(OCIHandle* service, OCIHandle* error, OCIHandle* locator, uint32_t* amount, uint32_t offset,
                void* buffer, uint32_t size, uint8_t form);
int liteLobWrite(OCIHandle* service, OCIHandle* error, OCIHandle* locator, uint32_t* amount, uint32_t offset,
                 void const* buffer, uint32_t size, uint8_t chunk, uint8_t form);
int liteTransStart(OCIHandle* service, OCIHandle* error, uint32_t timeout, uint32_t flags);
int liteTransCommit(OCIHandle* service, OCIHandle* error, uint32_t flags);
int liteTransRollback(OCIHandle* service, OCIHandle* error, uint32_t flags);
int liteBreak(OCIHandle* service, OCIHandle* error);

#endif
