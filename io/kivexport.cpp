#include "io/kivexport.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "arrays/tablevalues.h"
#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "foundation/textcase.h"
#include "interpreter/interpreter.h"
#include "io/kivprint.h"
#include "io/kivtextwrite.h"
#include "values/date_misc.h"
#include "values/datevalues.h"
#include "values/intvalues.h"

namespace {

const int XLS_BOLD_FONT = 1;

void put16(KivString& b, int v) {
  b += (char)(v & 0xFF);
  b += (char)((v >> 8) & 0xFF);
}

void putRecord(KivString& b, int type, int length) {
  put16(b, type);
  put16(b, length);
}

void putCell(KivString& b, int row, int column, int attributes, int font, int format) {
  put16(b, row);
  put16(b, column);
  b += (char)0;
  b += (char)((font & 3) * 64 + (format & 0x3F));
  b += (char)(attributes & 0xFF);
}

void putFont(KivString& b, int attributes) {
  putRecord(b, 0x31, 10);
  put16(b, 200);
  put16(b, attributes);
  b += (char)5;
  b += "Arial";
}

void putFormat(KivString& b, char const* text) {
  int n = (int)strlen(text);
  putRecord(b, 0x1E, 1 + n);
  b += (char)n;
  b += text;
}

// The characters of bytes 0x80 to 0x9F of code page 1252; 0 where the code
// page defines none.
const uint16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The byte of code page 1252 for a character, or -1.
int cp1252Byte(uint32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return (int)c;
  for (int k = 0; k < 32; ++k)
    if (CP1252_HIGH[k] && CP1252_HIGH[k] == c) return 0x80 + k;
  return -1;
}

// The character of the UTF-8 sequence at p (n bytes left), its length in
// `size`; false for bytes that are no UTF-8 (overlong forms and surrogates
// included).
bool nextUtf8(unsigned char const* p, int n, uint32_t& c, int& size) {
  size = utf8Decode(reinterpret_cast<char const*>(p), n, c);
  return size > 0;
}

void putUtf8(KivString& out, uint32_t c) {
  if (c < 0x80) {
    out += (char)c;
  } else if (c < 0x800) {
    out += (char)(0xC0 | (c >> 6));
    out += (char)(0x80 | (c & 0x3F));
  } else {
    out += (char)(0xE0 | (c >> 12));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool utf8ToCp1252(KivString const& text, KivString& out, uint32_t* missing) {
  auto const* p = reinterpret_cast<unsigned char const*>(text.c_str());
  int n = text.length();
  int ascii = 0;
  while (ascii < n && p[ascii] < 0x80) ++ascii;
  if (ascii == n) {
    out = text;  // the same in both
    return true;
  }
  out = KivString("");
  for (int i = 0; i < n;) {
    uint32_t c;
    int size;
    if (!nextUtf8(p + i, n - i, c, size)) {
      if (missing) *missing = 0;
      return false;
    }
    int byte = cp1252Byte(c);
    if (byte < 0) {
      if (missing) *missing = c;
      return false;
    }
    out += (char)byte;
    i += size;
  }
  return true;
}

bool isUtf8(char const* text, int length) {
  auto const* p = reinterpret_cast<unsigned char const*>(text);
  for (int i = 0; i < length;) {
    uint32_t c;
    int size;
    if (!nextUtf8(p + i, length - i, c, size)) return false;
    i += size;
  }
  return true;
}

KivString cp1252ToUtf8(char const* text, int length) {
  KivString out("");
  for (int i = 0; i < length; ++i) {
    unsigned char b = (unsigned char)text[i];
    uint32_t c = b >= 0x80 && b < 0xA0 && CP1252_HIGH[b - 0x80] ? CP1252_HIGH[b - 0x80] : b;
    putUtf8(out, c);
  }
  return out;
}

// ---------------------------------------------------------------------------
// BIFF2 records

void xlsAddFileHeader(KivString& b) {
  putRecord(b, 0x09, 4);
  put16(b, 7);
  put16(b, 0x10);
  // CODEPAGE, before any text, so that readers decode the labels.
  putRecord(b, 0x42, 2);
  put16(b, XLS_CODE_PAGE);
  for (int type : {0x0D, 0x0E}) {
    putRecord(b, type, 2);
    put16(b, 1);
  }
  putRecord(b, 0x22, 2);
  put16(b, 0);
  putFont(b, 0);
  putFont(b, 1);
  putFormat(b, "General");
  putFormat(b, "mm/dd/yy");
  // Shown as the first; it marks the numbers of a real column.
  putFormat(b, "General");
  putFormat(b, "mm/dd/yy hh:mm:ss");
}

void xlsAddBlankField(KivString& b, int row, int column, int attributes, int font, int format) {
  putRecord(b, 0x01, 7);
  putCell(b, row, column, attributes, font, format);
}

void xlsAddFileFooter(KivString& b) { putRecord(b, 0x0A, 0); }

void xlsAddCOLWIDTH(KivString& b, int column, int width) {
  if (width > XLS_MAX_WIDTH) width = XLS_MAX_WIDTH;
  if (width < 0) width = 0;
  putRecord(b, 0x24, 4);
  b += (char)column;
  b += (char)column;
  b += (char)0;
  b += (char)width;
}

void xlsAddRealField(KivString& b, int row, int column, double value, int attributes, int font, int format) {
  putRecord(b, 0x03, 15);
  putCell(b, row, column, attributes, font, format);
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) b += (char)((bits >> (8 * i)) & 0xFF);
}

void xlsAddIntField(KivString& b, int row, int column, int64_t value, int attributes, int font, int format) {
  // An INTEGER cell holds 16 unsigned bits; a NUMBER cell holds the rest
  // exactly up to 2^53, which the table writer checks before it gets here.
  if (value < 0 || value > 0xFFFF) {
    xlsAddRealField(b, row, column, (double)value, attributes, font, format);
    return;
  }
  putRecord(b, 0x02, 9);
  putCell(b, row, column, attributes, font, format);
  put16(b, value);
}

namespace {
// An integer a cell holds exactly; one past 2^53 is refused naming it.
bool xlsExactInt(int64_t value) {
  if (value >= -XLS_MAX_EXACT_INT && value <= XLS_MAX_EXACT_INT) return true;
  kiv_wrer("integer %lld does not fit an MS Excel cell\n", (long long)value);
  return false;
}

// An integer item that is a number; a character code stays a text cell.
bool isNumberItem(Value* item) { return isIntType(item) && item->subtype != ST_CHAR; }

// A text a label cannot carry (a NUL would end it; the code page holds
// no other text) is refused, as the text styles refuse it, naming it and
// its column.
bool xlsLabelFits(KivString const& text, KivString const& column, bool isName) {
  char lost[64];
  uint32_t missing = 0;
  KivString coded;
  char page[48] = "";
  if (std::memchr(text.c_str(), 0, (size_t)text.length())) {
    snprintf(lost, sizeof lost, "a NUL byte");
  } else if (utf8ToCp1252(text, coded, &missing)) {
    if (coded.length() <= XLS_MAX_LABEL) return true;
    snprintf(lost, sizeof lost, "%d bytes", coded.length());
    snprintf(page, sizeof page, " (%d bytes at most)", XLS_MAX_LABEL);
  } else if (missing) {
    snprintf(lost, sizeof lost, "the character U+%04X", (unsigned)missing);
    snprintf(page, sizeof page, " in its code page (%d)", XLS_CODE_PAGE);
  } else {
    snprintf(lost, sizeof lost, "bytes that are no UTF-8 text");
  }
  KivString shown("\"");
  replaceEscapedSymbols(text, shown, false);
  shown += "\"";
  KivString of = isName ? KivString("") : KivString(" of column '") + column + "'";
  kiv_wrer("write: the %s %s%s holds %s, which the excel style can not carry%s; nothing was written\n",
           isName ? "column name" : "string", shown.c_str(), of.c_str(), lost, page);
  return false;
}

// A date that other readers take as written: from 03/01/1900, since they
// count a 29 February 1900 and no day before 1900, to 12/31/9999. Any other
// is refused, as the text styles refuse a date that does not read back.
bool xlsDateFits(DateValue* value, KivString const& column) {
  Tdatetime const& d = value->date;
  bool early = d.year < 1900 || (d.year == 1900 && d.month < 3);
  if (!early && d.year <= 9999) return true;
  KivString shown = value->asString("%MM/%DD/%Y %HH:%UU:%SS", nullptr);
  kiv_wrer("write: the date \"%s\" of column '%s' lies %s, which the excel style can not carry; nothing was "
           "written\n",
           shown.c_str(), column.c_str(), early ? "before 03/01/1900" : "past 12/31/9999");
  return false;
}

// Whether a date has a time of day, which its cell carries as the fraction
// of the day and shows in the date-and-time format.
bool hasTimeOfDay(Tdatetime const& date) { return date.hour || date.minute || date.second; }
}  // namespace

void xlsAddDateField(KivString& b, int row, int column, Tdatetime const& date, int attributes, int font,
                     int format) {
  int64_t day = (int64_t)days_up_to_date(date.year, date.month, date.day) + 1;
  int seconds = date.hour * 3600 + date.minute * 60 + date.second;
  if (seconds) {
    xlsAddRealField(b, row, column, (double)day + seconds / 86400.0, attributes, font, format);
    return;
  }
  if (day < 0 || day > 0xFFFF) {
    xlsAddRealField(b, row, column, (double)day, attributes, font, format);
    return;
  }
  xlsAddIntField(b, row, column, (int32_t)day, attributes, font, format);
}

void xlsAddStringField(KivString& b, int row, int column, KivString const& text, int attributes, int font,
                       int format) {
  // The table writer refuses, before it writes, a text the code page does
  // not hold; here such a text keeps its bytes.
  KivString coded;
  if (!utf8ToCp1252(text, coded, nullptr)) coded = text;
  int n = coded.length();
  if (n > XLS_MAX_LABEL) {
    warn("text of cell (%d,%d) is cut to %d bytes\n", row, column, XLS_MAX_LABEL);
    n = XLS_MAX_LABEL;
  }
  putRecord(b, 0x04, 8 + n);
  putCell(b, row, column, attributes, font, format);
  b += (char)n;
  b += KivString(coded.c_str(), n);
}

void xlsAddStringField(KivString& b, int row, int column, char const* text, int attributes, int font, int format) {
  xlsAddStringField(b, row, column, KivString(text), attributes, font, format);
}

// ---------------------------------------------------------------------------
// Escaping

KivString htmlEscape(KivString const& text) {
  KivString out("");
  char const* p = text.c_str();
  for (int i = 0; i < text.length(); ++i) {
    switch (p[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += p[i]; break;
    }
  }
  return out;
}

KivString texEscape(KivString const& text) {
  KivString out("");
  char const* p = text.c_str();
  for (int i = 0; i < text.length(); ++i) {
    switch (p[i]) {
      case '#': case '$': case '%': case '&': case '_': case '{': case '}':
        out += '\\';
        out += p[i];
        break;
      case '~': out += "\\textasciitilde{}"; break;
      case '^': out += "\\textasciicircum{}"; break;
      case '\\': out += "\\textbackslash{}"; break;
      default: out += p[i]; break;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Html

void TableValue::asHtmToWrite(KivOut& out, char const* name, char const* format, char const*, bool tableOnly) {
  KivString title = htmlEscape(KivString(name ? name : ""));
  if (!tableOnly) {
    out.write("<html>\n<head>\n<title> Table '");
    out.write(title);
    out.write("'</title>\n<meta name=\"GENERATOR\" content=\"KIV\">\n</head>\n<body>\n<strong>Table '");
    out.write(title);
    out.write("'</strong>\n<hr>\n");
  }
  out.write("<table border=\"1\" >\n<tr>\n");
  std::vector<WriteColumn> columns = tableWriteColumns(this, ColumnWriter::Html, format);
  for (WriteColumn const& w : columns) {
    if (!w.written) continue;
    out.write("<td align=\"center\">");
    out.write(htmlEscape(w.name));
    out.write("</td>\n");
  }
  out.write("</tr>\n");
  int rows = numRows();
  KivString cell;
  for (int r = 1; r <= rows && !pagerQuit(out); ++r) {
    out.write("<tr>\n");
    for (WriteColumn const& w : columns) {
      if (!w.written) continue;
      Sprintf(cell, r, w.col, w.format.isNull() ? nullptr : w.format.c_str(), 0, false);
      out.write(w.numeric ? "<td align=\"right\">" : "<td>");
      out.write(htmlEscape(cell));
      out.write("</td>\n");
    }
    out.write("</tr>\n");
  }
  out.write("</table>\n");
  if (!tableOnly) out.write("<hr>\n<font size=-1><i>generated with KIV.</i></font>\n</body>\n</html>\n");
}

// ---------------------------------------------------------------------------
// Tex

KivString TableValue::asTexToWrite(KivString const& name, KivString const& format, bool header) {
  int cols = numCols();
  KivString t("\\begin{table}[h]\n  \\centering\n    \\begin{tabular}{|");
  for (int k = 0; k < cols; ++k) t += 'c';
  t += "|} \\hline\n";
  if (header) {
    t += "      ";
    for (int k = 0; k < cols; ++k) {
      if (k) t += " & ";
      t += texEscape(KivString(nameAt(k) ? nameAt(k) : ""));
    }
    t += " \\\\ \\hline\n";
  }
  // A given format serves the columns it suits; without one, reals take the
  // real class's format unless the exact form replaces it.
  bool given = format.length() > 0;
  bool givenReal = given && validFormat(format.c_str(), 'r', nullptr);
  KivString own = _getClassFormat('r', nullptr);
  bool ownUsable = !own.isNull() && validFormat(own.c_str(), 'r', nullptr);
  KivString realFormat = givenReal ? format : ownUsable ? own : KivString("%f");
  bool exactCells = !givenReal && (exactRealReplaces(own) || (exactRealsOn() && !ownUsable));
  KivString intFormat = given && validFormat(format.c_str(), 'i', nullptr) ? format : _getClassFormat('i', nullptr);
  if (intFormat.isNull() || !validFormat(intFormat.c_str(), 'i', nullptr)) intFormat = KivString("%d");
  int rows = numRows();
  for (int r = 1; r <= rows; ++r) {
    t += "      ";
    for (int k = 1; k <= cols; ++k) {
      BaseArrayValue* c = AtCol(k);
      if (!c) break;
      if (k > 1) t += " & ";
      KivString cell("");
      if (c->isNull(r - 1)) {
        // a null item holds no value: an empty cell, as in csv and Excel
      } else if (c->type == 'R') {
        double v = static_cast<RarrayValue*>(c)->item(r - 1);
        cell = exactCells ? exactReal(v) : ftoa(v, realFormat.c_str());
      } else if (c->type == 'I') {
        cell = itoa(static_cast<IarrayValue*>(c)->item(r - 1), intFormat.c_str());
      } else if (c->type == 'S') {
        cell = static_cast<SarrayValue*>(c)->item(r - 1);
      } else if (Value* item = c->at(r, Current_Interpreter)) {
        if (item->type != '0') cell = item->asString(nullptr, nullptr);
        item->release();
      }
      t += texEscape(cell);
    }
    t += r == rows ? " \\\\ \\hline\n" : " \\\\ \n";
  }
  KivString label = texEscape(name);
  t += "    \\end{tabular}\n  \\caption{";
  t += label;
  t += "}\n  \\label{tab:";
  t += label;
  t += "}\n\\end{table}\n";
  return t;
}

// ---------------------------------------------------------------------------
// Excel

namespace {
// Whether the write leaves column k out: its written name is empty.
bool xlsLeftOut(TableValue* t, int k) { return isEmptyEntry(t->headerNames, k - 1); }

// Whether the name and every cell of column k fit the sheet: a text its
// label, an integer of an untyped column a cell exactly, a date the date
// system. The first that does not is refused, naming it; typed number
// columns are written as they are.
bool xlsColumnFits(TableValue* t, int k, int rows) {
  KivString name = writtenName(t, k);
  if (!xlsLabelFits(name, name, true)) return false;
  BaseArrayValue* c = t->AtCol(k);
  if (!c || c->type == 'R' || c->type == 'I') return true;
  for (int r = 1; r <= rows; ++r) {
    if (c->isNull(r - 1)) continue;
    if (c->type == 'S') {
      if (!xlsLabelFits(static_cast<SarrayValue*>(c)->item(r - 1), name, false)) return false;
      continue;
    }
    Value* item = c->at(r, Current_Interpreter);
    if (!item) continue;
    bool fits = true;
    if (item->type == 'd')
      fits = xlsDateFits(static_cast<DateValue*>(item), name);
    else if (isNumberItem(item))
      fits = xlsExactInt(int64Of(item));
    else if (item->type != '0')
      fits = xlsLabelFits(item->asString(nullptr, nullptr), name, false);
    item->release();
    if (!fits) return false;
  }
  return true;
}
}  // namespace

bool tableFitsExcel(TableValue* t, bool header) {
  int written = 0;
  for (int k = 1; k <= t->numCols(); ++k)
    if (!xlsLeftOut(t, k)) ++written;
  if (written > XLS_MAX_COLUMNS || t->numRows() + (header ? 1 : 0) > XLS_MAX_ROWS) {
    // The header row is a row of the worksheet: say so when it counts.
    kiv_wrer("table does not fit an MS Excel worksheet: %d rows%s, %d columns (%d rows, the header row counted, "
             "%d columns at most)\n",
             t->numRows(), header ? " and the header row" : "", written, XLS_MAX_ROWS, XLS_MAX_COLUMNS);
    return false;
  }
  for (int k = 1; k <= t->numCols(); ++k)
    if (!xlsLeftOut(t, k) && !xlsColumnFits(t, k, t->numRows())) return false;
  return true;
}

KivString TableValue::asXlsToWrite(char const*, char const*, char const*, bool header) {
  if (!tableFitsExcel(this, header)) return KivString();
  int cols = numCols();
  int rows = numRows();
  auto leftOut = [this](int k) { return xlsLeftOut(this, k); };
  KivString sheet("");
  xlsAddFileHeader(sheet);
  std::vector<int> widths;
  for (int k = 1; k <= cols; ++k) {
    if (leftOut(k)) continue;
    BaseArrayValue* c = AtCol(k);
    KivString name = writtenName(this, k);
    int width = colSize(k);
    if (name.length() > width) width = name.length();
    if (c && rows > 0) {
      if (Value* first = c->at(1, Current_Interpreter)) {
        int n = first->asString(nullptr, nullptr).length();
        if (n > width) width = n;
        first->release();
      }
    }
    if (header) xlsAddStringField(sheet, 0, (int)widths.size(), name, XLS_NAME_CELL, XLS_BOLD_FONT, 0);
    widths.push_back(width);
  }
  int sheetRow = header ? 1 : 0;
  for (int r = 1; r <= rows; ++r, ++sheetRow) {
    int sheetCol = 0;
    for (int k = 1; k <= cols; ++k) {
      if (leftOut(k)) continue;
      BaseArrayValue* c = AtCol(k);
      if (!c) break;
      int at = sheetCol++;
      if (c->isNull(r - 1)) {
        xlsAddBlankField(sheet, sheetRow, at, XLS_DATA_CELL, 0, 0);
      } else if (c->type == 'R') {
        xlsAddRealField(sheet, sheetRow, at, static_cast<RarrayValue*>(c)->item(r - 1), XLS_DATA_CELL, 0,
                        XLS_REAL_FORMAT);
      } else if (c->type == 'S') {
        xlsAddStringField(sheet, sheetRow, at, static_cast<SarrayValue*>(c)->item(r - 1), XLS_DATA_CELL, 0, 0);
      } else if (c->type == 'I') {
        xlsAddIntField(sheet, sheetRow, at, static_cast<IarrayValue*>(c)->item(r - 1), XLS_DATA_CELL, 0, 0);
      } else if (Value* item = c->at(r, Current_Interpreter)) {
        if (item->type == 'd') {
          Tdatetime const& date = static_cast<DateValue*>(item)->date;
          xlsAddDateField(sheet, sheetRow, at, date, XLS_DATA_CELL, 0,
                          hasTimeOfDay(date) ? XLS_DATETIME_FORMAT : XLS_DATE_FORMAT);
        } else if (item->type == '0')
          xlsAddBlankField(sheet, sheetRow, at, XLS_DATA_CELL, 0, 0);
        else if (isNumberItem(item))
          xlsAddIntField(sheet, sheetRow, at, int64Of(item), XLS_DATA_CELL, 0, 0);
        else
          xlsAddStringField(sheet, sheetRow, at, item->asString(nullptr, nullptr), XLS_DATA_CELL, 0, 0);
        item->release();
      }
    }
  }
  for (int c = 0; c < (int)widths.size(); ++c) xlsAddCOLWIDTH(sheet, c, widths[c]);
  xlsAddFileFooter(sheet);
  return sheet;
}
