// The global hooks: function pointers one part of the program fills for
// another that cannot call it directly. Each stays for the reason on its
// line; everything else calls its subsystem directly.
//
// Hooks kept elsewhere because they belong to one object, not the program:
// UserFunctionValue::bodyRunner (tests run bodies without the main loop),
// the read and write routines of KivIn and KivOut (dode captures kivout),
// ModuleValue::init and debug_env_SetErrorStream (util/ustream.h, for a
// debugging host).
#ifndef KIV_FOUNDATION_HOOKS_H
#define KIV_FOUNDATION_HOOKS_H

#include <cstdarg>

#include "foundation/kivstring.h"

class Interpreter;
class KivOut;
class Value;

// ---- the foundation runs without a session ----------------------------------
// Every hook here has a default that behaves like a fresh session with its
// settings at their defaults; the session fills them, tests replace them.

// Settings read through the registry's link slots on every use; the
// registry lies above the foundation.
enum class LinkSetting { Info, Warn, Bug, RandomSeed };
using LinkSettingReader = int (*)(LinkSetting);
extern LinkSettingReader linkSettingReader;  // null: defaults (foundation/kivio.h)

// The error path of kiv_wrer (the current interpreter's vwrer), which lies
// above the foundation. Null: the message is written as WRER writes it,
// " Error> " and the text.
using ErrorReporter = void (*)(char const* format, va_list args);
extern ErrorReporter errorReporter;

// The session's option flags word: 2 for -s, 8 for -w, 16 for -b; the
// session lies above the foundation.
enum SessionOption { SessionSilent = 2, SessionNoWarn = 8, SessionBatch = 16 };
using OptionFlagsReader = int (*)();
extern OptionFlagsReader sessionOptionFlags;  // null: no option in force

// Unpacking of compressed input for KivIn: returns the descriptor to read
// (-1 when unpacking failed) and sets tempName to the temporary file made,
// or empties it. Default checkUnzip (io/kivgzip.h); tests feed their own.
using UnzipRoutine = int (*)(char const* path, int fd, KivString& tempName, Interpreter*);
extern UnzipRoutine checkUnzipRoutine;

// The screen size as (columns, rows); default get_scr_size_console, tests
// give a fixed screen.
extern void (*get_scr_size)(int& columns, int& rows);

// Reads the answer to a pager question; default pagerReadline, tests
// script the answers.
using PagerQuestion = KivString (*)(KivOut& out, char const* prompt, char const* allowed);
extern PagerQuestion pagerQuestion;

// Cursor hooks of the line editor for a host that draws the line itself.
extern void (*vk_left_callback)(int);
extern void (*vk_right_callback)(int);
extern void (*vk_home_callback)(int);
extern void (*vk_end_callback)(int);

// What the line editor needs of the shell; kiv's session fills it, dode's
// sessions have no line editor.
struct LineEditorHost {
  KivString (*prompt)() = nullptr;  // the shell's prompt; null: no prompt
  int (*blockLevel)() = nullptr;    // open blocks at the prompt; null: none
  void (*setBlockLevel)(int) = nullptr;
  bool* quitFlag = nullptr;         // the shell's quit flag
  void (*quit)() = nullptr;         // Ctrl-D on an empty line; null: sets the quit flag
  // Completion at the cursor for Tab: the text to insert, "$" for nothing,
  // "" after a list or help text was written.
  KivString (*complete)(KivString* line, int cursor, int& back) = nullptr;
  void (*openCall)(KivString const& line, int position) = nullptr;  // "(" typed at position
  void (*closeCall)() = nullptr;                                    // ")" typed
  void (*resetCalls)() = nullptr;                                   // a new line begins
};
extern LineEditorHost lineEditorHost;

// ---- values ----------------------------------------------------------------------

// Called with every value as it is destroyed, when set; set only once the
// first value ID is handed out, so that destruction costs nothing before.
extern void (*valueDestroyedHook)(Value* v);

// ---- the interpreter ----------------------------------------------------------------

// Reads one answer at the stepping prompt: kiv's line editor fills it;
// null (dode): stepping reads through the pager's question routine.
typedef KivString (*StepReader)(char const* prompt, char const* initial, char const* answers);
extern StepReader stepReader;

// Writers of the operand-type errors; each writes its message and releases
// the operands it is given. They default to the operand messages
// (interpreter/errorwriters.h); the operation tests count them here.
typedef void (*BinaryErrorWriter)(Interpreter* in, char const* op, Value* a, Value* b);
typedef void (*UnaryErrorWriter)(Interpreter* in, char const* op, Value* a);
typedef void (*AssignErrorWriter)(Interpreter* in, Value* target, Value* v);
extern BinaryErrorWriter binaryErrorWriter;
extern BinaryErrorWriter opAssignErrorWriter;
extern UnaryErrorWriter unaryErrorWriter;
extern AssignErrorWriter assignErrorWriter;
// The failed inline conversion to `type` ("Integer", "Real", "Char", "Ord").
typedef void (*InlineErrorWriter)(Interpreter* in, char const* type, Value* a);
extern InlineErrorWriter inlineErrorWriter;
// A whole message of a failed operation (already formatted).
typedef void (*MessageWriter)(Interpreter* in, char const* text);
extern MessageWriter operationMessageWriter;
// The failed deletion of element i of a; releases a and i.
typedef void (*IndexErrorWriter)(Interpreter* in, Value* a, Value* i);
extern IndexErrorWriter deleteIndexErrorWriter;
// The failed compound assignment `op` on attribute n of o; releases o, n, v.
typedef void (*AttErrorWriter)(Interpreter* in, char const* op, Value* o, Value* n, Value* v);
extern AttErrorWriter opAssignAttErrorWriter;
// A failed element read or write; each releases what it is given.
typedef void (*SetIndexErrorWriter)(Interpreter* in, Value* a, Value* i, Value* v);
extern IndexErrorWriter getIndexErrorWriter;
extern SetIndexErrorWriter setIndexErrorWriter;

// ---- selections -----------------------------------------------------------------------
// The session installs the selection class's own (installSelections,
// arrays/indexvalues.h); the unit tests of the interpreter, the arrays and
// the built-ins run without a session and put stand-ins here.

// What the indexing operations need of the selection class: a new
// selection over a container with one index (count 0), the opening of a new
// level (`newLevel` 1, index null) or the addition of an index (0; the index
// held), and the complement of a one-step selection. While any is null, the
// operations that make or invert selections are refused with a message.
struct SelectionServices {
  Value* (*make)(Value* container, Value* index);
  void (*update)(Value* selection, int newLevel, Value* index);
  void (*invert)(Value* selection);
};
extern SelectionServices selectionServices;

// Deletes the elements a selection ('y') selects from its container. False
// when nothing could be deleted.
typedef bool (*SelectionDeleter)(Value* selection, Interpreter* in);
extern SelectionDeleter deleteSelection;

// The selection over base whose slice is a one-bit logical array mask;
// while this is null the mask itself stands for the selection.
extern Value* (*makeMaskSelection)(Value* base, Value* mask);

// The index value of the first step of a selection (an integer array, a
// logical mask or a range); null when unset or the value is no selection.
// fIndex_ reads selections through it.
extern Value* (*selectionFirstIndex)(Value* selection);

#endif
