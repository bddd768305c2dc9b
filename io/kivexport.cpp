#include "io/kivexport.h"

#include <cstring>
#include <vector>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "arrays/tablevalues.h"
#include "foundation/kivio.h"
#include "foundation/kivts.h"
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

}  // namespace

// ---------------------------------------------------------------------------
// BIFF2 records

void xlsAddFileHeader(KivString& b) {
  putRecord(b, 0x09, 4);
  put16(b, 7);
  put16(b, 0x10);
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

// A text a label cannot carry whole (a NUL would end it) is refused, as the
// text styles refuse it, naming it and its column.
bool xlsLabelFits(KivString const& text, KivString const& column, bool isName) {
  if (!std::memchr(text.c_str(), 0, (size_t)text.length())) return true;
  KivString shown("\"");
  replaceEscapedSymbols(text, shown, false);
  shown += "\"";
  KivString of = isName ? KivString("") : KivString(" of column '") + column + "'";
  kiv_wrer("write: the %s %s%s holds a NUL byte, which the excel style can not carry; nothing was written\n",
           isName ? "column name" : "string", shown.c_str(), of.c_str());
  return false;
}
}  // namespace

void xlsAddDateField(KivString& b, int row, int column, Tdatetime const& date, int attributes, int font,
                     int format) {
  int64_t day = (int64_t)days_up_to_date(date.year, date.month, date.day) + 1;
  if (day < 0 || day > 0xFFFF) {
    xlsAddRealField(b, row, column, (double)day, attributes, font, format);
    return;
  }
  xlsAddIntField(b, row, column, (int32_t)day, attributes, font, format);
}

void xlsAddStringField(KivString& b, int row, int column, char const* text, int attributes, int font, int format) {
  int n = (int)strlen(text);
  if (n > XLS_MAX_LABEL) {
    warn("text of cell (%d,%d) is cut to %d bytes\n", row, column, XLS_MAX_LABEL);
    n = XLS_MAX_LABEL;
  }
  putRecord(b, 0x04, 8 + n);
  putCell(b, row, column, attributes, font, format);
  b += (char)n;
  b += KivString(text, n);
}

void xlsAddStringField(KivString& b, int row, int column, KivString const& text, int attributes, int font,
                       int format) {
  xlsAddStringField(b, row, column, text.c_str(), attributes, font, format);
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

// Whether every integer of an untyped column fits a cell exactly; the first
// that does not is refused, naming it. Typed columns are written as they are.
bool xlsExactColumn(BaseArrayValue* c, int rows) {
  if (!c || c->type == 'R' || c->type == 'S' || c->type == 'I') return true;
  for (int r = 1; r <= rows; ++r) {
    Value* item = c->at(r, Current_Interpreter);
    if (!item) continue;
    bool exact = !isNumberItem(item) || xlsExactInt(int64Of(item));
    item->release();
    if (!exact) return false;
  }
  return true;
}

// Whether the name and every text of column k fit a label.
bool xlsLabelsFit(TableValue* t, int k, int rows) {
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
    bool text = item->type != 'd' && item->type != '0' && !isNumberItem(item);
    bool fits = !text || xlsLabelFits(item->asString(nullptr, nullptr), name, false);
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
    kiv_wrer("table does not fit an MS Excel worksheet (%d rows, %d columns at most)\n", XLS_MAX_ROWS,
             XLS_MAX_COLUMNS);
    return false;
  }
  for (int k = 1; k <= t->numCols(); ++k)
    if (!xlsLeftOut(t, k) && (!xlsExactColumn(t->AtCol(k), t->numRows()) || !xlsLabelsFit(t, k, t->numRows())))
      return false;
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
        if (item->type == 'd')
          xlsAddDateField(sheet, sheetRow, at, static_cast<DateValue*>(item)->date, XLS_DATA_CELL, 0,
                          XLS_DATE_FORMAT);
        else if (item->type == '0')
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
