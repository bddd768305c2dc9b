#include "io/kivtextwrite.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "arrays/tablevalues.h"
#include "foundation/kivts.h"
#include "interpreter/interpreter.h"
#include "io/kivprint.h"
#include "objects/classvalues.h"
#include "objects/userclassvalues.h"
#include "objects/userfunctions.h"
#include "session/kivsh.h"
#include "arrays/stringvalues.h"
#include "io/kivread.h"
#include "values/datevalues.h"

namespace {

const int MAX_COLUMN_WIDTH = 100;  // widest column of the column style
// The matrix writer's block: 10 bytes per element, at least the minimum;
// written out whenever fewer than the margin bytes are left. Beyond the
// maximum more blocks are written, which changes no byte of the text.
const size_t MATRIX_BLOCK_PER_ELEMENT = 10;
const size_t MATRIX_BLOCK_MIN = 10240;
const size_t MATRIX_BLOCK_MAX = 1 << 20;
const size_t MATRIX_BLOCK_MARGIN = 256;

// sprintf into a growing text; the format has been checked for the value.
template <class T>
KivString formatted(char const* format, T value) {
  char small[256];
  int n = snprintf(small, sizeof small, format, value);
  if (n < 0) return KivString("");
  if (n < (int)sizeof small) return KivString(small, n);
  std::vector<char> big(n + 1);
  snprintf(big.data(), big.size(), format, value);
  return KivString(big.data(), n);
}

char const* orNull(KivString const& s) { return s.isNull() ? nullptr : s.c_str(); }

// An integer (not a character) or a real item of a column of values is
// written bare, as the items of an integer or real column are, so that the
// readers take it back as the same number, exact past 32 bits too.
bool writtenBare(Value* item) {
  return (item->type == 'i' && item->subtype != ST_CHAR) || item->type == 'r';
}

// The text between double quotes, escaped in the kiv or the csv form.
KivString quotedEscaped(KivString const& text, bool csv) {
  KivString quoted("\"");
  replaceEscapedSymbols(text, quoted, csv);
  quoted += "\"";
  return quoted;
}

// A typed date column: its dates are refused when their text loses the time.
bool isDateColumn(BaseArrayValue* c) {
  return c->type == 'Y' && static_cast<ArrayValue*>(c)->elementType == 'd';
}

// The text of an item of a column; a date of a column of mixed values
// keeps its time of day.
KivString itemText(BaseArrayValue* c, Value* item, char const* format) {
  KivString text = item->asString(format, nullptr);
  if (item->type == 'd' && !isDateColumn(c)) text = withTimeOfDay(static_cast<DateValue*>(item)->date, text);
  return text;
}

// The characters that cut the names line of the column style, and those the
// reader takes as escapes or quotes there.
char const NAMES_LINE_CHARACTERS[] = " -#>;:,|/\\*\t\"";

// A column name as the names line holds it: quoted and escaped when it
// would otherwise be cut, taken for the word null, or lost as empty.
KivString namesLineName(KivString const& name) {
  char const* p = name.c_str();
  bool plain = name.length() > 0 && !(name == "null");
  for (int i = 0; plain && i < name.length(); ++i)
    if ((unsigned char)p[i] < ' ' || strchr(NAMES_LINE_CHARACTERS, p[i])) plain = false;
  return plain ? name : quotedEscaped(name, false);
}

// A name the data style's reader takes whole: one word of letters, digits
// and '_'.
bool isRecordName(KivString const& name) {
  if (name.length() == 0) return false;
  for (int i = 0; i < name.length(); ++i) {
    unsigned char c = name.c_str()[i];
    if (!isalnum(c) && c != '_') return false;
  }
  return true;
}

// What of the text a style cannot give back, or null: a NUL ends a field of
// the column style; the csv form drops the NUL, backspace, vertical tab and
// form feed, and writes a bell as an escape that its reader, which has none,
// takes as two characters; a data-style value ends at its line, loses trailing blanks and
// its text from a '#' on (a comment), and the word null is a null cell.
char const* lostPart(KivString const& text, RWStyle style) {
  char const* p = text.c_str();
  int n = text.length();
  if (style == RW_DATA) {
    if (memchr(p, '\n', n) || memchr(p, '\r', n)) return "a line break";
    if (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) return "a blank or tab at its end";
    if (memchr(p, '#', n)) return "a '#' (to the reader the start of a comment)";
    if (text == "null") return "only the word null (to the reader a null cell)";
    return nullptr;
  }
  for (int i = 0; i < n; ++i) {
    switch (p[i]) {
      case 0: return "a NUL byte";
      case 7: if (style == RW_CSV) return "a bell"; break;
      case 8: if (style == RW_CSV) return "a backspace"; break;
      case 11: if (style == RW_CSV) return "a vertical tab"; break;
      case 12: if (style == RW_CSV) return "a form feed"; break;
      default: break;
    }
  }
  return nullptr;
}

// Refuses a text that a table style cannot carry, naming it and, for a
// cell, its column.
bool refused(char const* what, KivString const& text, char const* column, char const* why) {
  KivString shown = quotedEscaped(text, false);
  KivString of = column ? KivString(" of column '") + column + "'" : KivString("");
  kiv_wrer("write: the %s %s%s %s; nothing was written\n", what, shown.c_str(), of.c_str(), why);
  return false;
}

// The format a date column is written with: the format given for it, else
// the table's when it suits the column, else (null) the date class's.
char const* dateFormatOf(TableValue* t, int k, BaseArrayValue* c, char const* tableFormat, RWStyle style) {
  std::vector<KivString> const* formats = t->fieldFormats;
  if (style != RW_DATA && formats && k - 1 < (int)formats->size()) {
    KivString const& f = (*formats)[k - 1];
    if (!f.isNull() && f.length() && validFormatOfColumn(f.c_str(), c, nullptr)) return f.c_str();
    return nullptr;
  }
  return tableFormat && *tableFormat && validFormatOfColumn(tableFormat, c, nullptr) ? tableFormat : nullptr;
}

// The first date of a date column that its written text does not give
// back (a time of day the format leaves out, a year the reader does not
// take); false after the message naming it.
bool datesReadBack(TableValue* t, int k, char const* tableFormat, RWStyle style, KivString const& name) {
  BaseArrayValue* c = t->AtCol(k);
  if (!c || c->type != 'Y' || static_cast<ArrayValue*>(c)->elementType != 'd') return true;
  char const* format = dateFormatOf(t, k, c, tableFormat, style);
  int rows = c->size(0, -1);
  for (int r = 1; r <= rows; ++r) {
    if (c->isNull(r - 1)) continue;
    Value* item = c->at(r, Current_Interpreter);
    auto* date = dynamic_cast<DateValue*>(item);
    bool same = true;
    KivString written, full;
    if (date) {
      written = date->asString(format, nullptr);
      Tdatetime read;
      same = textToDate(written.c_str(), read) && cmp_dates(read, date->date) == 0;
      if (!same) full = date->asString("%MM/%DD/%Y %HH:%UU:%SS", nullptr);
    }
    if (item) item->release();
    if (same) continue;
    KivString why = KivString("is written ") + quotedEscaped(written, false) + ", which does not read back as it";
    return refused("date", full, name.c_str(), why.c_str());
  }
  return true;
}

// The first item of a column of values whose text the style can not carry
// (see lostPart); false after the message naming it.
bool itemsCarried(TableValue* t, int k, char const* tableFormat, RWStyle style, KivString const& name,
                  char const* styleName) {
  BaseArrayValue* c = t->AtCol(k);
  if (!c || c->type == 'S' || c->type == 'I' || c->type == 'R' || isDateColumn(c)) return true;
  char const* format = dateFormatOf(t, k, c, tableFormat, style);
  int rows = c->size(0, -1);
  for (int r = 1; r <= rows; ++r) {
    if (c->isNull(r - 1)) continue;
    Value* item = c->at(r, Current_Interpreter);
    if (!item) continue;
    KivString text;
    char const* lost = nullptr;
    if (item->type != '0' && !writtenBare(item)) {
      text = itemText(c, item, format);
      lost = lostPart(text, style);
    }
    item->release();
    if (!lost) continue;
    KivString why = KivString("holds ") + lost + ", which the " + styleName + " style can not carry";
    return refused("value", text, name.c_str(), why.c_str());
  }
  return true;
}

}  // namespace

