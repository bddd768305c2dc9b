// What every built-in handler shares: the handler signature, argument and
// option access, the error writers and the secondary results in the folder
// `out`.
#ifndef KIV_BUILTINS_KDFU_H
#define KIV_BUILTINS_KDFU_H

#include "objects/argaccess.h"
#include "objects/functionvalues.h"

// Degrees to radians and back, for angles seen by scripts.
const double DEG2RAD = 0.017453292519943;
const double RAD2DEG = 57.29577951308232;

// Creates or replaces the secondary result `name` (exitCode, match, from,
// to, ...) in the folder `out` of the session's root; false when refused.
bool setOutResult(Interpreter* in, char const* name, Value* v);

#endif
