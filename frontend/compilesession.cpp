/*
 * Holds the single definition of the global session pointer, which starts out null.
 */
#include "frontend/compilesession.h"

CompileSession* Current_CompileSession = nullptr;
