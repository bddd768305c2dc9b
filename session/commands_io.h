// Handlers of the listing, showing, help, writing and web commands, with
// the reading of the write style that show and write share.
#ifndef KIV_SESSION_COMMANDS_IO_H
#define KIV_SESSION_COMMANDS_IO_H

#include "foundation/kivstring.h"
#include "values/values.h"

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

Value* cmdShow_stk(int argc, Value** argv, Interpreter* in);
Value* cmdShow_ind(int argc, Value** argv, Interpreter* in);
Value* cmdList(int argc, Value** argv, Interpreter* in);
Value* cmdListFolder(int argc, Value** argv, Interpreter* in);
Value* cmdListObjects(int argc, Value** argv, Interpreter* in);
Value* cmdListClassTree(int argc, Value** argv, Interpreter* in);
Value* cmdHelp(int argc, Value** argv, Interpreter* in);

Value* cmdWriteText(int argc, Value** argv, Interpreter* in);
Value* cmdWriteBinary(int argc, Value** argv, Interpreter* in);
Value* cmdViewInBrowser(int argc, Value** argv, Interpreter* in);

// The terminal form of an html fragment.
KivString outHtml(char const* text);
// Shows a topic of the help file at `path`: 1 when shown (or none asked).
int kivHelp(char const* topic, char const* path);

// The name with `extension` appended unless it has one; a trailing dot is
// dropped instead.
KivString withExtension(KivString const& name, char const* extension);

#endif
