// Tables exported for other programs: html pages and tables, LaTeX table
// environments, and Excel worksheets in the BIFF2 record format. The record
// writers append one record each to a byte buffer.
#ifndef KIV_IO_KIVEXPORT_H
#define KIV_IO_KIVEXPORT_H

#include <cstdint>

#include "foundation/kivstring.h"

struct Tdatetime;
class TableValue;

// Limits of a BIFF2 worksheet: other readers open no more than 16,384 rows.
const int XLS_MAX_ROWS = 16384;
const int XLS_MAX_COLUMNS = 256;
const int XLS_MAX_LABEL = 255;   // bytes of a label
const int XLS_MAX_WIDTH = 255;   // characters of a column

// Cell attributes: byte 2 of a cell (alignment and borders).
const int XLS_NAME_CELL = 0x7A;  // centred, four borders
const int XLS_DATA_CELL = 0x78;  // general alignment, four borders

// Formats of the prologue, by index: "mm/dd/yy" for dates, a second
// "General" that marks the numbers of a real column, so that a whole one
// reads back real, and "mm/dd/yy hh:mm:ss" for dates with a time of day.
const int XLS_DATE_FORMAT = 1;
const int XLS_REAL_FORMAT = 2;
const int XLS_DATETIME_FORMAT = 3;

// The code page of the labels written: an 8-bit text is all a BIFF2 label
// holds, and readers take Windows Western European (1252) by this number.
const int XLS_CODE_PAGE = 1252;
// The number files of other programs in BIFF2 and BIFF3 give the same code
// page (ANSI Latin I).
const int XLS_CODE_PAGE_ANSI = 32769;

// A UTF-8 text in code page 1252; false when it is no UTF-8 text or holds a
// character that code page lacks, with that character in `missing` (0 for
// bytes that are no UTF-8).
bool utf8ToCp1252(KivString const& text, KivString& out, uint32_t* missing);
// Whether the bytes are a UTF-8 text.
bool isUtf8(char const* text, int length);
// A text of code page 1252 in UTF-8; the five bytes the code page leaves
// undefined give the control characters of the same numbers.
KivString cp1252ToUtf8(char const* text, int length);

// The days of the 1900 date system that a date cell holds: 01/01/0001 to
// 12/31/9999, as the reader takes them. The writer starts at 03/01/1900:
// other readers count a 29 February 1900 and no day before 1900.
const int32_t XLS_MIN_DAY = -693593;
const int32_t XLS_MAX_DAY = 2958465;

void xlsAddFileHeader(KivString& buffer);
// A cell without a value: how a null is written ("" is an empty label).
void xlsAddBlankField(KivString& buffer, int row, int column, int attributes, int font, int format);
void xlsAddFileFooter(KivString& buffer);
void xlsAddCOLWIDTH(KivString& buffer, int column, int width);
// An integer outside 0..65,535 is written as a number record.
void xlsAddIntField(KivString& buffer, int row, int column, int64_t value, int attributes, int font, int format);
// Integers a NUMBER cell holds exactly (magnitude up to 2^53).
const int64_t XLS_MAX_EXACT_INT = (int64_t)1 << 53;
void xlsAddRealField(KivString& buffer, int row, int column, double value, int attributes, int font, int format);
// The day number of the 1900 date system; beyond 16 bits, or with a time
// of day as the fraction of the day, a number record.
void xlsAddDateField(KivString& buffer, int row, int column, Tdatetime const& date, int attributes, int font,
                     int format);
// The text, UTF-8, is written in the code page; beyond 255 bytes there it
// is cut to 255 (the table writer refuses such a text before it writes).
void xlsAddStringField(KivString& buffer, int row, int column, KivString const& text, int attributes, int font,
                       int format);
void xlsAddStringField(KivString& buffer, int row, int column, char const* text, int attributes, int font,
                       int format);

// Whether the table fits a worksheet, its integers fit cells exactly, its
// texts the code page and its dates the date system; false after the
// message naming what does not. Checked before a file is
// opened, so that a refused write leaves the file as it was.
bool tableFitsExcel(TableValue* t, bool header);

// The text with '&', '<' and '>' as html entities.
KivString htmlEscape(KivString const& text);
// The text with LaTeX's reserved characters escaped.
KivString texEscape(KivString const& text);

#endif
