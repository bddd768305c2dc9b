// Number conversions to and from text. The printf engine itself is a set of
// KivString members (vsprintf, sprintf, printf, appendf) defined in kivts.cpp.
#pragma once

#include "foundation/collect.h"
#include "foundation/kivstring.h"

class StringArray;

KivString itoa(int v);
// v with `format` when it holds one bounded integer directive, else itoa(v).
KivString itoa(int v, char const* format);
// Upper bound of the text one integer directive of `format` produces;
// *accepted tells whether the format is such a directive.
int upboundFormattedIntWidth(char const* format, bool* accepted);
KivString xtoa(int v);
KivString itob(int v, int n);
// x with `format` when it holds one real directive (dtoa).
KivString ftoa(double x, char const* format);
KivString ftoa(float x, char const* format);

// The shortest text that reads back to the same double (std::to_chars),
// with ".0" after an integral value so that it reads back as a real.
KivString exactReal(double x);
// Reals written without a format of their own: while an ExactReals lives
// (a value written to a file) they take exactReal, so that what is written
// reads back the same; otherwise the forms of the screen.
bool exactRealsOn();
// The real class's format when the session starts.
extern char const* const DefaultRealFormat;
// True when a real written under the real class's format `classFormat`
// takes exactReal instead: exact reals are on and the format is absent or
// still the default, which loses digits. A format the script set is used.
bool exactRealReplaces(KivString const& classFormat);
class ExactReals {
 public:
  ExactReals();
  ~ExactReals();
  ExactReals(ExactReals const&) = delete;
  ExactReals& operator=(ExactReals const&) = delete;

 private:
  bool outer;
};

// Splits comma-separated lines (fields separated by matches of `delimiter`,
// quote-aware) into one string array per column, narrowing each column's
// type: 42 undecided, 13 integer, 15 real, 17 text, 41 molecule block.
void parse_csv(StringArray& lines, char const* delimiter, Array<StringArray*>* columns, StringArray* fields,
               Array<int>& types, Array<int>* widths, bool header);
void parse_csv(KivString const& text, char const* delimiter, Array<StringArray*>& columns, Array<int>& types,
               bool header);
// Deletes the column arrays made by parse_csv and empties the list.
void free_csv_buffer(Array<StringArray*>& columns);
