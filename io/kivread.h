// Reading values from text object files: the "#>" header line and the
// text readers of the scalar classes (their fromText operations).
#ifndef KIV_IO_KIVREAD_H
#define KIV_IO_KIVREAD_H

#include "foundation/kivstring.h"
#include "values/values.h"

class KivIn;

// True when `line` is a header line: "#>", a type letter registered in the
// session's class table, then blank-separated the name, the style word
// ("data" or "column") and a quoted extra text. Sets the type code and the
// name; the style and the extra text only when asked for (non-null).
bool parseType(KivString const& line, VType& type, KivString& name, void* spare, bool objects, RWStyle* style,
               KivString* extra);

// Reads the first line of an object and handles its header: afterwards
// `line` is the first data line. False when no line could be read. A
// header of another type, or a header that ends the file, is reported and
// ERunFunction thrown.
bool checkHeader(Value* value, KivIn& input, KivString& name, KivString& line, bool objects, RWStyle* style,
                 KivString* extra, bool headerAllowed);

// After the last line of an object read from a file of several objects:
// the line that ended it must be empty or begin with '#'.
bool endCheck(bool several, KivString const& line);

#endif
