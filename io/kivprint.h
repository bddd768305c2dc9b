// The printf engine over script values: formats, the engine's own digit
// routine for reals, and the bodies of the printf, sprintf and fprintf
// commands.
#ifndef KIV_IO_KIVPRINT_H
#define KIV_IO_KIVPRINT_H

#include "foundation/kivstring.h"
#include "values/values.h"

class Interpreter;

// True when `format` suits one value of the type code `type` ('i'/'I'
// integers, 'r'/'R' reals, 's'/'S' strings, 'e' 64-bit integers, 'd' dates)
// and may be handed to the C library's formatting with exactly that one
// argument: a width or precision taken from the arguments ('*') or an
// argument position ('$') is refused. For 'e', a format written with the
// letter L is refused, but `buffer` (when given: the format's length plus 3
// bytes) receives it with that L written as "lld".
bool validFormat(char const* format, VType type, char* buffer);

// Digits of a real: `n` significant digits (`significant`) or the digits up
// to n places after the point, taken from the value's exact decimal
// expansion and rounded half up at the next one. The text lives in a buffer
// of the routine, valid until its next call; `exponent` is the position of
// the decimal point relative to the first digit.
char* st_cvt(double value, int n, int& exponent, bool& negative, bool significant);
char* mecvt(double value, int n, int& exponent, bool& negative);
char* mfcvt(double value, int n, int& exponent, bool& negative);

// Flag bits of one directive of the engine.
enum PrintfFlag {
  PF_ALT = 0x01, PF_HEXPREFIX = 0x02, PF_LADJUST = 0x04, PF_LONGDBL = 0x08, PF_LONG = 0x10,
  PF_QUAD = 0x20, PF_SHORT = 0x40, PF_ZEROPAD = 0x80, PF_FPT = 0x100
};

// The digit string of a real for one conversion letter, with its sign
// character (0 for none), exponent and length; trailing zeros are restored
// as the conversion asks.
char* cvt(double value, int precision, int flags, char& sign, int& exponent, char conversion, int& length);

// Writes the exponent text ("e+05") of `e` to `buffer`; returns its length.
int exponent(char* buffer, int e, char letter);

// Formats the arguments after `index` with the format at `index`. True with
// the text in `out`; false after "wrong argument(s) in  printf command" when
// an argument is missing or of a type the directive does not take.
bool precPrintf(int count, Value** args, Interpreter* in, KivString& out, int index);

// Bodies of the commands; the command handlers read the options and pass
// them on. printf: the text goes to kivout and to the global s_out; always
// the void value. sprintf: the text (after s_out's text with `append`)
// goes to s_out (a local of the running function when there is one); the
// void value, or null when the format fails. fprintf: the file is `file`
// when not empty, else the first argument; the format is the second
// argument; the void value, or null after a file error.
Value* runPrintf(int count, Value** args, Interpreter* in);
Value* runSprintf(int count, Value** args, Interpreter* in, bool append);
Value* runFprintf(int count, Value** args, Interpreter* in, bool append, char const* file);

#endif