bool isEmptyEntry(std::vector<KivString> const* list, int k) {
  return list && k < (int)list->size() && !(*list)[k].isNull() && (*list)[k].length() == 0;
}

KivString writtenName(TableValue* t, int k) {
  std::vector<KivString> const* names = t->headerNames;
  if (names && k - 1 < (int)names->size() && !(*names)[k - 1].isNull()) return (*names)[k - 1];
  return KivString(t->nameAt(k - 1) ? t->nameAt(k - 1) : "");
}

// ---------------------------------------------------------------------------
// Escaping

bool replaceEscapedSymbols(KivString const& text, KivString& out, bool csv) {
  char const* p = text.c_str();
  int n = text.length();
  for (int i = 0; i < n; ++i) {
    unsigned char c = p[i];
    switch (c) {
      case 0: if (!csv) out += "\\0"; break;
      case 7: out += "\\a"; break;
      case 8: if (!csv) out += "\\b"; break;
      case 9: out += csv ? "\t" : "\\t"; break;
      case 10: out += csv ? "\n" : "\\n"; break;
      case 11: if (!csv) out += "\\v"; break;
      case 12: if (!csv) out += "\\f"; break;
      case 13: out += csv ? "\r" : "\\r"; break;
      case '"': out += csv ? "\"\"" : "\\\""; break;
      case '\'': out += csv ? "'" : "\\'"; break;
      case '\\': out += csv ? "\\" : "\\\\"; break;
      default: out += (char)c; break;
    }
  }
  return true;
}

