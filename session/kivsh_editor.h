// The shell's side of the line editor: completion at the cursor, the open
// calls whose argument help Tab shows, and the hooks that tie the editor,
// the pager and the step prompt to the session.
#ifndef KIV_SESSION_KIVSH_EDITOR_H
#define KIV_SESSION_KIVSH_EDITOR_H

#include "foundation/kivstring.h"

class StringArray;
class TCollection;
class Value;

// Tab at `cursor`: the text to insert ("$" nothing, "" a list or help was
// written); `back` columns to step back after inserting.
KivString showHint(KivString* line, int cursor, int& back);
// File names in the current directory matching prefix + suffix.
KivString showHintDir(char const* prefix, char const* suffix);
// The longest common beginning of the names of the objects.
KivString commonPart(TCollection* objects);
KivString commonNames(StringArray const& names);
// A question's answer through the line editor: one of the keys of `allowed`
// ("*" any key) or, without them, a line; a new line follows the answer on
// a terminal when `newline`. False at end of input or when the session is
// to quit, which answers no.
bool lineAnswer(char const* prompt, char const* allowed, bool newline, KivString& answer);
// A variable's value; a named object that stands for another, that one.
Value* getObj(Value* v);
// A function whose "(" was opened; at most 100 are kept, the rest counted.
void pushCall(Value* function);
int openCallCount();

// Ties the line editor to the running session (prompt, block level, quit,
// completion) and the step prompt to the line editor.
void installEditorHooks();

#endif
