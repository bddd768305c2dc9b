// The global hooks: function pointers one part of the program fills for
// another that cannot call it directly. Each stays for the reason on its
// line: the foundation reads something of a layer above it (settings, the
// session's options, the error path), or a second implementation fills it
// (kiv's line editor against dode's sessions, a host that draws the line, a
// test that gives a fixed screen or scripted answers). Everything else calls
// its subsystem directly: the operand-type messages of the operations are
// those of interpreter/errorwriters.h, selections are made, extended,
// inverted and deleted through arrays/indexvalues.h.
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
// or empties it. Default checkUnzipPassThrough (foundation/kivio.h): the
// unpacker lies above the foundation; io/kivgzip.cpp puts checkUnzip here
// wherever it is linked (and the vocabulary links it into every session),
// tests feed their own.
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

#endif