int replaceEscapedSymbols(char const* text, int length, char* out, bool csv) {
  KivString escaped("\"");
  replaceEscapedSymbols(KivString(text, length), escaped, csv);
  escaped += "\"";
  memcpy(out, escaped.c_str(), escaped.length());
  out[escaped.length()] = 0;
  return escaped.length();
}

KivString _getClassFormat(VType type, Interpreter*) {
  if (!Current_Shell) return KivString();
  return Current_Shell->getClassFormat(type);
}

bool validFormatOfColumn(char const* format, Value* column, KivString* converted) {
  if (!format || !*format) return true;
  if (column->type == 'Y') {
    VType element = static_cast<ArrayValue*>(column)->elementType;
    if (element == 'e') {
      std::vector<char> buffer(strlen(format) + 3, 0);
      bool ok = validFormat(format, 'e', buffer.data());
      if (!ok && buffer[0] && converted) *converted = KivString(buffer.data());
      return ok;
    }
    return validFormat(format, element, nullptr);
  }
  return validFormat(format, column->type, nullptr);
}

// ---------------------------------------------------------------------------
// Column rules

std::vector<WriteColumn> tableWriteColumns(TableValue* t, ColumnWriter writer, char const* tableFormat) {
  std::vector<WriteColumn> columns;
  int n = t->numCols();
  for (int k = 1; k <= n; ++k) {
    BaseArrayValue* c = t->AtCol(k);
    WriteColumn w;
    w.col = k;
    w.numeric = c && (c->type == 'I' || c->type == 'R');
    std::vector<KivString> const* formats = t->fieldFormats;
    std::vector<KivString> const* names = t->headerNames;
    if (formats && k - 1 < (int)formats->size()) {
      w.format = (*formats)[k - 1];
    } else if (isEmptyEntry(names, k - 1)) {
      w.format = KivString("");
    } else if (c && tableFormat && *tableFormat && validFormatOfColumn(tableFormat, c, nullptr)) {
      w.format = KivString(tableFormat);
    } else if (c && c->type == 'R') {
      KivString own = _getClassFormat('r', nullptr);
      if (!exactRealReplaces(own)) w.format = own;
    } else if (c && c->type == 'I') {
      w.format = _getClassFormat('i', nullptr);
    } else if (c && c->type == 'Y' && static_cast<ArrayValue*>(c)->elementType == 'd') {
      w.format = _getClassFormat('d', nullptr);
    }
    w.name = writtenName(t, k);
    w.written = !isEmptyEntry(names, k - 1) && (w.format.isNull() || w.format.length() > 0);
    if (w.written && c && !w.format.isNull()) {
      KivString converted;
      bool acts = writer != ColumnWriter::Column || c->type == 'I' || c->type == 'R' || c->type == 'S';
      if (!validFormatOfColumn(w.format.c_str(), c, &converted) && acts) {
        if (!converted.isNull()) {
          w.format = converted;
        } else {
          if (writer == ColumnWriter::Column)
            warn("wrong format for column '%s'='%s' will ignored\n", w.name.c_str(), w.format.c_str());
          else
            warn("wrong format for column number '%d'='%s' will ignored\n", k, w.format.c_str());
          w.format = KivString();
        }
      }
    }
    columns.push_back(w);
  }
  return columns;
}

