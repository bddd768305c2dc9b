// Registration of built-in functions and commands from one-line
// declarations: "Name {option=default ...}".
#ifndef KIV_FRONTEND_REGISTRATION_H
#define KIV_FRONTEND_REGISTRATION_H

#include "values/values.h"

class IndexedKivObjects;
class BuildFunctionValue;

// Builds a function (kind 'f') or a command (any other kind) without
// templates from a declaration, its option defaults read with names
// classified against `table`, and inserts it into `list`. Null after "no
// function name\n".
BuildFunctionValue* addCommandFunction(IndexedKivObjects* list, char const* declaration, VType kind,
                                       IndexedKivObjects* table);
BuildFunctionValue* addFunction(IndexedKivObjects* list, char const* declaration,
                                IndexedKivObjects* table);
// A command whose arguments match its templates in any order when reorder is set.
BuildFunctionValue* addCommand(IndexedKivObjects* list, char const* declaration, bool reorder,
                               IndexedKivObjects* table);

#endif
