#include "db/db_int_o.h"

#include <cstdio>
#include <cstring>

char const* const ORA_NO_LISTENER_TEXT = "ORA-12541: TNS:no listener";

OCIHandle* oracleEnv = nullptr;
OCIHandle* oracleError = nullptr;

int OCIInitialize(uint32_t) { return OCI_SUCCESS; }

int OCIEnvInit(OCIHandle** env, uint32_t) {
  if (!env) return OCI_ERROR;
  *env = new OCIHandle{OCI_HTYPE_ENV, 0, nullptr};
  return OCI_SUCCESS;
}

int OCIHandleAlloc(OCIHandle* parent, OCIHandle** handle, int type) {
  if (!parent || !handle) return OCI_ERROR;
  *handle = new OCIHandle{type, 0, parent};
  return OCI_SUCCESS;
}

int OCIHandleFree(OCIHandle* handle, int) {
  delete handle;
  return OCI_SUCCESS;
}

int OCIServerAttach(OCIHandle*, OCIHandle* error, char const*, int32_t, uint32_t) {
  if (error) error->errorCode = ORA_NO_LISTENER;
  return OCI_ERROR;
}

int OCIServerDetach(OCIHandle*, OCIHandle*, uint32_t) { return OCI_SUCCESS; }

int OCISessionBegin(OCIHandle*, OCIHandle* error, OCIHandle*, uint32_t, uint32_t) {
  if (error) error->errorCode = ORA_NO_LISTENER;
  return OCI_ERROR;
}

int OCIErrorGet(OCIHandle* error, uint32_t, int32_t* code, char* text, uint32_t size) {
  if (!error || !error->errorCode) return OCI_NO_DATA;
  if (code) *code = error->errorCode;
  if (text && size) std::snprintf(text, size, "%s\n", ORA_NO_LISTENER_TEXT);
  return OCI_SUCCESS;
}

// Each call makes new handles; those of the last call serve.
int OracleInit() {
  OCIHandle* env = nullptr;
  OCIHandle* error = nullptr;
  if (OCIInitialize(0) != OCI_SUCCESS || OCIEnvInit(&env, 0) != OCI_SUCCESS) return 0;
  if (OCIHandleAlloc(env, &error, OCI_HTYPE_ERROR) != OCI_SUCCESS) {
    OCIHandleFree(env, OCI_HTYPE_ENV);
    return 0;
  }
  if (oracleEnv) {
    OCIHandleFree(oracleError, OCI_HTYPE_ERROR);
    OCIHandleFree(oracleEnv, OCI_HTYPE_ENV);
  }
  oracleEnv = env;
  oracleError = error;
  return 1;
}
