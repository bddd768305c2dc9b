#include "db/db_int_o.h"

#include <cstdio>

char const* const ORA_NO_SERVER_TEXT = "ORA-12541: no Oracle server can be reached in this build";

OCIHandle* oracleEnv = nullptr;
OCIHandle* oracleError = nullptr;

namespace {

OCIHandle* newHandle(int type, OCIHandle* parent) { return new OCIHandle{type, 0, parent}; }

// Records the no-server error on `error` (when given) and fails.
int noServer(OCIHandle* error) {
  if (error) error->errorCode = ORA_NO_SERVER;
  return OCI_ERROR;
}

bool isHandleType(int type) {
  return type == OCI_HTYPE_ERROR || type == OCI_HTYPE_SVCCTX || type == OCI_HTYPE_STMT ||
         type == OCI_HTYPE_BIND || type == OCI_HTYPE_DEFINE || type == OCI_HTYPE_SERVER ||
         type == OCI_HTYPE_SESSION;
}

}  // namespace

int OCIInitialize(uint32_t) { return OCI_SUCCESS; }

int OCIEnvInit(OCIHandle** env, uint32_t) {
  if (!env) return OCI_ERROR;
  *env = newHandle(OCI_HTYPE_ENV, nullptr);
  return OCI_SUCCESS;
}

int OCIHandleAlloc(OCIHandle* parent, OCIHandle** handle, int type) {
  if (!parent || !handle || !isHandleType(type)) return OCI_ERROR;
  *handle = newHandle(type, parent);
  return OCI_SUCCESS;
}

int OCIHandleFree(OCIHandle* handle, int type) {
  if (!handle || handle->type != type) return OCI_ERROR;
  delete handle;
  return OCI_SUCCESS;
}

int OCIDescriptorAlloc(OCIHandle* env, OCIHandle** descriptor, int type) {
  if (!env || !descriptor || (type != OCI_DTYPE_LOB && type != OCI_DTYPE_PARAM)) return OCI_ERROR;
  *descriptor = newHandle(type, env);
  return OCI_SUCCESS;
}

int OCIDescriptorFree(OCIHandle* descriptor, int type) { return OCIHandleFree(descriptor, type); }

// Credentials and links between handles are accepted and not kept: nothing
// here ever uses them, and a password is never stored.
int OCIAttrSet(OCIHandle* target, int targetType, void const*, uint32_t, int, OCIHandle*) {
  return target && target->type == targetType ? OCI_SUCCESS : OCI_ERROR;
}

int OCIAttrGet(OCIHandle const*, int, void*, uint32_t*, int, OCIHandle* error) { return noServer(error); }

int OCIParamGet(OCIHandle*, int, OCIHandle* error, OCIHandle** param, uint32_t) {
  if (param) *param = nullptr;
  return noServer(error);
}

int OCIServerAttach(OCIHandle*, OCIHandle* error, char const*, int32_t, uint32_t) { return noServer(error); }

int OCIServerDetach(OCIHandle*, OCIHandle* error, uint32_t) { return noServer(error); }

int OCISessionBegin(OCIHandle*, OCIHandle* error, OCIHandle*, uint32_t, uint32_t) { return noServer(error); }

int OCISessionEnd(OCIHandle*, OCIHandle* error, OCIHandle*, uint32_t) { return noServer(error); }

int OCIStmtPrepare(OCIHandle*, OCIHandle* error, char const*, uint32_t, uint32_t, uint32_t) {
  return noServer(error);
}

int OCIStmtExecute(OCIHandle*, OCIHandle*, OCIHandle* error, uint32_t, uint32_t, uint32_t) {
  return noServer(error);
}

int OCIStmtFetch(OCIHandle*, OCIHandle* error, uint32_t, uint16_t, uint32_t) { return noServer(error); }

int OCIStmtFetch2(OCIHandle*, OCIHandle* error, uint32_t, uint16_t, int32_t, uint32_t) {
  return noServer(error);
}

int OCIDefineByPos(OCIHandle*, OCIHandle** define, OCIHandle* error, uint32_t, void*, int32_t, uint16_t,
                   int16_t*, uint16_t*, uint32_t) {
  if (define) *define = nullptr;
  return noServer(error);
}

int OCIBindByName(OCIHandle*, OCIHandle** bind, OCIHandle* error, char const*, int32_t, void*, int32_t,
                  uint16_t, int16_t*, uint32_t) {
  if (bind) *bind = nullptr;
  return noServer(error);
}

int OCILobGetLength(OCIHandle*, OCIHandle* error, OCIHandle*, uint32_t* length) {
  if (length) *length = 0;
  return noServer(error);
}

int OCILobRead(OCIHandle*, OCIHandle* error, OCIHandle*, uint32_t* amount, uint32_t, void*, uint32_t, uint8_t) {
  if (amount) *amount = 0;
  return noServer(error);
}

int OCILobWrite(OCIHandle*, OCIHandle* error, OCIHandle*, uint32_t* amount, uint32_t, void const*, uint32_t,
                uint8_t, uint8_t) {
  if (amount) *amount = 0;
  return noServer(error);
}

int OCITransStart(OCIHandle*, OCIHandle* error, uint32_t, uint32_t) { return noServer(error); }
int OCITransCommit(OCIHandle*, OCIHandle* error, uint32_t) { return noServer(error); }
int OCITransRollback(OCIHandle*, OCIHandle* error, uint32_t) { return noServer(error); }
int OCIBreak(OCIHandle*, OCIHandle* error) { return noServer(error); }

int OCIErrorGet(OCIHandle* error, uint32_t, int32_t* code, char* text, uint32_t size) {
  if (!error || !error->errorCode) return OCI_NO_DATA;
  if (code) *code = error->errorCode;
  if (text && size) std::snprintf(text, size, "%s\n", ORA_NO_SERVER_TEXT);
  return OCI_SUCCESS;
}

// Once per process: every session start and module start calls it.
int OracleInit() {
  if (oracleEnv && oracleError) return 1;
  OCIHandle* env = nullptr;
  OCIHandle* error = nullptr;
  if (OCIInitialize(OCI_DEFAULT) != OCI_SUCCESS || OCIEnvInit(&env, OCI_DEFAULT) != OCI_SUCCESS) return 0;
  if (OCIHandleAlloc(env, &error, OCI_HTYPE_ERROR) != OCI_SUCCESS) {
    OCIHandleFree(env, OCI_HTYPE_ENV);
    return 0;
  }
  oracleEnv = env;
  oracleError = error;
  return 1;
}
