// Handlers of the reading, listing, showing, help, writing and web
// commands; the write style that show and write share is the session's
// (session/commands.h).
#ifndef KIV_IO_COMMANDS_IO_H
#define KIV_IO_COMMANDS_IO_H

#include "foundation/kivstring.h"
#include "values/values.h"

// The read command (commands_read.cpp); cmdReadText is declared in
// session/commands.h.
Value* cmdReadBinary(int argc, Value** argv, Interpreter* in);
Value* cmdReadTextAll(int argc, Value** argv, Interpreter* in);
// Fetches an ftp:// or http:// URL into the file `into`: true when saved.
// Defined by net/ (net/http_int.cpp), which uses io's file values: the read
// command reaches the network clients through this declaration only.
bool fetchUrl(KivString const& url, char const* into);

Value* cmdShow_stk(int argc, Value** argv, Interpreter* in);
Value* cmdShow_ind(int argc, Value** argv, Interpreter* in);
Value* cmdList(int argc, Value** argv, Interpreter* in);
Value* cmdListFolder(int argc, Value** argv, Interpreter* in);
Value* cmdListObjects(int argc, Value** argv, Interpreter* in);
Value* cmdListClassTree(int argc, Value** argv, Interpreter* in);
Value* cmdHelp(int argc, Value** argv, Interpreter* in);

Value* cmdWriteText(int argc, Value** argv, Interpreter* in);
// Whether the value, written in the text style under `name` with `format`
// (empty: none), reads back as it is: false after the message saying what
// the text would lose. The write command's check, which edit shares.
bool writableAsText(Value* v, KivString const& name, KivString const& format, bool header);
Value* cmdWriteBinary(int argc, Value** argv, Interpreter* in);
Value* cmdViewInBrowser(int argc, Value** argv, Interpreter* in);
// edit (commands_edit.cpp): a variable's value written as text, changed by
// the session's editor and read back into the variable.
Value* cmdEdit(int argc, Value** argv, Interpreter* in);
// The text reader as edit uses it (commands_read.cpp): a new value of cls
// read from `file` in the text style with `delimiter`, or null after a
// message; a table's columns keep the kinds of the same-named columns of
// `edited`, and a cell that does not fit its column's kind fails the read.
Value* readEditedText(ClassValue* cls, KivString const& file, char const* delimiter, Value* edited,
                      Interpreter* in);
// The printf commands over the printf engine (io/kivprint.h).
Value* cmdPrintf(int argc, Value** argv, Interpreter* in);
Value* cmdsPrintf(int argc, Value** argv, Interpreter* in);
Value* fnSprintf(int argc, Value** argv, Interpreter* in);
Value* cmdfPrintf(int argc, Value** argv, Interpreter* in);

// The text form of an html fragment, wrapped to the help width; with
// `codes`, bold and underlined parts carry terminal codes.
KivString outHtml(char const* text, bool codes = true);
// Shows a topic of the help file at `path`: 1 when shown (or none asked).
int kivHelp(char const* topic, char const* path);

// The text quoted for the shell's command line.
KivString shellQuoted(KivString const& text);

// The name with `extension` appended unless it has one; a trailing dot is
// dropped instead.
KivString withExtension(KivString const& name, char const* extension);

#endif