// ---------------------------------------------------------------------------
// One cell

int TableValue::Sprintf(KivString& out, int row, int col, char const* format, int width, bool csv) {
  out = KivString("");
  BaseArrayValue* c = AtCol(col);
  if (!c) return 0;
  if (format && !*format) format = nullptr;
  bool allNull = c->type == 'Y' && !static_cast<ArrayValue*>(c)->typed();
  if (c->isNull(row - 1) || allNull) {
    if (!csv) out = KivString("null");
  } else if (c->type == 'R') {
    double v = static_cast<RarrayValue*>(c)->item(row - 1);
    out = !format && exactRealsOn() ? exactReal(v) : formatted(format ? format : "%g", v);
  } else if (c->type == 'I') {
    out = formatted(format ? format : "%d", static_cast<IarrayValue*>(c)->item(row - 1));
  } else if (c->type == 'S') {
    KivString const& item = static_cast<SarrayValue*>(c)->item(row - 1);
    out = KivString("\"");
    replaceEscapedSymbols(format ? formatted(format, item.c_str()) : item, out, csv);
    out += "\"";
  } else {
    Value* item = c->at(row, Current_Interpreter);
    if (!item) return 0;
    if (item->type == '0') {
      if (!csv) out = KivString("null");
    } else {
      KivString text = itemText(c, item, format);
      if (writtenBare(item)) {
        out = text;
      } else {
        if ((item->isArray() || item->isClassInstance()) && width > 0 && text.length() > width)
          text = KivString(text.c_str(), width);
        // Escaped as a string cell is, so that a quote or a line break
        // inside cuts no field.
        out = quotedEscaped(text, csv);
      }
    }
    item->release();
  }
  while (out.length() < width) out += ' ';
  return out.length();
}

// ---------------------------------------------------------------------------
// Styles

int TableValue::show(char const* name, char const* format, char const* separator, bool header) {
  return Value::write(kivout, name, format, separator, header, RW_TEXT);
}

int TableValue::write(KivOut& out, char const* name, char const* format, char const* delimiter, bool header,
                      RWStyle style) {
  if (name && !*name) name = nullptr;
  if (format && !*format) format = nullptr;
  if (delimiter && !*delimiter) delimiter = nullptr;
  switch (style) {
    case RW_DATA: asDatToWrite(out, name, format, delimiter, header); break;
    case RW_HTML: asHtmToWrite(out, name, format, delimiter, header); break;
    case RW_CSV: asCsvToWrite(out, name, format, delimiter, header); break;
    case RW_EXCEL: {
      KivString sheet = asXlsToWrite(name, format, delimiter, header);
      if (sheet.isNull()) return 0;
      out.write(sheet);
      break;
    }
    case RW_TEX: out.write(asTexToWrite(KivString(name ? name : ""), KivString(format ? format : ""), header)); break;
    default: asColToWrite(out, name, format, delimiter, header); break;
  }
  return 1;
}

