// Handlers of the shell commands that the session serves itself: print,
// show and its forms, quit, and the printf commands over the printf engine.
// Each has the built-in handler signature and gives the interpreter's void
// value on success, null after writing its message.
#ifndef KIV_SESSION_COMMANDS_H
#define KIV_SESSION_COMMANDS_H

#include "values/values.h"

Value* cmdPrint(int argc, Value** argv, Interpreter* in);
Value* cmdShow(int argc, Value** argv, Interpreter* in);
Value* cmdShowFunction(int argc, Value** argv, Interpreter* in);
Value* cmdShowClass(int argc, Value** argv, Interpreter* in);
Value* cmdShow_ver(int argc, Value** argv, Interpreter* in);
Value* cmdShowDir(int argc, Value** argv, Interpreter* in);
Value* cmdQuit(int argc, Value** argv, Interpreter* in);
Value* cmdMkdir(int argc, Value** argv, Interpreter* in);
// The command history (commands_history.cpp).
Value* cmdHistory(int argc, Value** argv, Interpreter* in);
Value* cmdShowHistory(int argc, Value** argv, Interpreter* in);
Value* cmdWriteHistory(int argc, Value** argv, Interpreter* in);
Value* cmdPrintf(int argc, Value** argv, Interpreter* in);
Value* cmdsPrintf(int argc, Value** argv, Interpreter* in);
Value* fnSprintf(int argc, Value** argv, Interpreter* in);
Value* cmdfPrintf(int argc, Value** argv, Interpreter* in);

// Output capture of the option `output`: while a text names a variable,
// kivout writes into a buffer that ends up in that variable.
void setKivout(Value* output);
void resetKivout(Value* output, Interpreter* in);

// Whether a switch of the folder shell (by its link slot) is on.
bool shellSwitch(int slot);

#endif
