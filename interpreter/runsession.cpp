/*
 * Holds the current run session and finds an interpreter's value session.
 */
#include "interpreter/runsession.h"

#include "interpreter/interpreter.h"

RunSession* Current_RunSession = nullptr;

ValueSession* valueSessionOf(Interpreter* in, bool orCurrent) {
  if (in && in->shell) return in->shell;
  // A null `in` also lands here.
  return orCurrent ? Current_ValueSession : nullptr;
}