void TableValue::asColToWrite(KivOut& out, char const* name, char const* format, char const* delimiter,
                              bool header) {
  char const* delim = delimiter ? delimiter : " ";
  if (header) {
    out.write(getTypePrefix());
    out.write(" ");
    out.write(name ? name : "");
    out.write("\n");
  }
  std::vector<WriteColumn> columns = tableWriteColumns(this, ColumnWriter::Column, format);
  int rows = numRows();
  KivString cell;
  out.write("#>-");
  for (WriteColumn& w : columns) {
    if (!w.written) continue;
    BaseArrayValue* c = AtCol(w.col);
    int size = colSize(w.col);
    if (c && rows > 0) {
      int width = w.name.length();
      if (Sprintf(cell, 1, w.col, orNull(w.format), 0, false) > width) width = cell.length();
      if (c->type == 'S' && width < size) {
        char const* percent = w.format.isNull() ? nullptr : strchr(w.format.c_str(), '%');
        char const* dot = percent ? strchr(percent, '.') : nullptr;
        if (w.format.isNull() || !percent) {
          width = size;
        } else if (dot) {
          int precision = atoi(dot + 1);
          if (precision < size - 2)
            width = w.name.length() > precision + 2 ? w.name.length() : precision + 2;
          else
            width = w.name.length() > size ? w.name.length() : size;
        } else {
          width = size;
        }
      }
      w.width = width;
    } else {
      w.width = size;
    }
    if (w.width > MAX_COLUMN_WIDTH) w.width = MAX_COLUMN_WIDTH;
    KivString shown = namesLineName(w.name);
    std::string text(shown.c_str(), shown.length());
    if ((int)text.size() < w.width) text.append(w.width - text.size(), ' ');
    text += delim;
    for (size_t i = 0; i < text.size() && text[i] == ' '; ++i) text[i] = '-';
    for (size_t i = text.size(); i > 0 && text[i - 1] == ' '; --i) text[i - 1] = '-';
    out.write(text.c_str(), (int)text.size());
  }
  out.write("\n");
  for (int r = 1; r <= rows && !pagerQuit(out); ++r) {
    out.write("   ");
    for (WriteColumn const& w : columns) {
      if (!w.written) continue;
      Sprintf(cell, r, w.col, orNull(w.format), w.width, false);
      out.write(cell);
      out.write(delim);
    }
    out.write("\n");
  }
}

void TableValue::asDatToWrite(KivOut& out, char const* name, char const* format, char const*, bool header) {
  if (header) {
    out.write(getTypePrefix());
    out.write(" ");
    out.write(name ? name : "");
    out.write(" data\n");
  }
  int rows = numRows();
  int cols = numCols();
  for (int r = 1; r <= rows; ++r) {
    if (pagerQuit(out)) break;
    for (int k = 1; k <= cols; ++k) {
      BaseArrayValue* c = AtCol(k);
      out.write(nameAt(k - 1) ? nameAt(k - 1) : "");
      out.write(" ");
      Value* item = c ? c->at(r, Current_Interpreter) : nullptr;
      if (item) {
        bool suits = format && validFormatOfColumn(format, c, nullptr);
        out.write(itemText(c, item, suits ? format : nullptr));
        item->release();
      }
      out.write(" \n");
    }
    if (r < rows) out.write("\n");
  }
}

void TableValue::asCsvToWrite(KivOut& out, char const*, char const* format, char const* delimiter, bool header) {
  char const* delim = delimiter ? delimiter : ",";
  std::vector<WriteColumn> columns = tableWriteColumns(this, ColumnWriter::Csv, format);
  int last = numCols();
  if (header) {
    for (WriteColumn const& w : columns) {
      if (!w.written) continue;
      out.write(quotedEscaped(w.name, true));
      if (w.col != last) out.write(delim);
    }
    out.write("\r\n");
  }
  int rows = numRows();
  KivString cell;
  for (int r = 1; r <= rows && !pagerQuit(out); ++r) {
    bool empty = true;
    for (WriteColumn const& w : columns) {
      if (!w.written) continue;
      Sprintf(cell, r, w.col, orNull(w.format), 0, true);
      out.write(cell);
      if (cell.length()) empty = false;
      if (w.col != last) out.write(delim);
    }
    // A row of one null cell would be an empty line, which readers skip.
    if (empty) out.write("null");
    if (r < rows) out.write("\r\n");
  }
}

// ---------------------------------------------------------------------------
// Matrices

int MatrixValue::write(KivOut& out, char const* name, char const* format, char const* delimiter, bool header,
                       RWStyle) {
  char const* delim = delimiter && *delimiter ? delimiter : " ";
  bool usable = format && *format && validFormat(format, 'r', nullptr);
  char const* used = usable ? format : "%f";
  bool exact = !usable && exactRealsOn();
  int r = hasElements() ? rows() : 0;
  int c = hasElements() ? cols() : 0;
  size_t elementCount = (size_t)r * (size_t)c;
  size_t block = MATRIX_BLOCK_MIN;
  if (elementCount > MATRIX_BLOCK_MAX / MATRIX_BLOCK_PER_ELEMENT)
    block = MATRIX_BLOCK_MAX;
  else if (elementCount * MATRIX_BLOCK_PER_ELEMENT > block)
    block = elementCount * MATRIX_BLOCK_PER_ELEMENT;
  std::string text;
  text.reserve(block);
  if (header) {
    text += getTypePrefix();
    text += ' ';
    text += name ? name : "";
    text += '\n';
  }
  double** m = table();
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j < c; ++j) {
      KivString cell = exact ? exactReal(m[i][j]) : formatted(used, m[i][j]);
      text.append(cell.c_str(), cell.length());
      text += delim;
      if (text.size() > block - MATRIX_BLOCK_MARGIN) {
        out.write(text.data(), (int)text.size());
        text.clear();
      }
    }
    text += '\n';
    if (pagerQuit(out)) break;
  }
  if (!text.empty()) out.write(text.data(), (int)text.size());
  return 1;
}

