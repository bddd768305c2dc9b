// Handlers of the shell commands that the session serves itself: print,
// show and its forms, quit; the commands that read and write files are the
// library's (io/commands_io.h).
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

// The rest of the commands (commands_misc.cpp).
Value* cmdSort(int argc, Value** argv, Interpreter* in);
Value* cmdSortKey(int argc, Value** argv, Interpreter* in);
Value* cmdPause(int argc, Value** argv, Interpreter* in);
Value* cmdClear(int argc, Value** argv, Interpreter* in);
Value* cmdSetDir(int argc, Value** argv, Interpreter* in);
Value* cmdRename(int argc, Value** argv, Interpreter* in);
Value* cmdUnix(int argc, Value** argv, Interpreter* in);
Value* cmdConnect(int argc, Value** argv, Interpreter* in);
Value* cmdDisconnect(int argc, Value** argv, Interpreter* in);
Value* cmdMakeIndex(int argc, Value** argv, Interpreter* in);
Value* cmdDelete_ind(int argc, Value** argv, Interpreter* in);
Value* cmdCd(int argc, Value** argv, Interpreter* in);
Value* cmdGroup(int argc, Value** argv, Interpreter* in);
// make link without fields, disable, enable and register: accepted, no effect.
Value* cmdAccepted(int argc, Value** argv, Interpreter* in);
// Runs a command line through /bin/sh and waits for it, kivout flushed
// first; the program inherits no descriptor above 2. The exit status, 128
// plus the signal when a signal ended it, -1 when it could not be started.
int runShellCommand(KivString const& command);

// The read command of text files, defined in io/commands_read.cpp with the
// rest of the read command (io/commands_io.h).
Value* cmdReadText(int argc, Value** argv, Interpreter* in);
// Output capture of the option `output`: while a text names a variable,
// kivout writes into a buffer that ends up in that variable.
void setKivout(Value* output);
void resetKivout(Value* output, Interpreter* in);

class PreferenceValue;

// The preference that is the table class's option `style` (shared with
// the option `style` of show), or null.
PreferenceValue* tableStylePreference();
// The current choice of that preference; text when there is none.
RWStyle currentTableStyle();
// The style an argument names: its index when its value is a choice of the
// table style preference, else -1.
int styleOfArgument(Value* a, Interpreter* in);
// The root setting table.options.csv_delimiter when it holds a text.
KivString csvDelimiter();

// Whether a switch of the folder shell (by its link slot) is on.
bool shellSwitch(int slot);

#endif
