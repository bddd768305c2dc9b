/*
 * Answers the Oracle client calls from plain heap records, with no client library behind them.
 * Making and freeing handles works in either build. In the default build a call that would need a
 * server records the no-server error on the caller's error handle and returns OCI_ERROR. With
 * KIV_ORACLE_SQLITE a call first asks whether its handle or server name belongs to the SQLite back
 * end, returns that result if so, and otherwise ends in the same failure. OracleInit comes first,
 * since other handles need the environment as their parent.
 */
#include "db/db_int_o.h"

#include <cstdio>
#include <cstring>

#ifdef KIV_ORACLE_SQLITE
#include "db/db_int_o_lite.h"
// A call on a handle of the SQLite test back end is served there.
#define TO_LITE(served, call) \
  if (served) return call
#else
// Expands to nothing, so the arguments are not even compiled here and the lite functions they name
// need no declaration in this build.
#define TO_LITE(served, call)
#endif

// Carries no line end of its own; OCIErrorGet adds it.
char const* const ORA_NO_SERVER_TEXT = "ORA-12541: no Oracle server can be reached in this build";

// Both stay null until OracleInit has made the two of them.
OCIHandle* oracleEnv = nullptr;
OCIHandle* oracleError = nullptr;

namespace {

// The caller owns the result and gives it back through OCIHandleFree. The parent is only recorded:
// freeing a parent does not free what was made under it here.
OCIHandle* newHandle(int type, OCIHandle* parent) { return new OCIHandle{type, 0, parent, std::string(), nullptr}; }

// Records the no-server error on `error` (when given) and fails.
int noServer(OCIHandle* error) {
  if (error) {
    error->errorCode = ORA_NO_SERVER;
    // The empty text is what makes OCIErrorGet print the no-server text. Without this line, a text
    // left by an earlier error would appear beside the new code.
    error->errorText.clear();
  }
  return OCI_ERROR;
}

// The kinds OCIHandleAlloc may make. An environment is not among them, since it comes from
// OCIEnvInit and has no parent; descriptors go through OCIDescriptorAlloc.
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

// The type has to be the one the handle was made with; on a mismatch nothing is freed and the
// handle stays usable.
int OCIHandleFree(OCIHandle* handle, int type) {
  if (!handle || handle->type != type) return OCI_ERROR;
#ifdef KIV_ORACLE_SQLITE
  // Must run before the delete: OCIHandle does not free its lite state itself, and liteRelease
  // also takes the address out of the server sets, where it would otherwise outlive the handle.
  if (handle->lite) liteRelease(handle);
#endif
  delete handle;
  return OCI_SUCCESS;
}

int OCIDescriptorAlloc(OCIHandle* env, OCIHandle** descriptor, int type) {
  if (!env || !descriptor || (type != OCI_DTYPE_LOB && type != OCI_DTYPE_PARAM)) return OCI_ERROR;
  *descriptor = newHandle(type, env);
  return OCI_SUCCESS;
}

// Works because descriptors are the same records as handles; the type check there covers them too.
int OCIDescriptorFree(OCIHandle* descriptor, int type) { return OCIHandleFree(descriptor, type); }

// The default back end keeps neither credentials nor links between handles:
// nothing of it uses them, and a password is never stored. The test back
// end keeps them until the session begins.
int OCIAttrSet(OCIHandle* target, int targetType, void const* value, uint32_t size, int attribute,
               OCIHandle* error) {
  // Served without asking liteServes, because links and credentials are set before a server is
  // attached, when a handle cannot yet be told to be the test back end's.
  TO_LITE(true, liteAttrSet(target, targetType, value, size, attribute, error));
  return target && target->type == targetType ? OCI_SUCCESS : OCI_ERROR;
}

int OCIAttrGet(OCIHandle const* target, int targetType, void* value, uint32_t* size, int attribute,
               OCIHandle* error) {
  TO_LITE(liteServes(target), liteAttrGet(target, targetType, value, size, attribute, error));
  // Leaves `value` and `size` as the caller had them, so they hold nothing to read after this
  // failure.
  return noServer(error);
}

int OCIParamGet(OCIHandle* stmt, int type, OCIHandle* error, OCIHandle** param, uint32_t position) {
  TO_LITE(liteServes(stmt), liteParamGet(stmt, type, error, param, position));
  // Nulled so that a caller who ignores the status does not go on to use or free an old pointer.
  if (param) *param = nullptr;
  return noServer(error);
}

int OCIServerAttach(OCIHandle* server, OCIHandle* error, char const* name, int32_t length, uint32_t mode) {
  // The name decides here, not the handle: a server handle enters the back end's set only through
  // this very attach.
  TO_LITE(liteServerName(name, length), liteServerAttach(server, error, name, length, mode));
  return noServer(error);
}

int OCIServerDetach(OCIHandle* server, OCIHandle* error, uint32_t mode) {
  // A server whose attach failed still counts as served, so detaching it succeeds there instead of
  // giving the no-server error.
  TO_LITE(liteServes(server), liteServerDetach(server, error, mode));
  return noServer(error);
}

int OCISessionBegin(OCIHandle* service, OCIHandle* error, OCIHandle* session, uint32_t credentials,
                    uint32_t mode) {
  TO_LITE(liteServes(service), liteSessionBegin(service, error, session, credentials, mode));
  return noServer(error);
}

int OCISessionEnd(OCIHandle* service, OCIHandle* error, OCIHandle* session, uint32_t mode) {
  TO_LITE(liteServes(service), liteSessionEnd(service, error, session, mode));
  return noServer(error);
}

int OCIStmtPrepare(OCIHandle* stmt, OCIHandle* error, char const* text, uint32_t length, uint32_t syntax,
                   uint32_t mode) {
  // A statement has no link to a service context, so before its first execution it is served as
  // soon as some server is attached.
  TO_LITE(liteServes(stmt), liteStmtPrepare(stmt, error, text, length, syntax, mode));
  return noServer(error);
}

int OCIStmtExecute(OCIHandle* service, OCIHandle* stmt, OCIHandle* error, uint32_t iterations,
                   uint32_t rowOffset, uint32_t mode) {
  TO_LITE(liteServes(service), liteStmtExecute(service, stmt, error, iterations, rowOffset, mode));
  return noServer(error);
}

int OCIStmtFetch(OCIHandle* stmt, OCIHandle* error, uint32_t rows, uint16_t orientation, uint32_t mode) {
  // Shares its implementation with OCIStmtFetch2; the 0 fills the offset that this form of the
  // call lacks.
  TO_LITE(liteServes(stmt), liteStmtFetch(stmt, error, rows, orientation, 0, mode));
  return noServer(error);
}

int OCIStmtFetch2(OCIHandle* stmt, OCIHandle* error, uint32_t rows, uint16_t orientation, int32_t offset,
                  uint32_t mode) {
  TO_LITE(liteServes(stmt), liteStmtFetch(stmt, error, rows, orientation, offset, mode));
  return noServer(error);
}

int OCIDefineByPos(OCIHandle* stmt, OCIHandle** define, OCIHandle* error, uint32_t position, void* buffer,
                   int32_t size, uint16_t type, int16_t* indicator, uint16_t* length, uint32_t mode) {
  TO_LITE(liteServes(stmt), liteDefineByPos(stmt, define, error, position, buffer, size, type, indicator, length,
                                            mode));
  if (define) *define = nullptr;
  return noServer(error);
}

int OCIBindByName(OCIHandle* stmt, OCIHandle** bind, OCIHandle* error, char const* name, int32_t nameLength,
                  void* value, int32_t size, uint16_t type, int16_t* indicator, uint32_t mode) {
  TO_LITE(liteServes(stmt),
          liteBindByName(stmt, bind, error, name, nameLength, value, size, type, indicator, mode));
  if (bind) *bind = nullptr;
  return noServer(error);
}

int OCILobGetLength(OCIHandle* service, OCIHandle* error, OCIHandle* locator, uint32_t* length) {
  TO_LITE(liteServes(service), liteLobGetLength(service, error, locator, length));
  // A caller that sizes a buffer by the length gets 0 instead of an unset number.
  if (length) *length = 0;
  return noServer(error);
}

int OCILobRead(OCIHandle* service, OCIHandle* error, OCIHandle* locator, uint32_t* amount, uint32_t offset,
               void* buffer, uint32_t size, uint8_t form) {
  TO_LITE(liteServes(service), liteLobRead(service, error, locator, amount, offset, buffer, size, form));
  if (amount) *amount = 0;
  return noServer(error);
}

int OCILobWrite(OCIHandle* service, OCIHandle* error, OCIHandle* locator, uint32_t* amount, uint32_t offset,
                void const* buffer, uint32_t size, uint8_t chunk, uint8_t form) {
  TO_LITE(liteServes(service), liteLobWrite(service, error, locator, amount, offset, buffer, size, chunk, form));
  // Reports that no byte was taken, whatever amount the caller asked for.
  if (amount) *amount = 0;
  return noServer(error);
}

int OCITransStart(OCIHandle* service, OCIHandle* error, uint32_t timeout, uint32_t flags) {
  TO_LITE(liteServes(service), liteTransStart(service, error, timeout, flags));
  return noServer(error);
}

int OCITransCommit(OCIHandle* service, OCIHandle* error, uint32_t flags) {
  TO_LITE(liteServes(service), liteTransCommit(service, error, flags));
  return noServer(error);
}

int OCITransRollback(OCIHandle* service, OCIHandle* error, uint32_t flags) {
  TO_LITE(liteServes(service), liteTransRollback(service, error, flags));
  return noServer(error);
}

int OCIBreak(OCIHandle* service, OCIHandle* error) {
  TO_LITE(liteServes(service), liteBreak(service, error));
  return noServer(error);
}

// Reading an error does not clear it, and a later success does not reset it either, so ask only
// right after a call has failed. The record number is ignored: a handle keeps one error. Code 0
// means none was recorded.
int OCIErrorGet(OCIHandle* error, uint32_t, int32_t* code, char* text, uint32_t size) {
  if (!error || !error->errorCode) return OCI_NO_DATA;
  if (code) *code = error->errorCode;
  if (text && size) {
    // The constant gets its line end here, while recorded texts bring their own. A text longer
    // than the buffer is cut and still ends in a zero byte.
    if (error->errorText.empty()) std::snprintf(text, size, "%s\n", ORA_NO_SERVER_TEXT);
    else std::snprintf(text, size, "%s", error->errorText.c_str());
  }
  return OCI_SUCCESS;
}

// Once per process: every session start and module start calls it.
int OracleInit() {
  // Repeated calls end here, so the handles that others already hold stay the same.
  if (oracleEnv && oracleError) return 1;
  OCIHandle* env = nullptr;
  OCIHandle* error = nullptr;
  if (OCIInitialize(OCI_DEFAULT) != OCI_SUCCESS || OCIEnvInit(&env, OCI_DEFAULT) != OCI_SUCCESS) return 0;
  if (OCIHandleAlloc(env, &error, OCI_HTYPE_ERROR) != OCI_SUCCESS) {
    // Frees the half-made pair. The globals are still null then, so the next call starts afresh.
    OCIHandleFree(env, OCI_HTYPE_ENV);
    return 0;
  }
  // Set only once both exist, so a failure never leaves one global without the other.
  oracleEnv = env;
  oracleError = error;
  return 1;
}
