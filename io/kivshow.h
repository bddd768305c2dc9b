// Text forms of values: the full text (asString), the one-line listing form
// (asShortString) and the console forms (print, show). The overrides of the
// string, array and collection classes are defined in kivshow.cpp; the
// helpers below serve the classes whose storage this unit does not know.
#ifndef KIV_IO_KIVSHOW_H
#define KIV_IO_KIVSHOW_H

#include <cstdint>

#include "foundation/kivstring.h"
#include "values/values.h"

class Interpreter;

// The item separator of arrays and collections: the delimiter, or ",".
char const* itemSeparator(char const* delimiter);

// One number under a user's format when validFormat accepts it for the type
// ('i' or 'r'), else under "%d" or "%f" (a real in its exact form while
// exact reals are on). A null or empty format is absent.
KivString formatInt(int32_t v, char const* format);
KivString formatReal(double v, char const* format);

// A real value's text.
inline KivString realAsString(double v, char const* format) { return formatReal(v, format); }

// A string's text: the text itself for a null format, else the text under
// the format ("%s" when the format is empty or not one for strings).
KivString stringAsString(KivString const& text, char const* format);
// The same between double quotes (not escaped).
KivString stringAsShortString(KivString const& text, char const* format);

// "{ 1,null,3 }": the items of an integer or real array, those whose null
// mark `array` reports as "null".
KivString intArrayAsString(int32_t const* items, int n, Value* array, char const* format, char const* delimiter);
KivString realArrayAsString(double const* items, int n, Value* array, char const* format,
                            char const* delimiter);

// The listing form of a table: "0 headers, 2 arrays[4]".
KivString tableAsShortString(int columns, int rows);

// Matrices, their elements read by a (row, column) accessor, 0-based.
// asString gives one brace group per column, joined by "///".
KivString matrixAsShortString(int rows, int columns);
template <class At>
KivString matrixAsString(int rows, int columns, At at, char const* format, char const* delimiter);
// Rows of elements separated by one blank ("%f"); stops when the pager was quit.
template <class At>
void matrixPrint(int rows, int columns, At at);
// The same under the format (given, or the matrix or real class's) and the
// delimiter (one blank by default), after a "#>M name" line with `header`.
template <class At>
void matrixShow(int rows, int columns, At at, char const* name, char const* format, char const* delimiter,
                bool header);

// The listing form of a script function: "<class> f( x y );".
KivString userFunctionShortString(KivString const& className, KivString const& name, KivString const* params,
                                  int count);

// The listing form of a link: "->" and the variable's name or the value's
// listing form.
KivString linkShortString(Value* target);

// The console form of a preference: preference("html", "xml", 1).
KivString preferenceText(KivString const* choices, int count, int current);

// ---- templates ------------------------------------------------------------------

namespace kivshow_detail {
// The real format a matrix is written with: `format` when usable, else the
// matrix class's, else the real class's, else "%f".
KivString matrixFormat(char const* format);
void startRows();
bool endRow(bool last);  // false: stop (pager quit)
void endRows();
void writeText(KivString const& text);
}  // namespace kivshow_detail

template <class At>
KivString matrixAsString(int rows, int columns, At at, char const* format, char const* delimiter) {
  char const* separator = itemSeparator(delimiter);
  KivString text("");
  for (int c = 0; c < columns; ++c) {
    if (c > 0) text += "///";
    text += '{';
    for (int r = 0; r < rows; ++r) {
      if (r > 0) text += separator;
      text += formatReal(at(r, c), format);
    }
    text += '}';
  }
  return text;
}

template <class At>
void matrixShow(int rows, int columns, At at, char const* name, char const* format, char const* delimiter,
                bool header) {
  KivString used = kivshow_detail::matrixFormat(format);
  char const* separator = delimiter && *delimiter ? delimiter : " ";
  if (header) {
    KivString line("#>M ");
    line += name ? name : "";
    line += "\n";
    kivshow_detail::writeText(line);
  }
  kivshow_detail::startRows();
  for (int r = 0; r < rows; ++r) {
    KivString line("");
    for (int c = 0; c < columns; ++c) {
      if (c > 0) line += separator;
      line += formatReal(at(r, c), used.c_str());
    }
    kivshow_detail::writeText(line);
    if (!kivshow_detail::endRow(r + 1 == rows)) break;
  }
  kivshow_detail::endRows();
}

template <class At>
void matrixPrint(int rows, int columns, At at) {
  kivshow_detail::startRows();
  for (int r = 0; r < rows; ++r) {
    KivString line("");
    for (int c = 0; c < columns; ++c) {
      if (c > 0) line += ' ';
      line += formatReal(at(r, c), "%f");
    }
    kivshow_detail::writeText(line);
    if (!kivshow_detail::endRow(r + 1 == rows)) break;
  }
  kivshow_detail::endRows();
}

#endif