// ---------------------------------------------------------------------------
// Strings and classes

int StringValue::write(KivOut& out, char const* name, char const*, char const*, bool header, RWStyle style) {
  if (style == RW_KIV) {
    KivString quoted("\"");
    replaceEscapedSymbols(text, quoted, false);
    quoted += "\"";
    out.write(quoted);
    return 1;
  }
  if (header) {
    out.write(getTypePrefix());
    out.write(" ");
    out.write(name ? name : "");
    out.write("\n");
  }
  out.write(text);
  if (header) out.write("\n");
  return 1;
}

int ClassValue::write(KivOut& out, char const* name, char const* format, char const* delimiter, bool header,
                      RWStyle style) {
  if (style == RW_KIV) {
    out.write(asShortString(nullptr));
    return 1;
  }
  Value* c = asCollectionValue(Current_Interpreter);
  if (!c) return 1;
  int ok = c->write(out, name, format, delimiter, header, style);
  releaseValue(c);
  return ok;
}

// A definition is written whole, so that its text compiles: its type word
// (`function`, `macro`, `class`) and the text after it, in every style.
int UserFunctionValue::write(KivOut& out, char const* name, char const*, char const*, bool header,
                             RWStyle style) {
  KivString text = Type(0);
  text += source;
  return writeText(out, name, text, header, style);
}

int UserClassValue::write(KivOut& out, char const* name, char const* format, char const* delimiter, bool header,
                          RWStyle style) {
  if (native) return ClassValue::write(out, name, format, delimiter, header, style);
  return writeText(out, name, asString(nullptr, nullptr), header, style);
}

// ---------------------------------------------------------------------------
// What a style cannot carry

bool tableWritableAsText(TableValue* t, RWStyle style, char const* format) {
  if (style == RW_HTML || style == RW_EXCEL || style == RW_TEX) return true;
  bool data = style == RW_DATA;
  if (data && t->numRows() == 0) {
    kiv_wrer("write: a table without rows has no data-style form; nothing was written\n");
    return false;
  }
  char const* styleName = data ? "data" : style == RW_CSV ? "csv" : style == RW_XML ? "xml" : "column";
  for (int k = 1; k <= t->numCols(); ++k) {
    // The data style writes every column under its own name.
    bool leftOut = isEmptyEntry(t->headerNames, k - 1) || isEmptyEntry(t->fieldFormats, k - 1);
    if (!data && leftOut) continue;
    KivString name = data ? KivString(t->nameAt(k - 1) ? t->nameAt(k - 1) : "") : writtenName(t, k);
    if (data && !isRecordName(name))
      return refused("column name", name, nullptr,
                     "is not one word of letters, digits and '_' as the data style needs");
    if (!datesReadBack(t, k, format, style, name)) return false;
    if (!itemsCarried(t, k, format, style, name, styleName)) return false;
    char const* lost = lostPart(name, style);
    KivString const* value = &name;
    BaseArrayValue* c = t->AtCol(k);
    SarrayValue* strings = c && c->type == 'S' ? static_cast<SarrayValue*>(c) : nullptr;
    for (int r = 0; !lost && strings && r < strings->count(); ++r) {
      if (strings->isNull(r)) continue;
      lost = lostPart(strings->item(r), style);
      if (lost) value = &strings->item(r);
    }
    if (!lost) continue;
    KivString why = KivString("holds ") + lost + ", which the " + styleName +
                    " style can not carry";
    if (value == &name) return refused("column name", name, nullptr, why.c_str());
    return refused("string", *value, name.c_str(), why.c_str());
  }
  return true;
}
