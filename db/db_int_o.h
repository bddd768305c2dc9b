// The Oracle client layer of this build: the calls of the Oracle Call
// Interface that the Oracle driver makes, with the statuses and numbers it
// relies on, in fixed-width types. No Oracle client library is linked and
// no Oracle server can be reached: handles and descriptors are made and
// freed, attaching to a server and beginning a session fail with the
// layer's own text, and every call that needs a session fails with it too.
// Test builds (KIV_ORACLE_SQLITE) add a second back end on SQLite for the
// server names "sqlite:<file>" (db_int_o_lite.h).
//
// Attribute values read by OCIAttrGet: the data type a uint16_t, the
// precision an int16_t (its low byte is the precision), the name a
// `char const*` stored at `value` with its length in `*size`, the current
// position a uint32_t (1 for the first row, 0 before any fetch).
#ifndef KIV_DB_DB_INT_O_H
#define KIV_DB_DB_INT_O_H

#include <cstdint>
#include <string>

// Statuses.
const int OCI_SUCCESS = 0;
const int OCI_SUCCESS_WITH_INFO = 1;
const int OCI_ERROR = -1;
const int OCI_NEED_DATA = 99;
const int OCI_NO_DATA = 100;

// Handle types.
const int OCI_HTYPE_ENV = 1;
const int OCI_HTYPE_ERROR = 2;
const int OCI_HTYPE_SVCCTX = 3;
const int OCI_HTYPE_STMT = 4;
const int OCI_HTYPE_BIND = 5;
const int OCI_HTYPE_DEFINE = 6;
const int OCI_HTYPE_SERVER = 8;
const int OCI_HTYPE_SESSION = 9;

// Descriptor types.
const int OCI_DTYPE_LOB = 50;
const int OCI_DTYPE_PARAM = 53;

// Attributes.
const int OCI_ATTR_DATA_TYPE = 2;
const int OCI_ATTR_NAME = 4;
const int OCI_ATTR_PRECISION = 5;
const int OCI_ATTR_SERVER = 6;
const int OCI_ATTR_SESSION = 7;
const int OCI_ATTR_USERNAME = 22;
const int OCI_ATTR_PASSWORD = 23;
const int OCI_ATTR_CURRENT_POSITION = 164;

// Credentials, syntax and modes.
const uint32_t OCI_CRED_RDBMS = 1;
const uint32_t OCI_NTV_SYNTAX = 1;
const uint32_t OCI_DEFAULT = 0;
const uint32_t OCI_STMT_SCROLLABLE_READONLY = 8;
const uint32_t OCI_TRANS_NEW = 1;

// Fetch orientations.
const uint16_t OCI_FETCH_NEXT = 2;
const uint16_t OCI_FETCH_FIRST = 4;
const uint16_t OCI_FETCH_LAST = 8;
const uint16_t OCI_FETCH_PRIOR = 16;

// External data types.
const uint16_t SQLT_INT = 3;
const uint16_t SQLT_FLT = 4;
const uint16_t SQLT_STR = 5;
const uint16_t SQLT_BIN = 23;
const uint16_t SQLT_CLOB = 112;
const uint16_t SQLT_BLOB = 113;
const uint16_t SQLT_ODT = 156;  // 7 bytes: 16-bit year, month, day, hour, minute, second

// LOB pieces and the character set form.
const uint8_t OCI_ONE_PIECE = 0;
const uint8_t OCI_FIRST_PIECE = 1;
const uint8_t OCI_NEXT_PIECE = 2;
const uint8_t OCI_LAST_PIECE = 3;
const uint8_t SQLCS_IMPLICIT = 1;

// The error this build gives for every call that needs a server.
const int32_t ORA_NO_SERVER = 12541;
extern char const* const ORA_NO_SERVER_TEXT;

// State a back end other than the default one keeps on a handle.
struct OCILiteState;

