// The Oracle client layer of this build: the calls of the Oracle Call
// Interface that the Oracle driver makes, with the statuses it relies on.
// No Oracle client library is linked: environments and handles can be
// made, but attaching to a server fails with "no listener", so every
// connection attempt is reported as a server that cannot be reached.
#ifndef KIV_DB_DB_INT_O_H
#define KIV_DB_DB_INT_O_H

#include <cstdint>

// Statuses of the calls.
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
const int OCI_HTYPE_SERVER = 8;
const int OCI_HTYPE_SESSION = 9;

// Error code and text given after a failed attach.
const int32_t ORA_NO_LISTENER = 12541;
extern char const* const ORA_NO_LISTENER_TEXT;

// One handle of the layer: its type and the last error recorded on it.
struct OCIHandle {
  int type;
  int32_t errorCode;
  OCIHandle* parent;
};

int OCIInitialize(uint32_t mode);
int OCIEnvInit(OCIHandle** env, uint32_t mode);
int OCIHandleAlloc(OCIHandle* parent, OCIHandle** handle, int type);
int OCIHandleFree(OCIHandle* handle, int type);
// Always fails: there is no server to reach; the error handle records why.
int OCIServerAttach(OCIHandle* server, OCIHandle* error, char const* name, int32_t length,
                    uint32_t mode);
int OCIServerDetach(OCIHandle* server, OCIHandle* error, uint32_t mode);
// Fails: no session can begin without a server.
int OCISessionBegin(OCIHandle* service, OCIHandle* error, OCIHandle* session, uint32_t credentials,
                    uint32_t mode);
// The code and text of the last error on `error`; OCI_NO_DATA when none.
int OCIErrorGet(OCIHandle* error, uint32_t record, int32_t* code, char* text, uint32_t size);

// The process-wide environment and error handles (the last OracleInit's).
extern OCIHandle* oracleEnv;
extern OCIHandle* oracleError;

// Makes the process-wide environment and error handles; nonzero on success.
int OracleInit();

#endif
