// Entry points of the statement and expression compilers that the driver
// dispatches to. Each family (branches and loops, switch/try/remote,
// declarations, definitions, commands and arguments, expressions and
// assignment) completes its routine here; until a family is in, its
// statements start nothing the driver accepts and end the text with the
// driver's own syntax error.
#include "frontend/parser.h"