// One handle or descriptor of the layer: its type, its parent and the last
// error recorded on it (an error handle's error is what OCIErrorGet gives;
// an empty text stands for the no-server text).
struct OCIHandle {
  int type;
  int32_t errorCode;
  OCIHandle* parent;
  std::string errorText;
  OCILiteState* lite = nullptr;
};

int OCIInitialize(uint32_t mode);
int OCIEnvInit(OCIHandle** env, uint32_t mode);
int OCIHandleAlloc(OCIHandle* parent, OCIHandle** handle, int type);
int OCIHandleFree(OCIHandle* handle, int type);
int OCIDescriptorAlloc(OCIHandle* env, OCIHandle** descriptor, int type);
int OCIDescriptorFree(OCIHandle* descriptor, int type);
int OCIAttrSet(OCIHandle* target, int targetType, void const* value, uint32_t size, int attribute,
               OCIHandle* error);
int OCIAttrGet(OCIHandle const* target, int targetType, void* value, uint32_t* size, int attribute,
               OCIHandle* error);
int OCIParamGet(OCIHandle* stmt, int type, OCIHandle* error, OCIHandle** param, uint32_t position);
int OCIServerAttach(OCIHandle* server, OCIHandle* error, char const* name, int32_t length, uint32_t mode);
int OCIServerDetach(OCIHandle* server, OCIHandle* error, uint32_t mode);
int OCISessionBegin(OCIHandle* service, OCIHandle* error, OCIHandle* session, uint32_t credentials,
                    uint32_t mode);
int OCISessionEnd(OCIHandle* service, OCIHandle* error, OCIHandle* session, uint32_t mode);
int OCIStmtPrepare(OCIHandle* stmt, OCIHandle* error, char const* text, uint32_t length, uint32_t syntax,
                   uint32_t mode);
int OCIStmtExecute(OCIHandle* service, OCIHandle* stmt, OCIHandle* error, uint32_t iterations,
                   uint32_t rowOffset, uint32_t mode);
int OCIStmtFetch(OCIHandle* stmt, OCIHandle* error, uint32_t rows, uint16_t orientation, uint32_t mode);
int OCIStmtFetch2(OCIHandle* stmt, OCIHandle* error, uint32_t rows, uint16_t orientation, int32_t offset,
                  uint32_t mode);
int OCIDefineByPos(OCIHandle* stmt, OCIHandle** define, OCIHandle* error, uint32_t position, void* buffer,
                   int32_t size, uint16_t type, int16_t* indicator, uint16_t* length, uint32_t mode);
int OCIBindByName(OCIHandle* stmt, OCIHandle** bind, OCIHandle* error, char const* name, int32_t nameLength,
                  void* value, int32_t size, uint16_t type, int16_t* indicator, uint32_t mode);
int OCILobGetLength(OCIHandle* service, OCIHandle* error, OCIHandle* locator, uint32_t* length);
int OCILobRead(OCIHandle* service, OCIHandle* error, OCIHandle* locator, uint32_t* amount, uint32_t offset,
               void* buffer, uint32_t size, uint8_t form);
int OCILobWrite(OCIHandle* service, OCIHandle* error, OCIHandle* locator, uint32_t* amount, uint32_t offset,
                void const* buffer, uint32_t size, uint8_t piece, uint8_t form);
int OCITransStart(OCIHandle* service, OCIHandle* error, uint32_t timeout, uint32_t flags);
int OCITransCommit(OCIHandle* service, OCIHandle* error, uint32_t flags);
int OCITransRollback(OCIHandle* service, OCIHandle* error, uint32_t flags);
int OCIBreak(OCIHandle* service, OCIHandle* error);
// The code and text of the last error on `error`; OCI_NO_DATA when none.
int OCIErrorGet(OCIHandle* error, uint32_t record, int32_t* code, char* text, uint32_t size);

// The process-wide environment and error handles.
extern OCIHandle* oracleEnv;
extern OCIHandle* oracleError;

// Makes the process-wide environment and error handles once; later calls
// keep them. Nonzero when they exist.
int OracleInit();

#endif
