// Tables exported for other programs: html pages and tables, LaTeX table
// environments, and Excel worksheets in the BIFF2 record format. The record
// writers append one record each to a byte buffer.
#ifndef KIV_IO_KIVEXPORT_H
#define KIV_IO_KIVEXPORT_H

#include <cstdint>

#include "foundation/kivstring.h"

struct Tdatetime;
class TableValue;

// Limits of a BIFF2 worksheet.
const int XLS_MAX_ROWS = 65536;
const int XLS_MAX_COLUMNS = 256;
const int XLS_MAX_LABEL = 255;   // bytes of a label
const int XLS_MAX_WIDTH = 255;   // characters of a column

// Cell attributes: byte 2 of a cell (alignment and borders).
const int XLS_NAME_CELL = 0x7A;  // centred, four borders
const int XLS_DATA_CELL = 0x78;  // general alignment, four borders

// Formats of the prologue, by index: "mm/dd/yy" for dates, and a second
// "General" that marks the numbers of a real column, so that a whole one
// reads back real.
const int XLS_DATE_FORMAT = 1;
const int XLS_REAL_FORMAT = 2;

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
// The day number of the 1900 date system; beyond 16 bits a number record.
void xlsAddDateField(KivString& buffer, int row, int column, Tdatetime const& date, int attributes, int font,
                     int format);
// Texts beyond 255 bytes are cut to 255.
void xlsAddStringField(KivString& buffer, int row, int column, KivString const& text, int attributes, int font,
                       int format);
void xlsAddStringField(KivString& buffer, int row, int column, char const* text, int attributes, int font,
                       int format);

// Whether the table fits a worksheet and its integers fit cells exactly;
// false after the message naming what does not. Checked before a file is
// opened, so that a refused write leaves the file as it was.
bool tableFitsExcel(TableValue* t, bool header);

// The text with '&', '<' and '>' as html entities.
KivString htmlEscape(KivString const& text);
// The text with LaTeX's reserved characters escaped.
KivString texEscape(KivString const& text);

#endif
