// How built-in handlers read their arguments and options and report wrong
// ones.
#ifndef KIV_OBJECTS_ARGACCESS_H
#define KIV_OBJECTS_ARGACCESS_H

#include "foundation/kivstring.h"
#include "values/values.h"

class BuildFunctionValue;

// One out-variable of gefuar, tagged with the type it points to, so that a
// letter can only store into a variable of its own kind.
struct ArgOut {
  enum Kind { VALUE, INT, INT64, DOUBLE, STRING };
  Kind kind;
  void* target;

  ArgOut(Value** p) : kind(VALUE), target(p) {}
  ArgOut(int* p) : kind(INT), target(p) {}
  ArgOut(int64_t* p) : kind(INT64), target(p) {}
  ArgOut(double* p) : kind(DOUBLE), target(p) {}
  ArgOut(KivString* p) : kind(STRING), target(p) {}
};

// Reads argv[start..argc) by a string of argument codes, one letter per
// argument, into the out-variables in letter order ('l' takes two ints, '?'
// none). False when an argument does not fit its letter or the counts
// disagree; out-variables already filled stay filled. A letter that does
// not fit its out-variable's type is refused with an assertion message.
// 'i', 'u' and 'z' store into an int or an int64_t: an integer too wide for
// its variable reports "integer overflow" (never cut), which fails the rest
// of the handler's run (see HandlerRun).
bool gefuarList(int start, Value** argv, int argc, Interpreter* in, char const* codes,
                ArgOut const* outs, int nouts);

template <class... Outs>
bool gefuar(int start, Value** argv, int argc, Interpreter* in, char const* codes,
            Outs*... outs) {
  ArgOut list[] = {ArgOut(outs)..., ArgOut(static_cast<Value**>(nullptr))};
  return gefuarList(start, argv, argc, in, codes, list, int(sizeof...(Outs)));
}

// The run of one built-in handler. An "integer overflow" reported during it
// has failed the call: gefuar then matches nothing more (no other argument
// form is tried) and wrarer with an empty name writes nothing more.
class HandlerRun {
 public:
  HandlerRun();
  ~HandlerRun();
  HandlerRun(HandlerRun const&) = delete;
  HandlerRun& operator=(HandlerRun const&) = delete;

 private:
  int saved;
};
// True inside a handler's run after it reported "integer overflow".
bool overflowInHandler();


// The function on top of the running-function stack, or null.
Value* runningFunction(Interpreter* in);

// An option of the running function by name or 0-based position; null when
// there is none.
Value* geoptar(char const* name, Interpreter* in);
Value* geoptar(int position, Interpreter* in);
// True when that option holds a logical true.
bool geoptlar(char const* name, Interpreter* in);
bool geoptlar(int position, Interpreter* in);

// "wrong arguments in '%s'" with the name, or the running function's name
// when it is empty (nothing after the handler reported "integer overflow");
// returns null.
Value* wrarer(char const* name);
// "can not convert '%s' to '%s'\n" with the value's type and the running
// function's name; returns null.
Value* wrcnver(Value* v);
// "out of memory in '%s'" with the name; returns null.
Value* wrmemer(char const* name);

// Integer value of digits in a base from 2 to 16 (upper-case digits) after
// an optional sign; error set for a bad digit, base or empty text, tooWide
// for a value past 64 bits (never wrapped).
int64_t Atoi(char const* text, int base, bool& error, bool& tooWide);

// Identifiers of values handed out to scripts: a counter number per value,
// which leaves the table when the value is destroyed. valueOfID gives the
// live value of an identifier, or null.
uint32_t rememberValueID(Value* v);
Value* valueOfID(uint32_t id);

#endif
