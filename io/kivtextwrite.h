// Writers of tables and strings in the write styles: the column, data and
// comma-separated forms of a table, the shared choice of column formats and
// written columns, the text of one cell, and the escaping of strings.
#ifndef KIV_IO_KIVTEXTWRITE_H
#define KIV_IO_KIVTEXTWRITE_H

#include <vector>

#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "foundation/kivstring.h"
#include "values/values.h"

class Interpreter;
class TableValue;

// Writes a double quote, the escaped text and a closing double quote into
// `out` (room for 2 * length + 3 bytes), ends it with a zero byte and gives
// the bytes written. The csv form doubles quotes and keeps tabs and breaks.
int replaceEscapedSymbols(char const* text, int length, char* out, bool csv);
// Appends the escaped text, without quotes.
bool replaceEscapedSymbols(KivString const& text, KivString& out, bool csv);

// The class option `format` of the class under the type code, when a text.
KivString _getClassFormat(VType type, Interpreter* in);

// Whether a format suits a column; `converted` receives a "%L" format
// rewritten for 64-bit integers, when there was one to rewrite.
bool validFormatOfColumn(char const* format, Value* column, KivString* converted);

// One column as the column, csv and html writers see it.
struct WriteColumn {
  int col = 0;         // 1-based
  KivString name;      // written name
  KivString format;    // null: none
  bool written = true;
  int width = 0;
  bool numeric = false;  // an integer or real array
};

enum class ColumnWriter { Column, Csv, Html };

// Names, formats and left-out columns of every column of the table, the
// formats checked as `writer` does; warns of formats it drops. A format
// given for the whole table (`tableFormat`) is the format of each column it
// suits that the format list does not cover. While exact reals are on, real
// columns take no class format.
std::vector<WriteColumn> tableWriteColumns(TableValue* t, ColumnWriter writer, char const* tableFormat);

// Entry k (from 0) of a table's written names or formats is given and
// empty: the column is left out of the write.
bool isEmptyEntry(std::vector<KivString> const* list, int k);
// The name column k (from 1) is written under: the written name given for
// it, else its own.
KivString writtenName(TableValue* t, int k);

// Whether the text of the table in the style, written with the format
// given for the whole table (or null), reads back as it is: false after a
// message naming the value or the column it cannot carry (a NUL byte in a
// string, a data-style name that is not one word, a date whose text loses
// its time of day or its year).
bool tableWritableAsText(TableValue* t, RWStyle style, char const* format = nullptr);

// Whether the person at the pager asked to stop, or an interrupt came.
inline bool pagerQuit(KivOut& out) { return (out.moreOn && out.moreQuit) || sigQuit; }

#endif
